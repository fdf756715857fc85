// The current program as the screens ask about it: its label and summary,
// the code type and size, whether parts are scanned, the serial pattern, and
// adding a program file to the programs folder.

#include "app/station.h"

#include "common/errors.h"
#include "common/log.h"
#include "config/config.h"

#include <QBoxLayout>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <filesystem>
#include <QLabel>

namespace {

QString text_of(const json& v, const QString& fallback)
{
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return fallback;
}

// Accepts a number stored as text, so " 5.5 " gives 5.5. Text that is not a number in full, such
// as "5,5" or "5 mm", gives the fallback.
double number_of(const json& v, double fallback)
{
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(v.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return d;
    }
    return fallback;
}

} // namespace

void Station::save_settings(const std::string& section, const json& fields)
{
    config::save(section, fields, QDir(base).filePath(QStringLiteral("config.json")));
}

QString Station::short_number(double v)
{
    // Six significant digits without trailing zeros: 20.0 reads "20" and 12.50 reads "12.5". From
    // a million up it switches to exponent form, 1e+06.
    return QString::number(v, 'g', 6);
}

void Station::_refresh_program()
{
    // Settings saved on the setup screens since the program was chosen
    // (adjustments, scan test, device, serial source) are picked up here.
    if (!program) return;
    // A copy, because the program it comes from is replaced in the next step and the log line
    // still needs the path.
    const QString path = program->path();
    try {
        // The new program is read completely before it is assigned. If reading throws, the old one
        // stays in use and the failure is just logged.
        program = Program(path);
    } catch (const std::exception& e) {
        slog::exception(e, "Could not reload program %s", path);
    }
}

bool Station::is_text() const
{
    // Exactly "text" in lower case counts. Anything else, including a missing setting, is treated
    // as a code that can be scanned.
    return text_of(config::get(cfg, "qr.type"), QStringLiteral("qr")) == QLatin1String("text");
}

double Station::code_size() const
{
    // Text and codes keep separate sizes, the letter height for one and the side length for the
    // other, so switching the type does not overwrite either. Both fall back to 5 mm.
    if (is_text()) return number_of(config::get(cfg, "qr.text_height_mm"), 5);
    return number_of(config::get(cfg, "qr.size_mm"), 5);
}

bool Station::scan_test_on() const
{
    // The order matters: text wins over everything, then the program's own switch, then the
    // general setting. If that setting is missing, scanning is on.
    if (is_text()) return false;   // there is nothing to scan
    if (program) return program->scan_test();
    const json* v = config::find(cfg, "verify.scan_test");
    return v ? config::truthy(*v) : true;
}

// Adds the scan switch, or a note in its place when the code type is Text. The note has no switch
// to return, so callers must be ready for a null pointer.
Switch* Station::_scan_switch(QWidget* parent, bool is_on, std::function<void(bool)> set_on)
{
    auto* col = qobject_cast<QBoxLayout*>(parent->layout());
    auto* block = new QWidget(parent);
    auto* b = new QVBoxLayout(block);
    b->setContentsMargins(px(24), px(14), 0, 0);
    b->setSpacing(px(4));
    // The block joins the parent's column only if the parent has a box layout. Without one it is
    // still a child of the parent but nothing positions it.
    if (col) col->addWidget(block, 0, Qt::AlignLeft);
    if (is_text()) {
        b->addWidget(label(block, QStringLiteral("Scan test: off while the code type is Text (nothing to scan)."), 13,
                           Weight::Normal, pal::MUTED));
        return nullptr;
    }
    Switch* sw = switch_button(block, QStringLiteral("Scan test after lasing"), is_on, 15, pal::TEXT, std::move(set_on));
    b->addWidget(sw);
    b->addWidget(label(block, QStringLiteral("Off = just lase, no scanning (the part is logged as LASED)."), 12,
                       Weight::Normal, pal::MUTED));
    return sw;
}

Pattern Station::serial_pattern() const
{
    // A missing list of boxes becomes an empty array and a missing length becomes 10, so
    // parse_format() gets a value for both.
    const json* boxes = config::find(cfg, "serial_format.boxes");
    const json* length = config::find(cfg, "serial_format.length");
    return parse_format(boxes ? *boxes : json::array(), length ? *length : json(10));
}

bool Station::uses_client_list() const
{
    // Quick Serialize has no client list, so without a program the answer is false.
    return program && program->uses_csv();
}

QString Station::program_label() const
{
    return program ? program->name() : QStringLiteral("Quick Serialize (built-in)");
}

QString Station::program_detail(bool extras) const
{
    return program_detail(program, extras);
}

QString Station::program_detail(const std::optional<Program>& p, bool extras) const
{
    if (p) return _saved_program_detail(*p, extras);
    // Quick Serialize is described from the settings: a size of 5 gives "5 × 5 mm code, centred on
    // the bed". This part does not look at extras, so the scan note appears on the confirm screen
    // too.
    const QString size = short_number(code_size());
    if (is_text())
        return QStringLiteral("Text ") + format_label(serial_pattern()) + QStringLiteral(", ") + size +
               QStringLiteral(" mm tall, centred on the bed");
    QString line = size + QStringLiteral(" × ") + size + QStringLiteral(" mm code, centred on the bed");
    // The note needs the setting to be present and off. A missing one means on, as in
    // scan_test_on().
    const json* scan = config::find(cfg, "verify.scan_test");
    if (scan && !config::truthy(*scan)) line += QStringLiteral("   ·   NO SCAN TEST");
    return line;
}

