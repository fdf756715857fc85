#include "app/screens/set_pin.h"

#include "app/context.h"
#include "app/screens/admin_actions.h"
#include "app/screens/signin_new_password.h"
#include "common/log.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

SetPinScreen::SetPinScreen(const ScreenEnv& env, const QString& name) : Screen(env), name_(name)
{
    admin_ = ctx().db().is_admin(name);
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    auto centre = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };

    centre(kit().label(box, admin_ ? QStringLiteral("Change the admin password") : QStringLiteral("PIN for ") + name, 32,
                       Weight::Bold));
    col->addSpacing(px(6));
    centre(kit().label(box,
                       admin_ ? QStringLiteral("At least 4 characters.")
                              : QStringLiteral("Leave both empty for no PIN (sign in with one tap)."),
                       15, Weight::Normal, pal::MUTED));
    col->addSpacing(px(18));
    first_ = kit().entry(box, 280, 52, 22, true, admin_ ? QStringLiteral("New password") : QStringLiteral("New PIN"),
                         true);
    second_ = kit().entry(box, 280, 52, 22, true, QStringLiteral("Type it again"), true);
    centre(first_);
    col->addSpacing(px(10));
    centre(second_);
    col->addSpacing(px(10));
    msg_ = kit().message_line(box);
    col->addWidget(msg_);
    col->addSpacing(px(14));
    kit().centred_row(
        col, 12,
        {kit().big_button(box, QStringLiteral("SAVE"), [this] { save(); }, pal::RED, pal::RED_DARK, 200, 60, 20),
         kit().ghost_button(box, QStringLiteral("BACK"), [this] { nav().show_admin(); }, 140, 60)});
    on_return(second_, [this] { save(); });
    focus_soon(first_);
}

void SetPinScreen::save()
{
    if (first_->text() != second_->text()) {
        msg_->setText(QStringLiteral("The two don't match"));
        return;
    }
    if (admin_ && is_delivered_admin_password(first_->text())) {
        msg_->setText(QStringLiteral("Choose a password other than the delivered one"));
        return;
    }
    QString pin = first_->text();
    try {
        ctx().db().set_pin(name_, pin);
    } catch (const StationError& e) {
        pin.fill(QChar(u'\0'));
        if (!is_refusal(e)) throw;
        msg_->setText(e.message());
        return;
    }
    pin.fill(QChar(u'\0'));
    first_->clear();
    second_->clear();
    const QString what = admin_ ? QStringLiteral("Admin password") : QStringLiteral("PIN");
    slog::info("%s changed for %s", what, name_);
    nav().show_admin(admin_ ? CHECK + QStringLiteral("Admin password saved")
                            : CHECK + QStringLiteral("PIN for ") + name_ + QStringLiteral(" saved"));
}
