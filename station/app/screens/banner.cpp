/*
 * Lays out an error message in a centred column and picks the help and buttons that fit it. Two
 * facts decide the choice: whether the message mentions LightBurn, and whether the cycle holds a
 * serial. Both are read while the screen is built; pressing a button only calls the navigator.
 */
#include "app/screens/banner.h"

#include "app/context.h"
#include "app/part_cycle.h"

#include <QBoxLayout>
#include <QLabel>

BannerScreen::BannerScreen(const ScreenEnv& env, const QString& message) : Screen(env)
{
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    auto add = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };

    auto* sign = kit().label(box, QStringLiteral("⚠"), 80, Weight::Normal, pal::AMBER);
    sign->setAlignment(Qt::AlignCenter);
    add(sign);
    col->addSpacing(px(4));
    add(kit().label(box, QStringLiteral("SOMETHING NEEDS ATTENTION"), 28, Weight::Bold));
    col->addSpacing(px(10));
    auto* msg = kit().wrapped_label(box, message, 17, 640, Weight::Normal, pal::MUTED);
    msg->setObjectName(QStringLiteral("banner_message"));
    add(msg);
    // The part in hand failed after START: it may carry its serial.
    if (cycle().serial() && ctx().held().is_unsettled(*cycle().serial())) {
        col->addSpacing(px(10));
        // Shown only for a serial that held() counts as unsettled. The condition tests the
        // optional first, so the serial can be dereferenced here.
        auto* doubt = kit().wrapped_label(
            box,
            tr("%1 may already be marked, so it stays held. TRY AGAIN lases the same part again; otherwise it "
               "waits on the home screen to be settled: VERIFY PART on the part, or the admin's MARK LASED / "
               "RELEASE.")
                .arg(*cycle().serial()),
            15, 640, Weight::Bold, pal::AMBER);
        doubt->setObjectName(QStringLiteral("banner_doubt"));
        add(doubt);
    }

    // One search of the text, in any letter case, decides both the hint and the SHOW LIGHTBURN
    // button, so they appear together.
    const bool names_lightburn = message.contains(QStringLiteral("lightburn"), Qt::CaseInsensitive);
    if (names_lightburn) {
        col->addSpacing(px(12));
        auto* hint = kit().label(box,
                                 QStringLiteral("LightBurn may be waiting on a message box. Press SHOW LIGHTBURN, deal "
                                                "with it,\nthen click the station on the taskbar and press TRY AGAIN."),
                                 15, Weight::Normal, pal::AMBER);
        // The hint has a line break, and this centres its lines within the label; the layout only
        // centres the label itself.
        hint->setAlignment(Qt::AlignCenter);
        add(hint);
    }

    col->addSpacing(px(30));
    // HOME stands alone when neither fact holds; with both, the order is SHOW LIGHTBURN, TRY
    // AGAIN, HOME.
    QList<QWidget*> buttons;
    if (names_lightburn)
        buttons << kit().big_button(box, QStringLiteral("SHOW LIGHTBURN"), [this] { nav().show_lightburn(); },
                                    pal::AMBER, pal::AMBER_DARK, 260, 70, 20);
    // TRY AGAIN lases the part in hand, and only that one.
    if (cycle().serial())
        buttons << kit().big_button(box, QStringLiteral("TRY AGAIN"), [this] { nav().lase(); }, pal::RED,
                                    pal::RED_DARK, 220, 70, 22);
    buttons << kit().ghost_button(box, QStringLiteral("HOME"), [this] { nav().show_home(); }, 220, 70);
    kit().centred_row(col, 8, buttons);
    col->addSpacing(px(30));
}
