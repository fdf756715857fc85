/*
 * Shows a title, a fixed line of text and one BACK button whose target depends on whether an
 * operator is signed in.
 */
#include "app/screens/placeholder.h"

#include "app/context.h"

#include <QBoxLayout>
#include <QLabel>

PlaceholderScreen::PlaceholderScreen(const ScreenEnv& env, const QString& title) : Screen(env)
{
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    col->addWidget(kit().label(box, title, 34, Weight::Bold), 0, Qt::AlignHCenter);
    col->addSpacing(px(12));
    col->addWidget(kit().label(box, QStringLiteral("This screen is not available yet."), 17, Weight::Normal, pal::MUTED),
                   0, Qt::AlignHCenter);
    col->addSpacing(px(30));
    // Read once while the screen is built, so BACK goes by the session as it was then, not at the
    // tap.
    const bool signed_in = ctx().session().operator_name().has_value();
    auto back = [this, signed_in] {
        if (signed_in)
            nav().show_home();
        else
            nav().show_login();
    };
    kit().centred_row(col, 0, {kit().ghost_button(box, QStringLiteral("BACK"), back, 220, 60)});
}
