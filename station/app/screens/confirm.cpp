/*
 * Gathers what is known of the part in hand and asks for a yes or no. Captions and values are
 * collected in rows first, from the chosen program or else from the settings, and one loop then
 * turns them into the table. The module size is worked out along the way; it adds a row and, below
 * the minimum, a warning, but YES is offered either way. YES goes to lase(), NO to cancel_part(),
 * and with a program a third button opens its setup.
 */
#include "app/screens/confirm.h"

#include "app/context.h"
#include "app/part_cycle.h"
#include "app/program_info.h"
#include "check/module_size.h"
#include "qr_job/codes.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>

namespace {

// "0.24 mm  ·  5 mm / 21 modules"; a program's names its smallest spot.
QString module_line(const check::ModuleSize& m)
{
    // Two decimals: a module_mm of 0.238, as 5 mm over 21 modules gives, reads 0.24.
    QString line = QString::number(m.module_mm, 'f', 2) + QStringLiteral(" mm  ·  "); // not the locale's comma
    // Without a spot above zero the text goes straight on to the code's size.
    if (m.spot > 0) line += QStringLiteral("spot %1, ").arg(m.spot);
    return line + Kit::short_number(m.code_mm) + QStringLiteral(" mm / %1 modules").arg(m.modules);
}

} // namespace

ConfirmScreen::ConfirmScreen(const ScreenEnv& env) : Screen(env)
{
    // Without a serial the screen still builds, with an empty one, and the module size below is
    // skipped.
    const QString serial = cycle().serial().value_or(QString());
    auto [canvas, info, col] = code_and_column(serial, 330, 40);

    col->addWidget(kit().label(info, QStringLiteral("NEW SERIAL"), 15, Weight::Bold, pal::RED));
    auto* ser = kit().label(info, serial, 54, Weight::Bold, pal::TEXT, Family::Mono);
    ser->setObjectName(QStringLiteral("serial"));
    col->addWidget(ser);
    col->addSpacing(px(2));
    auto* note = kit().wrapped_label(info, cycle().note(), 15, 560, Weight::Normal, pal::GREEN, Qt::AlignLeft);
    note->setObjectName(QStringLiteral("serial_note"));
    col->addWidget(note);
    col->addSpacing(px(16));

    const Settings& s = settings();
    const std::optional<Program>& program = ctx().session().program();
    const QString kind = qr_job::code_type_label(s.code_type());
    std::vector<std::pair<QString, QString>> rows;
    // With a program, one SETTINGS line from program_detail takes the place of SIZE and POSITION;
    // CODE is listed in both cases.
    if (program) {
        rows.emplace_back(QStringLiteral("PROGRAM"), program->name());
        rows.emplace_back(QStringLiteral("CODE"), kind);
        rows.emplace_back(QStringLiteral("SETTINGS"), program_detail(ctx(), program, false));
    } else {
        rows.emplace_back(QStringLiteral("CODE"), kind);
        const QString size = Kit::short_number(s.code_size());
        // Text is described by its height alone, other codes by one size used for both sides, so 5
        // reads "5 × 5 mm".
        rows.emplace_back(QStringLiteral("SIZE"), s.is_text() ? size + QStringLiteral(" mm tall")
                                                              : size + QStringLiteral(" × ") + size +
                                                                    QStringLiteral(" mm"));
        const auto [cx, cy] = s.bed_center();
        rows.emplace_back(QStringLiteral("POSITION"), QStringLiteral("Centre of bed  (") + Kit::short_number(cx) +
                                                          QStringLiteral(", ") + Kit::short_number(cy) +
                                                          QStringLiteral(") mm"));
    }
    // How small one module of the code comes out; too small only warns.
    std::optional<check::ModuleSize> module;
    // Uses the program when there is one, and the scale of the cycle's nudge. On an exception
    // module stays empty, so the row and the warning are both left out and the screen still opens.
    try {
        if (!serial.isEmpty())
            module = check::module_size(serial, s.tree(), program ? &*program : nullptr,
                                        cycle().nudge().scale);
    } catch (const std::exception&) {
        // A serial this code type can't hold: the lase says so.
    }
    if (module) rows.emplace_back(QStringLiteral("MODULE"), module_line(*module));

    auto* table = new QGridLayout();
    table->setContentsMargins(0, 0, 0, 0);
    table->setHorizontalSpacing(0);
    table->setVerticalSpacing(px(2));
    table->setColumnMinimumWidth(0, px(110));
    for (int i = 0; i < int(rows.size()); ++i) {
        auto* name = kit().label(info, rows[i].first, 13, Weight::Bold, pal::MUTED);
        name->setFixedWidth(px(110));
        table->addWidget(name, i, 0, Qt::AlignLeft | Qt::AlignVCenter);
        auto* value = kit().wrapped_label(info, rows[i].second, 17, 470, Weight::Normal, pal::TEXT, Qt::AlignLeft);
        // The object name follows the caption, so PROGRAM gives row_program; changing a caption
        // changes the name too.
        value->setObjectName(QStringLiteral("row_") + rows[i].first.toLower());
        table->addWidget(value, i, 1, Qt::AlignLeft | Qt::AlignTop);
    }
    table->setColumnStretch(1, 1);
    col->addLayout(table);
    int gap = 34;
    if (module && module->below_minimum()) {
        // The sign beside two lines broken after the figures, so the
        // column keeps its width and the reason stands on a line of its own.
        col->addSpacing(px(10));
        auto* line = new QHBoxLayout();
        line->setSpacing(px(10));
        line->addWidget(kit().label(info, QStringLiteral("⚠"), 17, Weight::Normal, pal::AMBER), 0, Qt::AlignTop);
        QString text = module->warning();
        // Only the blank after the first colon becomes the line break, so "a: b" turns into "a:"
        // above "b". Without ": ", or with it at the very start, the text stays as it is.
        const int colon = text.indexOf(QStringLiteral(": "));
        if (colon > 0) text.replace(colon + 1, 1, QLatin1Char('\n'));
        auto* warn = kit().wrapped_label(info, text, 15, 520, Weight::Bold, pal::AMBER, Qt::AlignLeft);
        warn->setObjectName(QStringLiteral("module_warning"));
        line->addWidget(warn, 0, Qt::AlignTop);
        line->addStretch(1);
        col->addLayout(line);
        // The 10 above the warning and the 24 below it add up to the 34 used when there is none.
        gap = 24;
    }

    col->addSpacing(px(gap));
    col->addWidget(kit().label(info, QStringLiteral("OK TO LASE?"), 36, Weight::Bold));
    col->addSpacing(px(14));
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(0);
    buttons->addWidget(kit().big_button(info, QStringLiteral("YES — LASE IT"), [this] { nav().lase(); }, pal::RED,
                                        pal::RED_DARK, 300, 84, 26));
    buttons->addSpacing(px(14));
    buttons->addWidget(kit().ghost_button(info, QStringLiteral("NO"), [this] { nav().cancel_part(); }, 150, 84));
    buttons->addStretch(1);
    col->addLayout(buttons);
    if (program) {
        // The setup screen on this program; the same serial stays in hand.
        col->addSpacing(px(14));
        // Copied, so the callback keeps the name shown here even if the session's program changes.
        const QString name = program->name();
        // 464 is the width of the row above: 300 for YES, 14 between, 150 for NO.
        col->addWidget(kit().ghost_button(info, QStringLiteral("ADJUST SETTINGS"), [this, name] { nav().show_setup(name); },
                                          464, 50));
    }
}
