/*
 * Lays out the home screen from top to bottom: the program card, notices that appear when there is
 * cause, and the buttons that start work through the navigator. The constructor reads the session,
 * the held parts and LightBurn's state once and sets up no timer or listener of its own, so what
 * it shows is the state at the time it was built.
 */
#include "app/screens/home.h"

#include "app/context.h"
#include "app/program_info.h"
#include "app/screens/held_notice.h"
#include "app/supervisor.h"
#include "lightburn/lightburn.h"

#include <QBoxLayout>
#include <QLabel>

HomeScreen::HomeScreen(const ScreenEnv& env) : Screen(env)
{
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    auto centre = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };

    centre(kit().label(box, QStringLiteral("Load part(s) into the fixture"), 40, Weight::Bold));

    col->addSpacing(px(14));
    auto* card = new RoundPanel(box, pal::PANEL_2, px(14));
    card->setObjectName(QStringLiteral("program_card"));
    auto* c = new QVBoxLayout(card);
    c->setContentsMargins(px(26), px(12), px(26), px(12));
    c->setSpacing(px(2));
    c->addWidget(kit().label(card, QStringLiteral("PROGRAM"), 12, Weight::Bold, pal::RED), 0, Qt::AlignHCenter);
    c->addWidget(kit().label(card, program_label(ctx()), 22, Weight::Bold), 0, Qt::AlignHCenter);
    auto* detail =
        kit().label(card, program_detail(ctx(), ctx().session().program()), 14, Weight::Normal, pal::MUTED);
    detail->setObjectName(QStringLiteral("program_detail"));
    c->addWidget(detail, 0, Qt::AlignHCenter);
    centre(card);
    // A null result means there is nothing to settle; the gap is added inside the test so that no
    // empty space is left then.
    if (QWidget* held = held_notice(box, kit(), ctx(), nav())) {
        col->addSpacing(px(12));
        centre(held);
    }

    const std::optional<bool> online = lightburn().online();
    // The answer has three states. An empty optional means it is not known whether LightBurn
    // answers, and gives no warning; a plain false does, unless the station is simulating.
    if (online.has_value() && !*online && !lightburn().simulate()) {
        QString problem = ctx().lightburn().problem();
        // A general sentence stands in when no particular problem is given, so the warning never
        // shows the sign alone.
        if (problem.isEmpty()) problem = QStringLiteral("LightBurn isn't answering the station.");
        col->addSpacing(px(12));
        auto* warn = kit().wrapped_label(box, QStringLiteral("⚠  ") + problem, 14, 600, Weight::Normal, pal::AMBER);
        warn->setObjectName(QStringLiteral("lightburn_warning"));
        centre(warn);
        col->addSpacing(px(8));
        const ButtonStyle s = ButtonStyle::filled(pal::AMBER, pal::AMBER_DARK, Qt::black, px(20));
        centre(kit().styled_button(box, QStringLiteral("OPEN / SHOW LIGHTBURN"), s, 14, 260, 40,
                                   [this] { nav().show_lightburn(); }));
    }

    col->addSpacing(px(30));
    centre(kit().big_button(box, QStringLiteral("▶   NEW PART(S)"), [this] { nav().new_part(); }, pal::GREEN,
                            pal::GREEN_DARK, 420, 100, 32));
    col->addSpacing(px(12));

    const ButtonStyle red = ButtonStyle::outlined(pal::RED, std::max(1, px(2)), pal::RED_DARK, pal::RED, px(29));
    centre(kit().styled_button(box, QStringLiteral("🔴   RED LIGHT  (check alignment first)"), red, 18, 420, 58,
                               [this] { nav().start_redlight(); }));
    col->addSpacing(px(12));

    auto* row = new QHBoxLayout();
    // The row adds no spacing of its own; the gap is put in together with VERIFY PART, so CHANGE
    // PROGRAM sits centred when it is alone.
    row->setSpacing(0);
    // Scanning settles a part left at the laser, scan test or not.
    if (scan_test_on(ctx()) || !ctx().held().unsettled().isEmpty()) {
        // No serial is passed on from here, unlike on the lasing screen, whose button names its
        // own part.
        row->addWidget(kit().ghost_button(box, QStringLiteral("VERIFY PART"),
                                          [this] { nav().show_verify(std::nullopt); }, 230, 60));
        row->addSpacing(px(10));
    }
    row->addWidget(kit().ghost_button(box, QStringLiteral("CHANGE PROGRAM"), [this] { nav().show_setup(); }, 230, 60));
    col->addLayout(row);
    col->setAlignment(row, Qt::AlignHCenter);
}
