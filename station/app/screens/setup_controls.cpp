/*
 * Supplies the parts the setup screen is put together from: styling helpers, file picking, the
 * code type controls and the LightBurn location. Both groups of controls add themselves to a
 * column the caller passes in and save a change at once. A new code type or location then goes
 * through the env callbacks, so the controls are built again from what is stored. Errors from
 * setting the location arrive as a ValueError, whose text is shown below the button.
 */
#include "app/screens/setup_controls.h"

#include "app/context.h"
#include "app/screen.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/run_bg.h"
#include "lightburn/lightburn.h"
#include "qr_job/codes.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>

namespace setup_ui {

namespace {

#if defined(Q_OS_MACOS)
// Plain constants let the code below choose with ordinary conditions, so the branches for other
// systems are still compiled.
constexpr bool MAC = true;
#else
constexpr bool MAC = false;
#endif
#if defined(Q_OS_WIN)
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

// One picker for the whole process, empty until set_picker fills it. It is returned by reference
// so that the caller can replace it.
Picker& picker()
{
    static Picker p;
    return p;
}

Segmented* selector(QWidget* parent, Kit& kit, const QStringList& values, const QString& value, double size,
                    int height)
{
    const Segmented::Colors colors{pal::PANEL_2, pal::RED, pal::RED_DARK, pal::EDGE, pal::TEXT, pal::WHITE};
    return new Segmented(values, value, colors, kit.font(size, Weight::Bold), kit.px(height), kit.px(8), parent);
}

// The last part of a path, trailing slashes and backslashes removed.
QString last_part(QString path)
{
    while (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))) path.chop(1);
    // Both separators count on each system. In "C:\LB\LightBurn.exe" the cut is at 5, which leaves
    // "LightBurn.exe". With no separator both searches give -1 and mid(0) keeps the whole text; a
    // path of slashes alone ends up empty.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

} // namespace

// Changes the text colour alone and keeps the rest of the label's palette.
void set_color(QLabel* l, const QColor& c)
{
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
}

// Takes unscaled sizes and applies kit.px itself, so callers must not scale them first.
QWidget* box(QWidget* parent, Kit& kit, const QColor& fill, int radius, int margin_lr, int margin_tb, int spacing)
{
    auto* b = new RoundPanel(parent, fill, kit.px(radius));
    auto* col = new QVBoxLayout(b);
    col->setContentsMargins(kit.px(margin_lr), kit.px(margin_tb), kit.px(margin_lr), kit.px(margin_tb));
    col->setSpacing(kit.px(spacing));
    return b;
}

QScrollArea* scroll_area(QWidget* parent, QWidget* content, Kit& kit)
{
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // The content follows the area's width. With the horizontal bar switched off, content that
    // cannot shrink that far is cut at the side.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The first rule reaches through the viewport to the content, so the colour of the panel
    // behind shows.
    area->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                                       "QScrollBar:vertical { background: transparent; width: %1px; margin: 0; }"
                                       "QScrollBar::handle:vertical { background: %2; border-radius: %3px; "
                                       "min-height: %4px; }"
                                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                            .arg(kit.px(8))
                            .arg(pal::EDGE.name())
                            .arg(kit.px(4))
                            .arg(kit.px(30)));
    // From here on the area owns the content and deletes it with itself.
    area->setWidget(content);
    return area;
}

// An empty picker brings the file dialogs back.
void set_picker(Picker p)
{
    picker() = std::move(p);
}

// A picker that is set answers in place of the dialog and sees the request but not the parent.
// Cancelling a dialog gives an empty string, which callers have to check for.
QString pick(QWidget* parent, const PickRequest& r)
{
    if (picker()) return picker()(r);
    if (r.folder) return QFileDialog::getExistingDirectory(parent, r.title, r.start_dir);
    return QFileDialog::getOpenFileName(parent, r.title, r.start_dir, r.filter);
}

