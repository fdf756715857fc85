#include "app/screens/pin.h"

#include "app/context.h"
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
    col->addSpacing(px(14));

    kit().centred_row(col, 12,
                      {kit().big_button(box, QStringLiteral("SIGN IN"), [this] { submit(); }, pal::RED, pal::RED_DARK,
                                        200, 60, 20),
                       kit().ghost_button(box, QStringLiteral("BACK"), [this] { nav().show_login(); }, 140, 60)});
    on_return(pin_, [this] { submit(); });
    focus_soon(pin_);
}

void PinScreen::submit()
{
    SerialDB& db = ctx().db();
    QString typed = pin_->text().trimmed();
    const bool ok = db.check_pin(name_, typed);
    const auto length = typed.size();
    typed.fill(QChar(u'\0'));   // our copy of the secret is wiped at once
    if (ok) {
        pin_->clear();
        nav().sign_in(name_);
        return;
    }
    if (!db.is_active(name_)) {
        slog::warning("Sign-in refused for %s: no access", name_);
        msg_->setText(QStringLiteral("No access — ask the admin"));
        return;
    }
    const bool admin = db.is_admin(name_);
    slog::warning("Sign-in refused for %s: wrong %s (%d characters typed)", name_, admin ? "password" : "PIN", length);
    msg_->setText((admin ? QStringLiteral("Wrong password") : QStringLiteral("Wrong PIN")) +
                  QStringLiteral("  (Caps Lock on?)"));
    pin_->clear();
}
