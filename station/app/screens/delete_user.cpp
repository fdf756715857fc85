/*
 * Asks before a login is deleted and carries out the deletion on a yes. name_ keeps the login the
 * screen was opened for; DELETE runs delete_user(), and CANCEL goes back to the admin screen
 * without touching the store. The outcome shows as a note on a newly built admin screen.
 */
#include "app/screens/delete_user.h"

#include "app/context.h"
#include "app/screens/admin_actions.h"
#include "common/log.h"

#include <QBoxLayout>
#include <QLabel>

DeleteUserScreen::DeleteUserScreen(const ScreenEnv& env, const QString& name) : Screen(env), name_(name)
{
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    auto centre = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };
    centre(kit().label(box, QStringLiteral("Delete ") + name + QStringLiteral("?"), 36, Weight::Bold));
    col->addSpacing(px(10));
    QLabel* why = kit().label(box,
                              QStringLiteral("They won't be able to sign in any more. Parts they already ran keep\n"
                                             "their name in the history. (To pause someone instead, switch ACCESS off.)"),
                              16, Weight::Normal, pal::MUTED);
    why->setAlignment(Qt::AlignCenter);
    centre(why);
    col->addSpacing(px(24));
    kit().centred_row(col, 12,
                      {kit().big_button(box, QStringLiteral("DELETE"), [this] { delete_user(); }, pal::RED,
                                        pal::RED_DARK, 200, 60, 20),
                       kit().ghost_button(box, QStringLiteral("CANCEL"), [this] { nav().show_admin(); }, 160, 60)});
}

void DeleteUserScreen::delete_user()
{
    // Checked at the press, as the session may have changed since the question was drawn; without
    // an admin nothing is deleted.
    if (!ctx().is_admin()) {
        nav().show_home();
        return;
    }
    try {
        ctx().db().delete_operator(name_);
    } catch (const StationError& e) {
        // A refusal returns to the list with its text in red; a database failure is thrown on, so
        // it isn't taken for one.
        if (!is_refusal(e)) throw;
        nav().show_admin(e.message(), pal::RED);
        return;
    }
    slog::info("Operator deleted by %s: %s", ctx().session().operator_name(), name_);
    nav().show_admin(CHECK + name_ + QStringLiteral(" deleted"));
}
