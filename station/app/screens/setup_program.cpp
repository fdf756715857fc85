// A saved program's page: what it can carry, its device, scan test, serial
// source and layer adjustments, USE THIS PROGRAM; and its delete confirmation.

#include "app/screens/setup_pages.h"

#include "app/context.h"
#include "app/screen.h"
#include "common/log.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <algorithm>
#include <memory>

using setup_ui::set_color;

namespace {

using ProgramPtr = std::shared_ptr<Program>;

// The value shown by an adjuster: the number in short form and its unit.
QString value_text(double v, const Adjustable& a)
{
    // A setting without a unit gets the bare number, with no trailing space. With the unit "mm/s",
    // 30 reads "30 mm/s"; with no unit it reads "30".
    return a.unit.isEmpty() ? Kit::short_number(v) : Kit::short_number(v) + QStringLiteral(" ") + a.unit;
}

// The next value after a step, held within the setting's limits.
double stepped(const std::string& key, double v)
{
    // Passes stay whole and at least one: 1 − 1 gives 0, which is held at 1, and 2.5 + 1 gives
    // 3.5, which is cut to 3.
    if (key == "passes") return std::max(1.0, std::trunc(v));
    // Power is a range from 0 to 100 with two decimals: 99.5 + 1 stops at 100, and 0.5 − 1 stops
    // at 0.
    if (key == "power") return std::clamp(setup_ui::round_even(v, 2), 0.0, 100.0);
    // The other settings keep three decimals and have a floor of 0 but no ceiling here. Rounding
    // on each step also keeps small binary remainders from adding up over many presses.
    return std::max(0.0, setup_ui::round_even(v, 3));
}

// One setting of one layer: heading, −, the value, +, and whether it is the
// program's own value.
QWidget* adjuster(QWidget* parent, Kit& kit, const ProgramPtr& prog, const LayerRecord& layer, const Adjustable& a)
{
    QWidget* box = setup_ui::box(parent, kit, pal::PANEL_2, 10, 10, 6, 2);
    box->setObjectName(QStringLiteral("adjust_%1_%2").arg(layer.index, QString::fromStdString(a.key)));
    // The cast is unchecked: it relies on setup_ui::box giving the widget a QVBoxLayout, so
    // another layout type there would break this line and the cards below.
    auto* col = static_cast<QVBoxLayout*>(box->layout());
    col->addWidget(kit.label(box, a.label.toUpper(), 11, Weight::Bold, pal::MUTED));
    auto* row = new QHBoxLayout();
    row->setSpacing(kit.px(4));
    auto* value = kit.label(box, QString(), 16, Weight::Bold);
    value->setObjectName(QStringLiteral("value"));
    value->setAlignment(Qt::AlignCenter);
    value->setFixedWidth(kit.px(100));
    auto* note = kit.label(box, QString(), 11, Weight::Normal, pal::MUTED);
    note->setObjectName(QStringLiteral("note"));
    // The button handlers run long after this call, when the layer reference may be gone, so they
    // get copies of the layer's own value and index. Only the program is shared.
    const std::optional<double> own = layer.value(a.key);
    const QString index = layer.index;
    auto show = [prog, index, own, value, note, a] {
        // The program's current value wins, then the layer's own one, then 0. The step below reads
        // in the same order, so a press starts from the number on screen.
        const double v = prog->value(index, a.key).value_or(own.value_or(0));
        value->setText(value_text(v, a));
        // The comparison is exact. With a step of 1, an own value of 20.12345 goes to 21.123 and
        // back to 20.123, which still counts as changed; 20 goes to 21 and back to 20 and reads
        // "as saved" again.
        const bool changed = own && v != *own;
        set_color(value, changed ? pal::AMBER : pal::TEXT);
        note->setText(changed ? QStringLiteral("program: ") + Kit::short_number(*own) : QStringLiteral("as saved"));
    };
    // Each press reads the value afresh from the program and writes the new one straight back to
    // it, so nothing is counted in the widget. The label is redrawn from the program afterwards
    // and so shows what it really holds.
    auto step = [prog, index, own, a, show](double by) {
        const double v = prog->value(index, a.key).value_or(own.value_or(0));
        prog->set_value(index, a.key, stepped(a.key, v + by));
        show();
    };
    const ButtonStyle minus = ButtonStyle::filled(pal::EDGE, pal::RED_DARK, pal::TEXT, kit.px(8));
    const ButtonStyle plus = ButtonStyle::filled(pal::EDGE, pal::GREEN_DARK, pal::TEXT, kit.px(8));
    const double by = a.step;
    row->addWidget(kit.styled_button(box, QStringLiteral("−"), minus, 22, 34, 38, [step, by] { step(-by); }));
    row->addWidget(value);
    row->addWidget(kit.styled_button(box, QStringLiteral("+"), plus, 22, 34, 38, [step, by] { step(by); }));
    row->addStretch(1);
    col->addLayout(row);
    col->addWidget(note);
    // Fills the two labels, which were created empty, through the same path a press uses.
    show();
    return box;
}

// A card per layer: its name (· QR for a code layer) and its adjusters,
// three to a row.
QWidget* layer_card(QWidget* parent, Kit& kit, const ProgramPtr& prog, const LayerRecord& layer)
{
    QWidget* card = setup_ui::box(parent, kit, pal::PANEL, 12, 10, 8, 4);
    auto* col = static_cast<QVBoxLayout*>(card->layout());
    auto* title = new ElidedLabel(layer.name + (layer.qr ? QStringLiteral("   ·   QR") : QString()), card);
    title->setFont(kit.font(16, Weight::Bold));
    set_color(title, pal::TEXT);
    col->addWidget(title);
    auto* grid = new QGridLayout();
    grid->setSpacing(kit.px(4));
    int n = 0;
    for (const Adjustable& a : ADJUSTABLE()) {
        // A setting the layer has no value for gets no adjuster. The counter moves on only for
        // those shown, so a skipped one leaves no gap: the fifth one shown (n = 4) lands in row 1,
        // column 1.
        if (!layer.value(a.key)) continue;
        grid->addWidget(adjuster(card, kit, prog, layer, a), n / 3, n % 3);
        ++n;
    }
    // All three columns stretch alike even when fewer are filled, so a card with a single setting
    // keeps it in the left third, in line with the other cards.
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    col->addLayout(grid);
    return card;
}

// Returns the sentence and sets the colour that goes with it; the caller's colour is overwritten
// in both cases. Either kind of mark is enough: no QR spot but one {SERIAL} text is still green.
QString check_line(const Program& p, QColor& color)
{
    const auto spots = p.qr_spots().size();
    const auto texts = p.serial_texts().size();
    if (spots > 0 || texts > 0) {
        color = pal::GREEN;
        return QStringLiteral("✓  %1 QR spot(s) on a QR layer   ·   %2 {SERIAL} text(s)").arg(spots).arg(texts);
    }
    color = pal::AMBER;
    return QStringLiteral("⚠  No QR spot found. In LightBurn, draw a square where the QR goes on a layer named QR "
                          "(and/or type {SERIAL} in a text).");
}

} // namespace

