/*
 * Builds a form of two days, a program and a folder, checks it when EXPORT is pressed, and hands
 * the writing of the CSV file to a background worker. start() turns the fields into a PartsQuery
 * and a path, then gives run_bg three functions: the work, the success end and the failure end.
 * The work does not touch a widget itself; its counts go through bg::post to progress(). The
 * export button doubles as shared state: start() disables it, both ends enable it again, and
 * progress() reads it to tell whether the export still runs.
 */
#include "app/screens/export.h"

#include "app/context.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/run_bg.h"
#include "programs/program.h"
#include "serials/parts_export.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStandardPaths>

namespace {

const QString ALL_PROGRAMS = QStringLiteral("All programs");

// Where exports go unless the admin picks a folder: Documents, else home.
QString default_folder()
{
    QString d = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Qt may name no Documents folder, or one that does not exist on disk; both cases fall back to
    // the home folder, so the field starts with a usable proposal.
    if (d.isEmpty() || !QFileInfo(d).isDir()) d = QDir::homePath();
    return QDir::toNativeSeparators(d);
}

} // namespace

ExportScreen::ExportScreen(const ScreenEnv& env) : Screen(env)
{
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    auto centre = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };
    auto caption = [&](const QString& text) { return kit().label(box, text, 15, Weight::Bold, pal::MUTED); };

    centre(kit().label(box, QStringLiteral("EXPORT PARTS"), 34, Weight::Bold, pal::AMBER));
    col->addSpacing(px(4));
    centre(kit().label(box, QStringLiteral("Every part reserved in the days chosen, as a CSV file for Excel or LibreOffice."),
                       15, Weight::Normal, pal::MUTED));
    col->addSpacing(px(20));

    const QString today = QDate::currentDate().toString(Qt::ISODate);
    from_ = kit().entry(box, 200, 48, 18, false, QStringLiteral("From (YYYY-MM-DD)"), true);
    to_ = kit().entry(box, 200, 48, 18, false, QStringLiteral("To (YYYY-MM-DD)"), true);
    // With both days set to today, pressing EXPORT at once asks for a range of one day, which
    // start() accepts because it refuses only a first day later than the last.
    from_->setText(today);
    to_->setText(today);
    auto* days = new QHBoxLayout();
    days->setSpacing(px(10));
    days->addStretch(1);
    days->addWidget(caption(QStringLiteral("FROM")));
    days->addWidget(from_);
    days->addSpacing(px(10));
    days->addWidget(caption(QStringLiteral("TO")));
    days->addWidget(to_);
    days->addStretch(1);
    col->addLayout(days);
    col->setAlignment(days, Qt::AlignHCenter);
    col->addSpacing(px(12));

    // The programs the folder holds; parts of a program since removed are
    // in "All programs".
    program_ = new QComboBox(box);
    program_->setAccessibleName(QStringLiteral("Program"));
    program_->setFont(kit().font(17));
    program_->setFixedSize(px(420), px(46));
    // Dressed as the entries are.
    program_->setStyleSheet(QStringLiteral("QComboBox { background: %1; color: %2; border: %3px solid %4; "
                                           "border-radius: %5px; padding: 0 %6px; } "
                                           "QComboBox QAbstractItemView { background: %1; color: %2; "
                                           "selection-background-color: %7; }")
                                .arg(pal::BG.name(), pal::TEXT.name())
                                .arg(std::max(1, px(2)))
                                .arg(pal::EDGE.name())
                                .arg(px(8))
                                .arg(px(10))
                                .arg(pal::RED_DARK.name()));
    program_->addItem(ALL_PROGRAMS);
    program_->addItem(QStringLiteral("Quick Serialize"));
    // completeBaseName() drops the folder and the last suffix alone, so a file "plate.v2.x" is
    // listed as "plate.v2". That text is what start() puts into the query as the program.
    for (const QString& path : list_programs(ctx().paths().programs)) program_->addItem(QFileInfo(path).completeBaseName());
    auto* prog = new QHBoxLayout();
    prog->setSpacing(px(10));
    prog->addStretch(1);
    prog->addWidget(caption(QStringLiteral("PROGRAM")));
    prog->addWidget(program_);
    prog->addStretch(1);
    col->addLayout(prog);
    col->setAlignment(prog, Qt::AlignHCenter);
    col->addSpacing(px(12));

    folder_ = kit().entry(box, 520, 46, 15, false, QStringLiteral("Save in folder"));
    folder_->setText(default_folder());
    auto* where = new QHBoxLayout();
    where->setSpacing(px(10));
    where->addStretch(1);
    where->addWidget(caption(QStringLiteral("SAVE IN")));
    where->addWidget(folder_);
    where->addWidget(kit().small_button(box, QStringLiteral("Choose…"), [this] { choose_folder(); }, 110, 46));
    where->addStretch(1);
    col->addLayout(where);
    col->setAlignment(where, Qt::AlignHCenter);

    col->addSpacing(px(16));
    line_ = kit().label(box, QString(), 16, Weight::Normal, pal::MUTED);
    line_->setObjectName(QStringLiteral("export_line"));
    line_->setAlignment(Qt::AlignCenter);
    // The line starts out empty; one text line of height is reserved so that the buttons below do
    // not jump when the first message appears.
    line_->setMinimumHeight(QFontMetrics(line_->font()).height());
    col->addWidget(line_);
    col->addSpacing(px(16));

    export_ = kit().big_button(box, QStringLiteral("EXPORT"), [this] { start(); }, pal::GREEN, pal::GREEN_DARK, 220, 60, 20);
    kit().centred_row(col, 12,
                      {export_, kit().ghost_button(box, QStringLiteral("BACK"), [this] { nav().show_admin(); }, 160, 60)});
}

