// A program's serial source box: generated serials or a client's list, the
// list's column and header row, and how far the list has got.

#include "app/screens/setup_pages.h"

#include "app/context.h"
#include "app/program_info.h"
#include "app/screen.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/run_bg.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <memory>

using setup_ui::set_color;

namespace {

// How far the list has got, and in which colour to say it.
QString status_text(SerialDB& db, const Program& prog, QColor& color)
{
    // For a program with a list only: the list is used without a null test, and the box returns
    // before calling this when serials are generated.
    const ClientListPtr list = prog.csv_list();
    // Columns count from 0 inside and from 1 on screen: with a list 3 wide, a stored column 3 is
    // past the end and is reported as column 4. This is tested first, before any serial is read
    // from the list.
    if (prog.csv_column() >= list->width()) {
        color = pal::RED;
        return QStringLiteral("⚠  The list has no column %1. Pick the column that holds the serial numbers.")
            .arg(prog.csv_column() + 1);
    }
    const qint64 total = list->serials().size();
    // Use is counted against the register, so the figures follow the serials it knows and not a
    // position kept in the file.
    const SerialDB::ListUse use = list_use(db, *list);
    const qint64 left = total - use.used;
    QString text;
    // The numbers are filled into the last piece only, before the pieces are joined, so a serial
    // that itself contains something like "%1" is shown as it is.
    if (use.next)
        text = QStringLiteral("Next: ") + list->serials().at(*use.next) + QStringLiteral("   ·   %1 of %2 used   ·   %3 left")
                                                                             .arg(use.used)
                                                                             .arg(total)
                                                                             .arg(left);
    else
        text = QStringLiteral("All %1 numbers used. Load the next list.").arg(total);
    const int repeats = list->repeats();
    if (repeats > 0) text += QStringLiteral("   ·   ⚠ %1 repeated number(s) in the file are used once").arg(repeats);
    // Amber warns of an empty or nearly empty list, or of repeats. With 500 numbers, 479 used
    // leaves 21 and is green; 480 used leaves 20 and is amber.
    color = (!use.next || left <= 20 || repeats > 0) ? pal::AMBER : pal::GREEN;
    return text;
}

// Asks for a list file and hands it to the program; false when nothing
// was loaded (cancelled, or refused with the banner).
bool load_list(QWidget* parent, const SetupEnv& env, Program& prog)
{
    const QString picked = setup_ui::pick(parent, {QStringLiteral("Choose the client's serial number list"), QString(),
                                                   QStringLiteral("CSV / text (*.csv *.txt);;All files (*.*)"), false});
    // Comes before the test for an empty pick, so it is done after a cancelled dialog as well.
    env.nav.take_front();
    // A cancelled dialog returns true with the program unchanged. The callers then refresh, which
    // draws the source switch again from what the program still keeps.
    if (picked.isEmpty()) return true;
    try {
        prog.set_csv(picked);
    } catch (const std::exception& e) {
        // A file that can't be read ends here as a banner instead of an exception in the button's
        // handler, and the false tells the caller not to refresh.
        env.nav.error_banner(QStringLiteral("Could not read that CSV file: ") + QString::fromUtf8(e.what()));
        return false;
    }
    // Logged after the list is taken, so the source written out is the new one.
    slog::info("%s serials from CSV %s (%s)", prog.name(), picked, QString::fromStdString(prog.serial_source().dump()));
    return true;
}

} // namespace