// Takes the program over into one shared object, which the adjusters, the scan switch, the serial
// source box and the buttons all change. The handlers hold it by shared pointer, so it lives as
// long as the last of them. Nothing reaches the session until USE THIS PROGRAM.
QWidget* program_page(QWidget* parent, const SetupEnv& env, Program program)
{
    Kit& kit = env.kit;
    auto prog = std::make_shared<Program>(std::move(program));
    auto* page = new QWidget(parent);
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(kit.px(24), kit.px(20), kit.px(24), kit.px(18));
    col->setSpacing(0);

    auto* title_row = new QHBoxLayout();
    auto* title = new ElidedLabel(prog->name(), page);
    title->setFont(kit.font(28, Weight::Bold));
    set_color(title, pal::TEXT);
    title->setObjectName(QStringLiteral("program_title"));
    title_row->addWidget(title, 1);
    const ButtonStyle del = ButtonStyle::outlined(pal::RED_DARK, std::max(1, kit.px(2)), pal::RED_DARK, pal::RED,
                                                  kit.px(17));
    // Only the path goes to the confirmation, not this page's program object.
    const QString path = prog->path();
    title_row->addWidget(kit.styled_button(page, QStringLiteral("🗑  Delete program"), del, 13, 150, 34,
                                           [env, path] { env.confirm_delete(path); }));
    col->addLayout(title_row);
    col->addSpacing(kit.px(2));

    QColor check_color;
    // Done in a statement of its own, so that the colour is set before the label below is made
    // with it.
    const QString check = check_line(*prog, check_color);
    auto* check_label = kit.wrapped_label(page, check, 14, 600, Weight::Normal, check_color, Qt::AlignLeft);
    check_label->setObjectName(QStringLiteral("check_line"));
    col->addWidget(check_label);

    col->addSpacing(kit.px(12));
    auto* device_row = new QHBoxLayout();
    device_row->setSpacing(kit.px(10));
    device_row->addWidget(kit.label(page, QStringLiteral("LIGHTBURN DEVICE"), 12, Weight::Bold, pal::MUTED));
    QLineEdit* device = kit.entry(page, 260, 36, 12, false, QStringLiteral("blank = keep current (e.g. Fiber Rotary)"));
    device->setAccessibleName(QStringLiteral("LIGHTBURN DEVICE"));
    device->setText(prog->device());
    device_row->addWidget(device);
    device_row->addStretch(1);
    col->addLayout(device_row);
    col->addSpacing(kit.px(4));

    // The switch writes to the program itself, unlike the one on the Quick Serialize page, which
    // writes to the station's settings.
    kit.scan_switch(page, env.ctx.settings().is_text(), prog->scan_test(), [prog](bool on) {
        prog->set_scan_test(on);
        slog::info("%s scan test: %s", prog->name(), on);
    });
    serial_source_box(page, col, env, prog);

    auto* cards = new QWidget();
    auto* cc = new QVBoxLayout(cards);
    cc->setContentsMargins(0, 0, kit.px(4), 0);
    cc->setSpacing(kit.px(5));
    for (const LayerRecord& layer : prog->layers()) cc->addWidget(layer_card(cards, kit, prog, layer));
    // Takes up the spare height, so that a program with few layers has its cards at the top
    // instead of spread out.
    cc->addStretch(1);
    auto* area = setup_ui::scroll_area(page, cards, kit);
    area->setObjectName(QStringLiteral("layer_list"));
    area->setMinimumHeight(kit.px(220));
    col->addSpacing(kit.px(6));
    // The list is the only part of the page's column with a stretch, so it takes the height the
    // rest leaves over and the buttons stay at the bottom.
    col->addWidget(area, 1);
    col->addSpacing(kit.px(10));

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(kit.px(12));
    bottom->addWidget(kit.big_button(page, QStringLiteral("USE THIS PROGRAM"), [env, prog, device] {
        // The device field is read only here, at the press. It must be stored before the program
        // is handed to the session, or the session would be given the program without the typed
        // device.
        prog->set_device(device->text());
        env.ctx.session().set_program(*prog);
        slog::info("Program: %s (adjusted %s, device %r)", prog->name(),
                   QString::fromStdString(prog->state().value("adjust", json::object()).dump()), prog->device());
        env.back();
    }, pal::RED, pal::RED_DARK, 320, 70, 22));
    bottom->addWidget(kit.ghost_button(page, QStringLiteral("RESET TO PROGRAM"), [env, prog] {
        // The adjusters don't watch the program, so after a reset the page has to be refreshed for
        // them to show the program's own values.
        prog->reset();
        env.refresh();
    }, 230, 60));
    bottom->addStretch(1);
    col->addLayout(bottom);
    return page;
}

