// The start of the part cycle: the home screen, reserving the next serial,
// the confirm screen with the serial and its code, and cancelling a part.

#include "app/station.h"

#include "common/errors.h"
#include "common/log.h"
#include "config/config.h"
#include "lightburn/lightburn.h"
#include "qr_job/codes.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>

namespace {

// A key that is missing or holds something other than a JSON string, such as a number, gives the
// fallback. The type is checked first because get<std::string>() throws on a value of another
// type.
QString text_setting(const json& cfg, std::string_view key, const QString& fallback)
{
    const json v = config::get(cfg, key);
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return fallback;
}

} // namespace

// ---------------------------------------------------------------- home

void Station::show_home()
{
    // Comes before the sign-in check, so the red light is left even when nobody is signed in and
    // the login screen takes over.
    leave_redlight();
    if (!operator_) {
        show_login();
        return;
    }
    // A serial reserved and not lased stays RESERVED in the register.
    serial.reset();
    // Done before the card is built, because program_label() and program_detail() below describe
    // the current program.
    _refresh_program();
    clear_stage();
    take_front();
    refresh_side();

    QVBoxLayout* col = centred_column();
    // The widgets below are created with this box as parent, so Qt deletes them along with it.
    QWidget* box = col->parentWidget();
    auto centre = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };

    centre(label(box, QStringLiteral("Load part(s) into the fixture"), 40, Weight::Bold));

    col->addSpacing(px(14));
    auto* card = new RoundPanel(box, pal::PANEL_2, px(14));
    card->setObjectName(QStringLiteral("program_card"));
    auto* c = new QVBoxLayout(card);
    c->setContentsMargins(px(26), px(12), px(26), px(12));
    c->setSpacing(px(2));
    c->addWidget(label(card, QStringLiteral("PROGRAM"), 12, Weight::Bold, pal::RED), 0, Qt::AlignHCenter);
    c->addWidget(label(card, program_label(), 22, Weight::Bold), 0, Qt::AlignHCenter);
    auto* detail = label(card, program_detail(), 14, Weight::Normal, pal::MUTED);
    detail->setObjectName(QStringLiteral("program_detail"));
    c->addWidget(detail, 0, Qt::AlignHCenter);
    centre(card);

    // lb_online is empty until a state is known, and an unknown state gives no warning. The
    // warning needs a definite "not online" and a station that isn't simulating.
    if (lb_online.has_value() && !*lb_online && !simulate) {
        // The link may be null here. A null link and a link with no problem text both end in the
        // general sentence below.
        QString problem = lb ? lb->problem() : QString();
        if (problem.isEmpty()) problem = QStringLiteral("LightBurn isn't answering the station.");
        col->addSpacing(px(12));
        auto* warn = wrapped_label(box, QStringLiteral("⚠  ") + problem, 14, 600, Weight::Normal, pal::AMBER);
        warn->setObjectName(QStringLiteral("lightburn_warning"));
        centre(warn);
        col->addSpacing(px(8));
        ButtonStyle s;
        s.fill = pal::AMBER;
        s.hover = pal::AMBER_DARK;
        s.text = Qt::black;
        s.radius = px(20);
        auto* open = new FlatButton(QStringLiteral("OPEN / SHOW LIGHTBURN"), s, font(14, Weight::Bold), box);
        open->setFixedSize(px(260), px(40));
        on_click(open, [this] { show_lightburn(); });
        centre(open);
    }

    col->addSpacing(px(30));
    centre(big_button(box, QStringLiteral("▶   NEW PART(S)"), [this] { new_part(); }, pal::GREEN, pal::GREEN_DARK, 420,
                      100, 32));
    col->addSpacing(px(12));

    ButtonStyle red;
    red.hover = pal::RED_DARK;
    red.text = pal::RED;
    red.border = pal::RED;
    // Scaling can round 2 down to 0 on a small screen, which would lose the outline; at least one
    // pixel is kept.
    red.border_width = std::max(1, px(2));
    // Half of the button's height of 58, which gives it fully rounded ends. Change the two
    // together.
    red.radius = px(29);
    auto* redlight =
        new FlatButton(QStringLiteral("🔴   RED LIGHT  (check alignment first)"), red, font(18, Weight::Bold), box);
    redlight->setFixedSize(px(420), px(58));
    on_click(redlight, [this] { start_redlight(); });
    centre(redlight);
    col->addSpacing(px(12));

    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    if (scan_test_on()) {
        row->addWidget(ghost_button(box, QStringLiteral("VERIFY PART"), [this] { show_verify(std::nullopt); }, 230, 60));
        row->addSpacing(px(10));
    }
    row->addWidget(ghost_button(box, QStringLiteral("CHANGE PROGRAM"), [this] { show_setup(); }, 230, 60));
    col->addLayout(row);
    // The row has to be in the column already: QLayout::setAlignment looks the layout up among its
    // items and does nothing when it isn't there.
    col->setAlignment(row, Qt::AlignHCenter);
}