// Adds the type selector and then what belongs to the stored type: the format line and its button
// for text, a note for Data Matrix, the error correction for the others. The type is read once
// here, so a change shows after the next build.
void code_type_controls(QWidget* parent, QVBoxLayout* col, const SetupEnv& env)
{
    Kit& kit = env.kit;
    Settings& settings = env.ctx.settings();
    col->addSpacing(kit.px(16));
    col->addWidget(kit.label(parent, QStringLiteral("CODE TYPE"), 13, Weight::Bold, pal::MUTED));
    col->addSpacing(kit.px(4));

    QStringList labels;
    for (const auto& [key, label] : qr_job::CODE_TYPES) labels << label;
    const QString type = settings.code_type();
    auto* types = selector(parent, kit, labels, qr_job::code_type_label(type), 13, 34);
    types->setObjectName(QStringLiteral("code_type"));
    // Four labels in the column's width: each segment as wide as its text.
    for (FlatButton* b : types->buttons())
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + kit.px(12));
    col->addWidget(types);
    // A failed save turns the selector back (Segmented), so it shows what is saved.
    types->changed = [env](const QString& label) {
        // The selector hands over a label while the settings store a key, so the label is looked
        // up again; one that matches nothing would be saved as "qr".
        QString key = QStringLiteral("qr");
        for (const auto& [k, l] : qr_job::CODE_TYPES)
            if (l == label) key = k;
        // Saved before anything else: when this throws, neither the log line nor the change of
        // page happens.
        env.ctx.settings().save("qr", {{"type", key.toStdString()}});
        slog::info("Code type: %s", key);
        // Text leads straight to the format page. Opening it builds the screen anew as well, so no
        // refresh is needed.
        if (key == QLatin1String("text"))
            env.open_format();
        else
            env.refresh();
    };

    if (type == QLatin1String("text")) {
        col->addSpacing(kit.px(8));
        QString label;
        // A serial pattern that cannot be described puts its error text in the line instead of
        // stopping the screen from being built.
        try {
            label = format_label(settings.serial_pattern());
        } catch (const std::exception& e) {
            label = QString::fromUtf8(e.what());
        }
        auto* line = kit.label(parent, QStringLiteral("Serial format:  ") + label, 14, Weight::Bold, pal::TEXT,
                               Family::Mono);
        line->setObjectName(QStringLiteral("format_line"));
        col->addWidget(line);
        col->addSpacing(kit.px(6));
        col->addWidget(kit.small_button(parent, QStringLiteral("SERIAL FORMAT…"), [env] { env.open_format(); }, 200, 36,
                                        pal::RED, pal::RED_DARK, 13, pal::WHITE));
        return;
    }
    if (type == QLatin1String("datamatrix")) {
        col->addSpacing(kit.px(6));
        col->addWidget(kit.label(parent, QStringLiteral("Data Matrix has built-in error correction."), 12,
                                 Weight::Normal, pal::MUTED));
        return;
    }
    col->addSpacing(kit.px(10));
    col->addWidget(kit.label(parent, QStringLiteral("ERROR CORRECTION  (H = toughest)"), 11, Weight::Bold, pal::MUTED));
    col->addSpacing(kit.px(4));
    const QStringList levels = type == QLatin1String("micro") ? qr_job::MICRO_ECC : qr_job::ECC_LEVELS;
    // A local copy: replacing it below changes what the selector shows, while the stored level
    // stays until another is tapped.
    QString level = settings.error_correction();
    if (!levels.contains(level)) level = levels.last();   // a stored H shows as Q under Micro QR
    auto* ecc = selector(parent, kit, levels, level, 13, 34);
    ecc->setObjectName(QStringLiteral("error_correction"));
    col->addWidget(ecc);
    // Nothing else in these controls depends on the level, so no refresh follows.
    ecc->changed = [env](const QString& lvl) {
        env.ctx.settings().save("qr", {{"error_correction", lvl.toStdString()}});
        slog::info("Error correction: %s", lvl);
    };
}

// Gives the path to use, or nothing when the pick is not a program by that system's rules. The
// system is an argument and not read from MAC or WINDOWS, so one system's rules can be run on
// another.
std::optional<QString> lightburn_program(const QString& picked, System system)
{
    if (system == System::Mac) {
        // An app is a folder; a folder dialog may hand it over as ".../LightBurn.app/".
        QString app = picked;
        while (app.size() > 1 && app.endsWith(QLatin1Char('/'))) app.chop(1);
        const QFileInfo f(app);
        if (f.isDir() && f.fileName().endsWith(QLatin1String(".app"), Qt::CaseInsensitive)) return app;
        return std::nullopt;
    }
    const QFileInfo f(picked);
    // Windows asks for the exe suffix as well, in upper or lower case, so "LIGHTBURN.EXE" passes.
    const bool ok = f.isFile() && f.isExecutable() &&
                    (system != System::Windows || f.suffix().compare(QLatin1String("exe"), Qt::CaseInsensitive) == 0);
    return ok ? std::optional<QString>(picked) : std::nullopt;
}