// Asks before deleting and changes nothing by being shown. The CSV sentences appear only for a
// program that takes its serials from a list.
QWidget* delete_program_page(QWidget* parent, const SetupEnv& env, Program prog)
{
    Kit& kit = env.kit;
    auto* page = new QWidget(parent);
    auto* outer = new QVBoxLayout(page);
    outer->addStretch(1);
    auto* col = new QVBoxLayout();
    col->setSpacing(0);
    auto add = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };
    auto* bin = kit.label(page, QStringLiteral("🗑"), 70, Weight::Normal, pal::RED);
    bin->setAlignment(Qt::AlignCenter);
    add(bin);
    col->addSpacing(kit.px(4));
    auto* title = kit.wrapped_label(page, QStringLiteral("Delete “") + prog.name() + QStringLiteral("”?"), 34, 1000,
                                    Weight::Bold);
    add(title);
    col->addSpacing(kit.px(10));
    const bool list = prog.uses_csv();
    QStringList lines;
    lines << QStringLiteral("Removes it from the station's program list, with its saved adjustments") +
                 (list ? QStringLiteral(" and its CSV list.") : QStringLiteral("."));
    lines << QStringLiteral("Kept: your original LightBurn file and the history of parts already lased.");
    if (list) lines << QStringLiteral("If you add it and the same CSV again later, it carries on from the next unused number.");
    add(kit.wrapped_label(page, lines.join(QLatin1Char('\n')), 16, 640, Weight::Normal, pal::MUTED));
    col->addSpacing(kit.px(28));
    const QString path = prog.path();
    auto* row = new QHBoxLayout();
    row->setSpacing(kit.px(16));
    row->addStretch(1);
    row->addWidget(kit.big_button(page, QStringLiteral("YES, DELETE"), [env, prog] {
        // Whether this program is the session's current one is settled before the delete. Both
        // paths are made absolute first, so that a relative and a full spelling of the same file
        // compare equal; with no current program the answer is false.
        const auto& current = env.ctx.session().program();
        const bool was_current =
            current && QFileInfo(current->path()).absoluteFilePath() == QFileInfo(prog.path()).absoluteFilePath();
        // If the delete throws, the lines below don't run, and the session keeps its program.
        prog.delete_();
        slog::info("Program deleted: %s", prog.path());
        // A session must not go on with a program that was just deleted. With none set it is back
        // on Quick Serialize, the same state that page's own button sets. Another current program
        // is left alone.
        if (was_current) env.ctx.session().set_program(std::nullopt);
        env.show(std::nullopt);
    }, pal::RED, pal::RED_DARK, 240, 70, 20));
    // Goes back by path, so the page is asked for anew and not kept alive behind this one.
    row->addWidget(kit.ghost_button(page, QStringLiteral("KEEP IT"), [env, path] { env.show(path); }, 200, 70));
    row->addStretch(1);
    col->addLayout(row);
    col->addSpacing(kit.px(28));
    outer->addLayout(col);
    outer->addStretch(1);
    return page;
}