// ---------------------------------------------------------------- reserving

void Station::new_part()
{
    // When no serial could be taken, the current screen stays and the banner from _take_serial()
    // gives the reason.
    if (_take_serial()) show_confirm();
}

// Claims the next serial in the register and sets serial and serial_note for the confirm screen.
// The source is chosen in order: a program with a list takes its next value, otherwise a text
// format makes one, otherwise the register generates one. Returns true with serial set; on a
// failure it shows the reason, leaves serial empty and returns false.
bool Station::_take_serial()
{
    _refresh_program();
    const QString program_name = program ? program->name() : QStringLiteral("Quick Serialize");
    try {
        if (program && program->uses_csv()) {
            const QStringList values = program->csv_serials();
            const ListClaim claim = db->next_from_list(values, operator_, program_name);
            serial = claim.value;
            // Counted after the claim, so the figure reflects the register as it is now. With 200
            // values in the list and 13 of them counted as used, the note says 187 left.
            const qint64 left = qint64(values.size()) - db->used_count(values);
            QString head;
            if (claim.retry) {
                head = QStringLiteral("↻  Same number again (its last part failed)  ·  ");
            } else {
                const json source = program->serial_source();
                QString file;
                if (source.contains("file") && source["file"].is_string())
                    file = QString::fromStdString(source["file"].get<std::string>());
                // Covers a source with no file entry, one that isn't a string and one that is
                // empty.
                if (file.isEmpty()) file = QStringLiteral("the list");
                head = QStringLiteral("✓  Next number from ") + file + QStringLiteral("  ·  ");
            }
            // The .arg() calls apply to the literal alone, before head is joined on. A list file
            // with %1 in its name therefore can't upset the numbering of the placeholders.
            serial_note = head + QStringLiteral("#%1 of %2  ·  %3 left").arg(claim.row).arg(values.size()).arg(left);
        } else if (is_text()) {
            const Pattern pattern = serial_pattern();
            // find() gives a pointer that is null when the setting is absent; the claim then uses
            // "random" for vary and 1 for start.
            const json* vary = config::find(cfg, "serial_format.vary");
            const json* start = config::find(cfg, "serial_format.start");
            const FormatClaim claim = db->new_from_format(pattern, vary ? *vary : json("random"),
                                                          start ? *start : json(1), operator_, program_name);
            serial = claim.serial;
            serial_note = QStringLiteral("✓  Format ") + format_label(pattern) + QStringLiteral("  ·  ") + claim.note +
                          QStringLiteral("  ·  checked against database");
        } else {
            serial = db->new_serial(1000, operator_, program_name);
            serial_note = QStringLiteral("✓  Checked against database — never used before");
        }
    } catch (const std::exception& e) {
        // The list branch sets serial before it counts what is left, so a failure in that count
        // would otherwise leave a serial behind for a call that returns false.
        serial.reset();
        error_banner(QString::fromUtf8(e.what()));
        return false;
    }
    slog::info("New serial %s", *serial);
    refresh_side();
    return true;
}

// ---------------------------------------------------------------- confirm