// Both checks throw before anything is changed, so a refused pick leaves the location as it was.
void set_lightburn_location(StationContext& ctx, const QString& picked)
{
    // The station starts whatever program this names: only the admin may.
    if (!ctx.is_admin()) {
        slog::warning("LightBurn location not changed: %s is not the admin", ctx.session().operator_name());
        throw ValueError(QCoreApplication::translate("setup", "Only the admin can change where LightBurn is."));
    }
    const System system = MAC ? System::Mac : WINDOWS ? System::Windows : System::Other;
    const std::optional<QString> program = lightburn_program(picked, system);
    // For a pick of "/" last_part is empty, and the message names the whole pick instead.
    if (!program)
        throw ValueError(QStringLiteral("%1 is not a program. Pick %2.")
                             .arg(last_part(picked).isEmpty() ? picked : last_part(picked),
                                  system == System::Mac ? QStringLiteral("LightBurn.app")
                                                        : QStringLiteral("LightBurn.exe")));
    // Both steps are needed: this one changes the object in use, the next one the stored setting.
    ctx.lightburn().set_exe_path(*program);
    ctx.settings().save("lightburn", {{"exe_path", program->toStdString()}});
    slog::info("LightBurn location set to %s", *program);
}

void lightburn_location(QWidget* parent, QVBoxLayout* col, const SetupEnv& env)
{
    Kit& kit = env.kit;
    col->addSpacing(kit.px(16));
    col->addWidget(kit.label(parent, QStringLiteral("LIGHTBURN"), 13, Weight::Bold, pal::MUTED));
    col->addSpacing(kit.px(2));
    auto* row = new QHBoxLayout();
    row->setSpacing(kit.px(8));
    const QString exe = env.ctx.lightburn().exe_path();
    // A stored path whose file has gone counts as not found. Just its existence is looked at, not
    // whether it is a program.
    const bool found = !exe.isEmpty() && QFileInfo::exists(exe);
    auto* where = new ElidedLabel(found ? QStringLiteral("✓ ") + last_part(exe) : QStringLiteral("⚠ not found"), parent);
    where->setFont(kit.font(13, Weight::Bold));
    set_color(where, found ? pal::GREEN : pal::AMBER);
    where->setObjectName(QStringLiteral("lightburn_where"));
    where->setToolTip(QDir::toNativeSeparators(exe));
    row->addWidget(where, 1);
    // Starts empty and hidden; the handler of Find… fills and shows it when a pick is refused.
    auto* note = kit.label(parent, QString(), 12, Weight::Normal, pal::RED);
    note->setWordWrap(true);
    note->setObjectName(QStringLiteral("lightburn_message"));
    note->hide();
    // Decides what is drawn. set_lightburn_location checks again when a pick is made, so the rule
    // does not hang on the missing button.
    if (!env.ctx.is_admin()) {
        // Operators see where it is; changing it is the admin's.
        row->addStretch(0);
        col->addLayout(row);
        auto* path = new ElidedLabel(QDir::toNativeSeparators(exe), parent);
        path->setFont(kit.font(11));
        set_color(path, pal::MUTED);
        path->setObjectName(QStringLiteral("lightburn_path"));
        col->addWidget(path);
        auto* only = kit.label(parent, QCoreApplication::translate("setup", "Only the admin can change it."), 11,
                               Weight::Normal, pal::MUTED);
        only->setObjectName(QStringLiteral("lightburn_admin_only"));
        col->addWidget(only);
        return;
    }
    row->addWidget(kit.small_button(parent, QStringLiteral("Find…"), [env, parent, note] {
        const bool mac = MAC;
        const QString picked =
            mac ? pick(parent, {QStringLiteral("Choose LightBurn.app"), QStringLiteral("/Applications"), {}, true})
                : pick(parent, {QStringLiteral("Choose LightBurn.exe"), QString(),
                                QStringLiteral("LightBurn (LightBurn.exe);;Programs (*.exe)"), false});
        // Runs after a cancelled dialog too, as it comes before the check for an empty pick.
        env.nav.take_front();
        if (picked.isEmpty()) return;
        try {
            set_lightburn_location(env.ctx, picked);
        } catch (const ValueError& e) {
            // The screen is not refreshed after a refusal, because building it anew would take
            // this message away.
            note->setText(e.message());
            note->show();
            return;
        }
        // Builds the controls again with the new location. The label and note of this build are
        // replaced by it, so it comes last.
        env.refresh();
    }, 70, 28, pal::PANEL_2, pal::EDGE, 12));
    row->addStretch(0);
    col->addLayout(row);
    col->addWidget(note);
}

} // namespace setup_ui
