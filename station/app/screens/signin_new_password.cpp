#include "app/screens/signin_new_password.h"

#include "app/context.h"
#include "app/screens/admin_actions.h"
#include "common/log.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

bool is_delivered_admin_password(const QString& typed)
{
    return typed.trimmed().compare(QStringLiteral("mabrick"), Qt::CaseInsensitive) == 0;
}

NewPasswordScreen::NewPasswordScreen(const ScreenEnv& env, const QString& name) : Screen(env), name_(name)
{
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    auto centre = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };

    centre(kit().label(box, tr("Choose a new admin password"), 32, Weight::Bold));
    col->addSpacing(px(6));
    centre(kit().wrapped_label(box,
                               tr("The delivered password is the same on every station, so anyone can look it up. "
                                  "Choose your own before going on: at least 4 characters."),
                               15, 640, Weight::Normal, pal::MUTED));
    col->addSpacing(px(18));
    first_ = kit().entry(box, 280, 52, 22, true, tr("New password"), true);
    second_ = kit().entry(box, 280, 52, 22, true, tr("Type it again"), true);
    centre(first_);
    col->addSpacing(px(10));
    centre(second_);
    col->addSpacing(px(10));
    msg_ = kit().message_line(box);
    col->addWidget(msg_);
    col->addSpacing(px(14));
    kit().centred_row(col, 12,
                      {kit().big_button(box, tr("SAVE"), [this] { save(); }, pal::RED, pal::RED_DARK, 200, 60, 20),
                       kit().ghost_button(box, tr("BACK"), [this] { nav().show_login(); }, 140, 60)});
    on_return(second_, [this] { save(); });
    focus_soon(first_);
}

void NewPasswordScreen::save()
{
    if (first_->text() != second_->text()) {
        msg_->setText(tr("The two don't match"));
        return;
    }
    QString pw = first_->text();
    if (is_delivered_admin_password(pw)) {
        pw.fill(QChar(u'\0'));
        msg_->setText(tr("Choose a password other than the delivered one"));
        return;
    }
    try {
        ctx().db().set_pin(name_, pw);
    } catch (const StationError& e) {
        pw.fill(QChar(u'\0'));
        if (!is_refusal(e)) throw;
        msg_->setText(e.message());
        return;
    }
    pw.fill(QChar(u'\0'));
    first_->clear();
    second_->clear();
    slog::info("%s changed for %s", "Admin password", name_);
    nav().sign_in(name_);
}
