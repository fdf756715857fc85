/*
 * Builds a one-field form for the stop key and hands the text to the red light, which checks and
 * stores it. The field starts with the stored setting, and SAVE and Return both run save().
 * Meanwhile the screen listens to the red light's redraw signal, and both ways out pass the note
 * kept from it to the red-light screen.
 */
#include "app/screens/stop_key.h"

#include "app/context.h"
#include "app/redlight.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

StopKeyScreen::StopKeyScreen(const ScreenEnv& env, RedLight& redlight) : Screen(env), redlight_(redlight)
{
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    col->addWidget(kit().label(box, QStringLiteral("Key that stops the red light"), 30, Weight::Bold), 0,
                   Qt::AlignHCenter);
    col->addSpacing(px(6));
    QLabel* hint = kit().label(box,
                               QStringLiteral("The key LightBurn uses to stop framing (e.g.  escape). Leave it blank "
                                              "to press\nthe same frame key again. You can also give Stop a hotkey "
                                              "in LightBurn's Hotkey editor."),
                               15, Weight::Normal, pal::MUTED);
    hint->setAlignment(Qt::AlignHCenter);
    col->addWidget(hint, 0, Qt::AlignHCenter);

    col->addSpacing(px(14));
    entry_ = kit().entry(box, 420, 50, 20, false, QStringLiteral("escape"), true);
    entry_->setText(settings().redlight().stop_setting);
    col->addWidget(entry_, 0, Qt::AlignHCenter);
    col->addSpacing(px(6));
    message_ = kit().label(box, QString(), 14, Weight::Normal, pal::RED);
    message_->setObjectName(QStringLiteral("message"));
    message_->setAlignment(Qt::AlignCenter);
    // An empty message still takes up one line, so the buttons don't jump when an error appears.
    message_->setMinimumHeight(QFontMetrics(message_->font()).height());
    col->addWidget(message_, 0, Qt::AlignHCenter);
    col->addSpacing(px(10));
    kit().centred_row(col, 12,
                      {kit().big_button(box, QStringLiteral("SAVE"), [this] { save(); }, pal::RED, pal::RED_DARK, 240,
                                        60, 18),
                       kit().ghost_button(box, QStringLiteral("BACK"), [this] { nav().show_redlight(note_); }, 140,
                                          60)});
    on_return(entry_, [this] { save(); });
    // What the red light says while this screen is up (a "Couldn't … in
    // LightBurn" of a queued action) is kept for the red-light screen.
    listen(&redlight_, &RedLight::redraw, [this](const QString& note) {
        // A redraw with an empty note does not wipe an earlier one, so a failure followed by a
        // plain redraw is still reported.
        if (!note.isEmpty()) note_ = note;
    });
    focus_soon(entry_);
}

void StopKeyScreen::save()
{
    // The result is an error text, or nothing when the key was accepted. On an error the screen
    // stays up with the typed text left in place for correction.
    if (const std::optional<QString> error = redlight_.save_stop_key(entry_->text())) {
        // One line, whatever the operator typed: a long key is cut in its middle.
        message_->setText(QFontMetrics(message_->font()).elidedText(*error, Qt::ElideMiddle, px(640)));
        return;
    }
    nav().show_redlight(note_);
}
