/*
 * Provides the form and the storing of a new PIN or password for screens derived from it. A
 * derived screen calls add_form() to create the entries that store() reads; SAVE and Return run
 * the same step, which calls saved() after a successful store().
 */
#include "app/screens/new_secret.h"

#include "app/context.h"
#include "app/screens/admin_actions.h"
#include "app/screens/signin_new_password.h"
#include "common/log.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

// The kind of login is asked once, here; it decides the test in store() and the wording of the
// log.
NewSecretScreen::NewSecretScreen(const ScreenEnv& env, const QString& name)
    : Screen(env), name_(name), admin_(ctx().db().is_admin(name))
{}

void NewSecretScreen::add_form(QVBoxLayout* col, QWidget* box, const QString& first_hint, std::function<void()> back)
{
    auto centre = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };
    auto save = [this] {
        if (store()) saved();
    };
    first_ = kit().entry(box, 280, 52, 22, true, first_hint, true);
    second_ = kit().entry(box, 280, 52, 22, true, tr("Type it again"), true);
    centre(first_);
    col->addSpacing(px(10));
    centre(second_);
    col->addSpacing(px(10));
    msg_ = kit().message_line(box);
    col->addWidget(msg_);
    col->addSpacing(px(14));
    kit().centred_row(col, 12,
                      {kit().big_button(box, tr("SAVE"), save, pal::RED, pal::RED_DARK, 200, 60, 20),
                       kit().ghost_button(box, tr("BACK"), std::move(back), 140, 60)});
    on_return(second_, save);
    focus_soon(first_);
}

bool NewSecretScreen::store()
{
    if (first_->text() != second_->text()) {
        msg_->setText(tr("The two don't match"));
        return false;
    }
    QString typed = first_->text();
    auto wipe = [&typed] { typed.fill(QChar(u'\0')); };
    // Tested for the admin's login alone, and before the register is called, so a delivered
    // password is not stored again.
    if (admin_ && is_delivered_admin_password(typed)) {
        wipe();
        msg_->setText(tr("Choose a password other than the delivered one"));
        return false;
    }
    try {
        ctx().db().set_pin(name_, typed);
    } catch (const StationError& e) {
        wipe();
        // A refusal is an answer to show beside the form, with the entries left as typed; other
        // errors go on to the caller.
        if (!is_refusal(e)) throw;
        msg_->setText(e.message());
        return false;
    }
    wipe();
    first_->clear();
    second_->clear();
    slog::info("%s changed for %s", admin_ ? "Admin password" : "PIN", name_);
    return true;
}