// Draws the box from the program's present state, short for generated serials and full for a list.
// The controls change the program and then refresh, so the box is built anew rather than patched;
// only a refused column or header is put right in place.
void serial_source_box(QWidget* parent, QVBoxLayout* col, const SetupEnv& env, const std::shared_ptr<Program>& prog)
{
    Kit& kit = env.kit;
    col->addSpacing(kit.px(12));
    QWidget* box = setup_ui::box(parent, kit, pal::PANEL, 12, 16, 10, 6);
    box->setObjectName(QStringLiteral("serial_source"));
    auto* bc = static_cast<QVBoxLayout*>(box->layout());

    auto* top = new QHBoxLayout();
    top->setSpacing(kit.px(12));
    top->addWidget(kit.label(box, QStringLiteral("SERIAL NUMBERS"), 12, Weight::Bold, pal::MUTED));
    const bool csv = prog->uses_csv();
    const Segmented::Colors colors{pal::PANEL_2, pal::RED, pal::RED_DARK, pal::EDGE, pal::TEXT, pal::WHITE};
    auto* source = new Segmented({QStringLiteral("Generated"), QStringLiteral("From CSV list")},
                                 csv ? QStringLiteral("From CSV list") : QStringLiteral("Generated"), colors,
                                 kit.font(13, Weight::Bold), kit.px(30), kit.px(8), box);
    top->addWidget(source);
    top->addStretch(1);
    bc->addLayout(top);
    source->changed = [env, prog, box](const QString& v) {
        if (v == QLatin1String("Generated")) {
            prog->set_serial_source_random();
            // Asked of the program at the press. If it already has a list, choosing the list again
            // opens no file dialog.
            slog::info("%s serials: generated", prog->name());
        } else if (!prog->uses_csv()) {
            if (!load_list(box, env, *prog)) return;   // refused: the banner tells why
        }
        // Drawn again from what the program now keeps (a cancelled list leaves Generated).
        env.refresh();
    };

    // Generated serials need no file, column or status, so the box ends here. Everything below may
    // rely on the program having a list.
    if (!csv) {
        bc->addWidget(kit.label(box, QStringLiteral("Station makes them:  ") + env.ctx.db().prefix() +
                                         QStringLiteral(" + 9 random digits, never repeated."),
                                13, Weight::Normal, pal::MUTED));
        col->addWidget(box);
        return;
    }

    auto* row = new QHBoxLayout();
    row->setSpacing(kit.px(10));
    // The file name may be missing or not a string. The type is tested before the text is taken,
    // because get<std::string> throws on any other type; both cases, and an empty name, show as
    // "list".
    const json file = prog->serial_source().value("file", json());
    auto* name = new ElidedLabel(QStringLiteral("📄  ") +
                                     (file.is_string() && !file.get<std::string>().empty()
                                          ? QString::fromStdString(file.get<std::string>())
                                          : QStringLiteral("list")),
                                 box);
    name->setFont(kit.font(14, Weight::Bold));
    set_color(name, pal::TEXT);
    row->addWidget(name, 1);
    row->addWidget(kit.small_button(box, QStringLiteral("Load new list…"), [env, prog, box] {
        if (load_list(box, env, *prog)) env.refresh();
    }, 120, 30, pal::PANEL_2, pal::EDGE, 12));

    const QStringList columns = prog->csv_columns();
    auto* picker = new QComboBox(box);
    picker->setAccessibleName(QStringLiteral("Column"));
    picker->setFixedSize(kit.px(180), kit.px(30));
    picker->setFont(kit.font(12));
    picker->addItems(columns);
    // A stored column past the end shows the last entry: column 4 in a list of 3 gives index 2.
    // The status line names the stored column, so the two can differ. With no columns the index is
    // −1, which selects nothing.
    picker->setCurrentIndex(std::min<int>(prog->csv_column(), int(columns.size()) - 1));
    // Each arg fills the lowest number still open, so their order must match the numbering: two
    // colours for %1 and %2, then the 6 px for both places of %3, the edge colour for %4 and the
    // arrow's width for %5.
    picker->setStyleSheet(QStringLiteral("QComboBox { background: %1; color: %2; border: none; border-radius: %3px; "
                                         "padding: 0 %3px; } QComboBox::drop-down { background: %4; width: %5px; }"
                                         "QComboBox QAbstractItemView { background: %1; color: %2; }")
                              .arg(pal::PANEL_2.name(), pal::TEXT.name())
                              .arg(kit.px(6))
                              .arg(pal::EDGE.name())
                              .arg(kit.px(22)));
    row->addWidget(picker);
    auto* header = new QCheckBox(QStringLiteral("Header row"), box);
    header->setFont(kit.font(12));
    header->setAccessibleName(QStringLiteral("Header row"));
    header->setChecked(prog->csv_header());
    header->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(pal::TEXT.name()));
    row->addWidget(header);
    bc->addLayout(row);

    auto* preview = kit.label(box, QString(), 12, Weight::Normal, pal::MUTED);
    preview->setObjectName(QStringLiteral("column_preview"));
    // Shows up to five values of the chosen column, so that a wrong column or a header taken for a
    // serial is seen before any part is lased.
    const QStringList first = prog->csv_preview(prog->csv_column(), 5);
    preview->setText(first.isEmpty() ? QStringLiteral("This column holds no values.")
                                     : QStringLiteral("First values:  ") + first.join(QStringLiteral(",  ")) +
                                           QStringLiteral("  …"));
    bc->addWidget(preview);

    QColor color;
    auto* status = kit.label(box, status_text(env.ctx.db(), *prog, color), 13, Weight::Bold, color);
    status->setObjectName(QStringLiteral("source_status"));
    status->setWordWrap(true);
    bc->addWidget(status);

    // A column or header choice the list can't serve is refused where it was
    // made, and the column and the box go back to what the program keeps.
    auto choose = [env, prog, status, picker, header](int column, std::optional<bool> with_header) {
        auto as_kept = [&] {
            // Without the blockers, setting the controls back would send their change signals and
            // call choose again from within its own error handling.
            const QSignalBlocker a(picker), b(header);
            picker->setCurrentIndex(std::min<int>(prog->csv_column(), picker->count() - 1));
            header->setChecked(prog->csv_header());
        };
        try {
            prog->set_csv_column(column, with_header);
        } catch (const ValueError& e) {
            as_kept();
            status->setText(QStringLiteral("⚠  ") + e.message());
            set_color(status, pal::RED);
            return;
        } catch (...) {
            // Any other error restores the controls too, then goes on to the bg::guarded around
            // the call, since exceptions must not pass through Qt's signal code.
            as_kept();
            throw;
        }
        env.refresh();
    };
    // Connected only now, after the index and the tick were set above, so filling in the controls
    // doesn't count as a choice. A new column leaves the header row unstated, as nullopt.
    QObject::connect(picker, qOverload<int>(&QComboBox::currentIndexChanged), box, [choose](int i) {
        bg::guarded([&] { choose(i, std::nullopt); });
    });
    QObject::connect(header, &QCheckBox::toggled, box, [choose, prog](bool on) {
        // Ticking the header keeps the column: the stored one is passed along, or 0 when none is
        // stored.
        bg::guarded([&] { choose(prog->serial_source().value("column", 0), on); });
    });
    col->addWidget(box);
}
