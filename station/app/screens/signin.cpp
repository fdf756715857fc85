/*
 * Shows the register's operators as buttons and sends the chosen one on to the next screen. The
 * constructor builds everything once, from the names as they are then. Without an open register it
 * leaves the column to no_register, which gives the reason and, unless the register is still
 * opening, a way to retry. A press goes to pick, which asks the register again and then leaves the
 * rest to the navigation.
 */
#include "app/screens/signin.h"

#include "app/context.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>

SignInScreen::SignInScreen(const ScreenEnv& env) : Screen(env)
{
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();

    col->addWidget(kit().label(box, QStringLiteral("WHO'S RUNNING THE LASER?"), 16, Weight::Bold, pal::RED), 0,
                   Qt::AlignHCenter);
    col->addWidget(kit().label(box, QStringLiteral("Sign in"), 44, Weight::Bold), 0, Qt::AlignHCenter);
    col->addSpacing(px(24));
    // Must come before the register is used below; without one there are no names to list.
    if (!ctx().has_register()) {
        no_register(col, box);
        return;
    }

    SerialDB& db = ctx().db();
    const QStringList names = db.operators();
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(px(16));   // 8 around each button
    // Stays true until a name without admin rights turns up, so an empty list also gets the hint
    // to sign in as ADMIN.
    bool only_admins = true;
    for (int i = 0; i < names.size(); ++i) {
        const QString name = names[i];
        const bool admin = db.is_admin(name);
        only_admins = only_admins && admin;
        const QString text = admin ? QStringLiteral("🔒  ") + name.toUpper() : name;
        const ButtonStyle s = admin ? ButtonStyle::outlined(pal::AMBER, std::max(1, px(2)), pal::EDGE, pal::AMBER, px(35))
                                    : ButtonStyle::filled(pal::PANEL_2, pal::EDGE, pal::TEXT, px(35));
        FlatButton* b = kit().styled_button(box, text, s, 22, 240, 70, [this, name] { pick(name); });
        // A name too long for the button widens it rather than being cut.
        b->setFixedWidth(std::max(px(240), QFontMetrics(b->font()).horizontalAdvance(text) + px(36)));
        grid->addWidget(b, i / 3, i % 3);
    }
    col->addLayout(grid);
    col->setAlignment(grid, Qt::AlignHCenter);

    col->addSpacing(px(24));
    auto* hint = kit().label(box,
                             only_admins ? QStringLiteral("Sign in as ADMIN to add the operators who run the laser.")
                                         : QStringLiteral("Not on the list? Ask the admin to add you."),
                             15, Weight::Normal, pal::MUTED);
    hint->setAlignment(Qt::AlignCenter);
    col->addWidget(hint, 0, Qt::AlignHCenter);
}

void SignInScreen::no_register(QVBoxLayout* col, QWidget* box)
{
    // The names live in the register: without it nobody can sign in. The
    // register's message says what is wrong, as it is.
    auto* why = kit().wrapped_label(box, QStringLiteral("⚠  ") + ctx().register_problem(), 16, 640, Weight::Normal,
                                    pal::AMBER);
    why->setObjectName(QStringLiteral("register_problem"));
    col->addWidget(why, 0, Qt::AlignHCenter);
    col->addSpacing(px(20));
    // While the register is still opening there is no TRY AGAIN, so a second attempt can't be
    // started from here.
    if (ctx().opening_register()) {
        col->addWidget(kit().label(box, QStringLiteral("Opening the parts register…"), 17, Weight::Bold, pal::MUTED), 0,
                       Qt::AlignHCenter);
        return;
    }
    col->addWidget(kit().big_button(box, QStringLiteral("TRY AGAIN"), [this] { nav().retry_register(); }, pal::RED,
                                    pal::RED_DARK, 220, 64, 22),
                   0, Qt::AlignHCenter);
}

void SignInScreen::pick(const QString& name)
{
    SerialDB& db = ctx().db();
    // The PIN is asked about first, so the check below is reached only by names that need none.
    if (db.needs_pin(name)) {
        nav().show_pin(name);
        return;
    }
    // The grid may be older than the login's ACCESS switch or its deletion.
    if (!db.is_active(name))
        nav().show_login();
    else
        nav().sign_in(name);
}