void Station::show_confirm()
{
    clear_stage();
    // Without a serial there is nothing to confirm or to draw a code from, so the home screen is
    // shown instead.
    if (!serial) {
        show_home();
        return;
    }
    auto [canvas, info, col] = code_and_column(*serial, 330, 40);

    col->addWidget(label(info, QStringLiteral("NEW SERIAL"), 15, Weight::Bold, pal::RED));
    auto* ser = label(info, *serial, 54, Weight::Bold, pal::TEXT, Family::Mono);
    ser->setObjectName(QStringLiteral("serial"));
    col->addWidget(ser);
    col->addSpacing(px(2));
    auto* note = wrapped_label(info, serial_note, 15, 560, Weight::Normal, pal::GREEN, Qt::AlignLeft);
    note->setObjectName(QStringLiteral("serial_note"));
    col->addWidget(note);
    col->addSpacing(px(16));

    const QString kind = text_setting(cfg, "qr.type", QStringLiteral("qr"));
    std::vector<std::pair<QString, QString>> rows;
    // With a program, its own summary fills the SETTINGS row. Without one, size and position are
    // listed separately, and text gets a height alone because its width isn't a setting shown
    // here.
    if (program) {
        rows.emplace_back(QStringLiteral("PROGRAM"), program->name());
        rows.emplace_back(QStringLiteral("CODE"), qr_job::code_type_label(kind));
        rows.emplace_back(QStringLiteral("SETTINGS"), program_detail(false));
    } else {
        rows.emplace_back(QStringLiteral("CODE"), qr_job::code_type_label(kind));
        const QString size = short_number(code_size());
        rows.emplace_back(QStringLiteral("SIZE"), is_text() ? size + QStringLiteral(" mm tall")
                                                            : size + QStringLiteral(" × ") + size + QStringLiteral(" mm"));
        const auto [cx, cy] = config::bed_center(cfg);
        rows.emplace_back(QStringLiteral("POSITION"), QStringLiteral("Centre of bed  (") + short_number(cx) +
                                                          QStringLiteral(", ") + short_number(cy) +
                                                          QStringLiteral(") mm"));
    }
    auto* table = new QGridLayout();
    table->setContentsMargins(0, 0, 0, 0);
    table->setHorizontalSpacing(0);
    table->setVerticalSpacing(px(2));
    table->setColumnMinimumWidth(0, px(110));
    for (int i = 0; i < int(rows.size()); ++i) {
        auto* name = label(info, rows[i].first, 13, Weight::Bold, pal::MUTED);
        name->setFixedWidth(px(110));
        table->addWidget(name, i, 0, Qt::AlignLeft | Qt::AlignVCenter);
        table->addWidget(wrapped_label(info, rows[i].second, 17, 470, Weight::Normal, pal::TEXT, Qt::AlignLeft), i, 1,
                         Qt::AlignLeft | Qt::AlignTop);
        // Names each value after its heading in lower case, so the PROGRAM row's value can be
        // found as "row_program".
        table->itemAtPosition(i, 1)->widget()->setObjectName(QStringLiteral("row_") + rows[i].first.toLower());
    }
    table->setColumnStretch(1, 1);
    col->addLayout(table);

    col->addSpacing(px(34));
    col->addWidget(label(info, QStringLiteral("OK TO LASE?"), 36, Weight::Bold));
    col->addSpacing(px(14));
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(0);
    buttons->addWidget(big_button(info, QStringLiteral("YES — LASE IT"), [this] { lase(); }, pal::RED, pal::RED_DARK,
                                  300, 84, 26));
    buttons->addSpacing(px(14));
    buttons->addWidget(ghost_button(info, QStringLiteral("NO"), [this] { cancel_part(); }, 150, 84));
    buttons->addStretch(1);
    col->addLayout(buttons);
    if (program) {
        // The setup screen on this program; the same serial stays in hand.
        col->addSpacing(px(14));
        // The button keeps its own copy of the name, so a click doesn't depend on program still
        // being set or being the same one.
        const QString name = program->name();
        col->addWidget(ghost_button(info, QStringLiteral("ADJUST SETTINGS"), [this, name] { show_setup(name); }, 464, 50));
    }
}

void Station::cancel_part()
{
    // The register is told first, because show_home() clears serial and would leave the part
    // reserved instead of cancelled.
    if (serial) db->mark_cancelled(*serial);
    show_home();
}
