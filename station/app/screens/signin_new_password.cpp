/*
 * Recognises the delivered admin password and lays out the form that replaces it. The base class
 * supplies the form; this code adds the wording, the way out to the login screen and, in saved(),
 * the sign-in itself.
 */
#include "app/screens/signin_new_password.h"

#include "app/context.h"

#include <QBoxLayout>

bool is_delivered_admin_password(const QString& typed)
{
    // Surrounding spaces are dropped before the compare, so a trailing space still matches.
    return typed.trimmed().compare(QStringLiteral("mabrick"), Qt::CaseInsensitive) == 0;
}

NewPasswordScreen::NewPasswordScreen(const ScreenEnv& env, const QString& name) : NewSecretScreen(env, name)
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
    add_form(col, box, tr("New password"), [this] { nav().show_login(); });
}

void NewPasswordScreen::saved()
{
    nav().sign_in(name_);
}
