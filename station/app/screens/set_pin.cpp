/*
 * Lays out the form for a new secret in one of two wordings, picked by the inherited admin_ flag.
 * The base class provides the form through add_form, and the saved() override goes to the admin
 * screen with a message saying whose secret was saved.
 */
#include "app/screens/set_pin.h"

#include "app/context.h"
#include "app/screens/admin_actions.h"

#include <QBoxLayout>

SetPinScreen::SetPinScreen(const ScreenEnv& env, const QString& name) : NewSecretScreen(env, name)
{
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
    // This way back to the admin screen carries no message; saved() is the one that passes it.
    add_form(col, box, admin_ ? QStringLiteral("New password") : QStringLiteral("New PIN"),
             [this] { nav().show_admin(); });
}

void SetPinScreen::saved()
{
    nav().show_admin(admin_ ? CHECK + QStringLiteral("Admin password saved")
                            : CHECK + QStringLiteral("PIN for ") + name_ + QStringLiteral(" saved"));
}
