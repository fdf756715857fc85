/*
 * Answers the screens' questions about the current program from the context's session and
 * settings, and copies new program files into the programs folder. When the session holds no
 * program, the built-in Quick Serialize is described from the settings instead. Summaries turn an
 * unreadable client list into a note in the text, while adding a file reports failure by throwing.
 * Nothing is cached here, so each answer reflects the context at the time of the call.
 */
#include "app/program_info.h"

#include "app/context.h"
#include "app/kit.h"
#include "common/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <filesystem>

namespace {

// Builds a line such as "Mark: 2× 40% 30kHz" for each of the first three layers. A missing pass
// count reads as 1; a missing power or frequency is left out.
QString saved_program_detail(StationContext& ctx, const Program& p, bool extras)
{
    QStringList pieces;
    for (const LayerRecord& layer : p.layers()) {
        if (pieces.size() == 3) break;   // further layers are not shown
        QString piece = layer.name + QStringLiteral(": ") +
                        Kit::short_number(p.value(layer.index, "passes").value_or(1)) + QStringLiteral("×");
        if (const auto power = p.value(layer.index, "power"))
            piece += QStringLiteral(" ") + Kit::short_number(*power) + QStringLiteral("%");
        if (const auto freq = p.value(layer.index, "frequency"))
            piece += QStringLiteral(" ") + Kit::short_number(*freq) + QStringLiteral("kHz");
        pieces << piece;
    }
    QString line = pieces.join(QStringLiteral("   "));
    const QString sep = QStringLiteral("   ·   ");
    if (!extras) {
        if (p.adjusted()) line += sep + QStringLiteral("ADJUSTED");
        return line;
    }
    if (!p.device().isEmpty()) line += sep + QStringLiteral("device ") + p.device();
    if (p.uses_csv()) {
        try {
            const ClientListPtr list = p.csv_list();
            // A list of 100 serials with 30 used shows "70 left". The size is made signed before
            // subtracting. If the list cannot be read, just this piece of the line changes and the
            // rest is still shown.
            const qint64 left = qint64(list->serials().size()) - list_use(ctx.db(), *list).used;
            line += sep + QStringLiteral("CSV list: %1 left").arg(left);
        } catch (const std::exception&) {
            line += sep + QStringLiteral("CSV list unreadable");
        }
    }
    if (p.adjusted()) line += sep + QStringLiteral("ADJUSTED");
    if (!p.scan_test()) line += sep + QStringLiteral("NO SCAN TEST");
    return line;
}

} // namespace

QString program_label(const StationContext& ctx)
{
    const auto& p = ctx.session().program();
    return p ? p->name() : QStringLiteral("Quick Serialize (built-in)");
}

QString program_detail(StationContext& ctx, const std::optional<Program>& p, bool extras)
{
    if (p) return saved_program_detail(ctx, *p, extras);
    const Settings& s = ctx.settings();
    const QString size = Kit::short_number(s.code_size());
    if (s.is_text())
        return QStringLiteral("Text ") + format_label(s.serial_pattern()) + QStringLiteral(", ") + size +
               QStringLiteral(" mm tall, centred on the bed");
    QString line = size + QStringLiteral(" × ") + size + QStringLiteral(" mm code, centred on the bed");
    if (!s.scan_test()) line += QStringLiteral("   ·   NO SCAN TEST");
    return line;
}

bool scan_test_on(const StationContext& ctx)
{
    // Checked before the program, so a text code turns scanning off even when the program's own
    // switch is on.
    if (ctx.settings().is_text()) return false;   // there is nothing to scan
    if (const auto& p = ctx.session().program()) return p->scan_test();
    return ctx.settings().scan_test();
}

SerialDB::ListUse list_use(SerialDB& db, const ClientList& list)
{
    // The lookup holds the list by reference, so it must not be used after the list is gone.
    return db.list_use(list.serials(), [&list](const QString& v) { return list.index_of(v); });
}

bool uses_client_list(const StationContext& ctx)
{
    const auto& p = ctx.session().program();
    return p && p->uses_csv();
}

QString add_program_file(const QString& picked, const QString& programs_dir)
{
    const QString dest = QDir(programs_dir).filePath(QFileInfo(picked).fileName());
    // Throws before anything is copied, so a file that fails here leaves the folder untouched.
    Program check(picked);   // proves it is a LightBurn project
    namespace fs = std::filesystem;
    const fs::path from = fs::path(picked.toStdWString());
    const fs::path to = fs::path(dest.toStdWString());
    std::error_code ec;
    // Compares the files themselves, so two spellings of one path are caught. If the comparison
    // fails, ec takes the error and the copy goes on.
    if (fs::exists(to) && fs::equivalent(from, to, ec))
        throw FileError(QStringLiteral("'%1' and '%2' are the same file").arg(picked, dest));
    // Copied beside the destination first, so a failed copy leaves the
    // program already there as it was; the file's times go with it.
    const fs::path part = fs::path((dest + QStringLiteral(".adding")).toStdWString());
    try {
        fs::copy_file(from, part, fs::copy_options::overwrite_existing);
        fs::last_write_time(part, fs::last_write_time(from));
        // The part file is in the destination folder, so this is a rename within one folder, and
        // it replaces a program of the same name.
        fs::rename(part, to);
    } catch (const fs::filesystem_error& e) {
        // The form with ec does not throw, so a failed clean-up cannot hide the error that is
        // reported next.
        fs::remove(part, ec);
        throw FileError(QString::fromLocal8Bit(e.what()));
    }
    return dest;
}
