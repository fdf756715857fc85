#include "app/screens/pin.h"

#include "app/context.h"
#include "app/screens/signin_new_password.h"
#include "common/log.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

PinScreen::PinScreen(const ScreenEnv& env, const QString& name) : Screen(env), name_(name)
{
    const bool admin = ctx().db().is_admin(name);
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    auto centre = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };

    centre(kit().label(box, name, 40, Weight::Bold));
    const QString prompt = admin ? QStringLiteral("Admin password") : QStringLiteral("Enter your PIN");
    centre(kit().label(box, prompt, 18, Weight::Normal, pal::MUTED));
    col->addSpacing(px(16));
    pin_ = kit().entry(box, 260, 56, 26, true, {}, true);
    pin_->setAccessibleName(prompt);
    centre(pin_);
    col->addSpacing(px(10));
    msg_ = kit().message_line(box);
    col->addWidget(msg_);
    // The wait after wrong PINs, on a line of its own under what was said.
    wait_ = kit().message_line(box);
    wait_->setObjectName(QStringLiteral("pin_wait"));
    col->addWidget(wait_);
    col->addSpacing(px(14));

    kit().centred_row(col, 12,
                      {kit().big_button(box, QStringLiteral("SIGN IN"), [this] { submit(); }, pal::RED, pal::RED_DARK,
                                        200, 60, 20),
                       kit().ghost_button(box, QStringLiteral("BACK"), [this] { nav().show_login(); }, 140, 60)});
    on_return(pin_, [this] { submit(); });
    focus_soon(pin_);
    // Back on this screen while a wait after wrong PINs still runs.
    show_wait();
}

void PinScreen::show_wait()
{
    PinThrottle& throttle = ctx().pin_throttle();
    msg_->setText(said_);
    wait_->setText(throttle.message(name_));
    // The count-down, once a second until the wait is over.
    if (throttle.seconds_left(name_) > 0 && !countdown_) countdown_ = every(1000, [this] { show_wait(); });
}

void PinScreen::submit()
{
    SerialDB& db = ctx().db();
    if (!db.is_active(name_)) {
        // Not checked, so never counted as wrong: the PIN stays for another
        // try once the admin has given access.
        slog::warning("Sign-in refused for %s: no access", name_);
        said_ = QStringLiteral("No access — ask the admin");
        show_wait();
        return;
    }
    QString typed = pin_->text().trimmed();
    const auto length = typed.size();
    // Asked before the secret is wiped: the delivered admin password opens
    // only the screen that replaces it.
    const bool delivered = is_delivered_admin_password(typed) && db.is_admin(name_);
    // Too soon after a wrong PIN: not checked, not counted.
    const PinThrottle::Attempt tried =
        ctx().pin_throttle().attempt(name_, [&] { return db.check_pin(name_, typed); });
    typed.fill(QChar(u'\0'));   // our copy of the secret is wiped at once
    if (tried.outcome == PinThrottle::Outcome::TooSoon) {
        // Kept for the next press, but selected: a PIN typed again during
        // the wait replaces it instead of joining it (which would then be
        // checked, and counted, as one wrong PIN).
        pin_->selectAll();
        show_wait();
        return;
    }
    if (tried.outcome == PinThrottle::Outcome::Right) {
        pin_->clear();
        if (delivered) {
            slog::warning("Admin signed in with the delivered password: a new one is asked for first");
            nav().show_new_password(name_);
        } else {
            nav().sign_in(name_);
        }
        return;
    }
    pin_->clear();
    const bool admin = db.is_admin(name_);
    slog::warning("Sign-in refused for %s: wrong %s (%d characters typed)", name_, admin ? "password" : "PIN", length);
    said_ = (admin ? QStringLiteral("Wrong password") : QStringLiteral("Wrong PIN")) + QStringLiteral("  (Caps Lock on?)");
    show_wait();
}