void ExportScreen::choose_folder()
{
    const QString picked =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Save the export in"), folder_->text().trimmed());
    // Called before the result is looked at, so it happens after a cancelled dialog too.
    // Cancelling returns an empty string and leaves the folder field as it was.
    nav().take_front();
    if (!picked.isEmpty()) folder_->setText(QDir::toNativeSeparators(picked));
}

void ExportScreen::say(const QString& text, const QColor& color)
{
    line_->setText(text);
    // Works on a copy of the label's palette and sets it back, so the text colour changes while
    // the other colours stay.
    QPalette p = line_->palette();
    p.setColor(QPalette::WindowText, color);
    line_->setPalette(p);
}

void ExportScreen::start()
{
    // The right to export is asked again at the press, since the screen may have been open for a
    // while; without it no field is read and no job starts.
    if (!ctx().is_admin()) {
        nav().show_home();
        return;
    }
    PartsQuery q;
    q.from = from_->text().trimmed();
    q.to = to_->text().trimmed();
    const QDate from = QDate::fromString(q.from, Qt::ISODate), to = QDate::fromString(q.to, Qt::ISODate);
    // Qt's ISO parsing can accept a date followed by more text, such as 2024-05-01T10:00. The
    // query and the log carry the typed text and not the parsed QDate, so the length must be
    // exactly 10 to keep such a tail out.
    if (!from.isValid() || !to.isValid() || q.from.size() != 10 || q.to.size() != 10) {
        say(QStringLiteral("Write the days as YYYY-MM-DD, e.g. %1").arg(QDate::currentDate().toString(Qt::ISODate)),
            pal::RED);
        return;
    }
    if (from > to) {
        say(QStringLiteral("The first day comes after the last one."), pal::RED);
        return;
    }
    // An unset program stands for all of them; the log line below fills in the same wording for
    // that case.
    if (program_->currentText() != ALL_PROGRAMS) q.program = program_->currentText();
    const QString folder = QDir::fromNativeSeparators(folder_->text().trimmed());
    // Tested before the worker starts, so a mistyped folder is reported at once beside the form,
    // in the spelling the admin typed.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        say(QStringLiteral("There is no folder %1").arg(folder_->text().trimmed()), pal::RED);
        return;
    }
    const QString path = QDir(folder).filePath(export_file_name(q));

    // The worker reads over a connection of its own, opened there (a
    // server may take a while to answer).
    const ReaderMaker make_reader = ctx().db().reader();
    // Disabled before the job is handed over: this blocks a second press, and progress() would
    // drop its counts if the button were still enabled.
    export_->setEnabled(false);
    say(QStringLiteral("Exporting…"), pal::MUTED);
    slog::info("Export of parts %s to %s (%s) to %s started", q.from, q.to, q.program.value_or(ALL_PROGRAMS), path);
    // The pointer becomes null when the screen is deleted, and left() covers a screen that still
    // exists but is no longer shown. The callbacks hold this pointer instead of a bare "this"
    // because the job can outlast the screen.
    QPointer<ExportScreen> self(this);
    auto alive = [self] { return self && !self->left(); };
    bg::run_bg(
        [make_reader, q, path, self, alive]() -> std::int64_t {
            // The reader is local to the work, so it is given up when the export returns or
            // throws.
            const auto reader = make_reader();
            return export_parts_csv(*reader, q, path, [self, alive](std::int64_t written, std::int64_t expected) {
                // Whether the screen is still there is asked inside the posted call, when it runs,
                // because the screen may go between the posting and the running.
                bg::post([self, alive, written, expected] {
                    if (alive()) self->progress(written, expected);
                });
            });
        },
        [self, alive, path](std::int64_t written) {
            // Logged ahead of the test for the screen, so a finished export leaves its trace even
            // after the admin has gone elsewhere.
            slog::info("Exported %s parts to %s", written, path);
            if (!alive()) return;
            self->export_->setEnabled(true);
            self->say(QStringLiteral("✓  %1 parts written to %2").arg(written).arg(QDir::toNativeSeparators(path)),
                      pal::GREEN);
        },
        [self, alive](std::exception_ptr e) {
            if (!alive()) return;
            self->export_->setEnabled(true);
            self->say(QStringLiteral("Export failed: ") + error_message(e), pal::RED);
        });
}

void ExportScreen::progress(std::int64_t written, std::int64_t expected)
{
    // A posted count can run after the success or failure end has enabled the button; shown then,
    // it would overwrite the final message with "Exporting…".
    if (export_->isEnabled()) return;   // the end came first
    // The expected count can be overtaken while rows are written: 103 written of 100 expected
    // reads "103 of 103", not "103 of 100".
    say(QStringLiteral("Exporting…  %1 of %2 parts").arg(written).arg(std::max(written, expected)), pal::MUTED);
}