QString Station::_saved_program_detail(const Program& p, bool extras) const
{
    QStringList pieces;
    for (const LayerRecord& layer : p.layers()) {
        // Stops the line growing too long for the screen; a program with five layers shows the
        // first three.
        if (pieces.size() == 3) break;   // further layers are not shown
        QString piece = layer.name + QStringLiteral(": ") + short_number(p.value(layer.index, "passes").value_or(1)) +
                        QStringLiteral("×");
        if (const auto power = p.value(layer.index, "power"))
            piece += QStringLiteral(" ") + short_number(*power) + QStringLiteral("%");
        if (const auto freq = p.value(layer.index, "frequency"))
            piece += QStringLiteral(" ") + short_number(*freq) + QStringLiteral("kHz");
        pieces << piece;
    }
    QString line = pieces.join(QStringLiteral("   "));
    const QString sep = QStringLiteral("   ·   ");
    // The short form ends here, before the client list is read, so the confirm screen does not
    // touch the list or the register.
    if (!extras) {
        if (p.adjusted()) line += sep + QStringLiteral("ADJUSTED");
        return line;
    }
    if (!p.device().isEmpty()) line += sep + QStringLiteral("device ") + p.device();
    if (p.uses_csv()) {
        try {
            // With 100 values of which 30 are used, the line says "70 left". Reading the list can
            // throw, and then the note in the handler takes the place of the count.
            const QStringList values = p.csv_serials();
            const qint64 left = qint64(values.size()) - db->used_count(values);
            line += sep + QStringLiteral("CSV list: %1 left").arg(left);
        } catch (const std::exception&) {
            line += sep + QStringLiteral("CSV list unreadable");
        }
    }
    if (p.adjusted()) line += sep + QStringLiteral("ADJUSTED");
    if (!p.scan_test()) line += sep + QStringLiteral("NO SCAN TEST");
    return line;
}

std::optional<QString> Station::add_program()
{
    const QString picked = QFileDialog::getOpenFileName(this, QStringLiteral("Choose a LightBurn program"), QString(),
                                                        QStringLiteral("LightBurn project (*.lbrn2)"));
    // Also needed after a cancelled dialog, so it comes before the check for an empty path.
    take_front();
    if (picked.isEmpty()) return std::nullopt;
    return _add_program_file(picked);
}

// Copies the file and returns its new path. On failure it puts the error banner on the stage and
// returns nullopt, so a caller getting nullopt must not draw over it without thought: a cancelled
// dialog in add_program() gives the same value.
std::optional<QString> Station::_add_program_file(const QString& picked)
{
    const QString file_name = QFileInfo(picked).fileName();
    const QString dest = QDir(programs_dir).filePath(file_name);
    try {
        // Comes first, so a file that is not a project is refused before the programs folder is
        // touched.
        Program check(picked);   // proves it is a LightBurn project
        namespace fs = std::filesystem;
        const fs::path from = fs::path(picked.toStdWString());
        const fs::path to = fs::path(dest.toStdWString());
        std::error_code ec;
        // Picking a program that is already in the folder ends here. It compares the files and not
        // the path text, so another spelling of the same path is also caught.
        if (fs::exists(to) && fs::equivalent(from, to, ec))
            throw FileError(QStringLiteral("'%1' and '%2' are the same file").arg(picked, dest));
        // Copied beside the destination first, so a failed copy leaves the
        // program already there as it was; the file's times go with it.
        const fs::path part = fs::path((dest + QStringLiteral(".adding")).toStdWString());
        // The inner handler removes the part file and turns the error into a FileError; the outer
        // one shows it. Errors from the checks above go straight to the outer handler, as there is
        // no part file yet.
        try {
            fs::copy_file(from, part, fs::copy_options::overwrite_existing);
            fs::last_write_time(part, fs::last_write_time(from));
            // Replaces an existing program of the same name in one step, once the copy and its
            // times are complete.
            fs::rename(part, to);
        } catch (const fs::filesystem_error& e) {
            fs::remove(part, ec);
            throw FileError(QString::fromLocal8Bit(e.what()));
        }
    } catch (const std::exception& e) {
        error_banner(QStringLiteral("Could not add ") + file_name + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    slog::info("Program added: %s", dest);
    return dest;
}

Nudge& Station::_nudge_now()
{
    const QString now = program_label();
    // A nudge belongs to the program it was made for. When the label differs, the offsets go back
    // to 0 and the scale to 1. Reloading a program under the same name keeps them. The reference
    // lets callers change the stored nudge in place.
    if (nudge.program != now) nudge = Nudge{0.0, 0.0, 1.0, now};
    return nudge;
}
