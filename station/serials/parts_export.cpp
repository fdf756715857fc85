#include "serials/parts_export.h"

#include "common/errors.h"

#include <QSaveFile>

namespace {

// UTF-16 to UTF-8 straight into the line (a lone surrogate becomes U+FFFD):
// an export writes millions of cells, and a temporary per cell would cost
// more than the rest of the work. Room for the worst case is made once, the
// bytes written through a pointer, and the line cut back to what was written.
void append_utf8(QByteArray& out, QStringView text, bool double_quotes)
{
    const qsizetype n = text.size();
    const qsizetype start = out.size();
    out.resize(start + n * 3);   // 3 bytes a UTF-16 unit at most (a pair: 4 for 2); a doubled quote: 2
    char* p = out.data() + start;
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text[i].unicode();
        if (c < 0x80) {
            *p++ = char(c);
            if (double_quotes && c == u'"') *p++ = '"';
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(char16_t(c), text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            *p++ = char(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *p++ = char(0xE0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
        } else {
            *p++ = char(0xF0 | (c >> 18));
            *p++ = char(0x80 | ((c >> 12) & 0x3F));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
        }
        *p++ = char(0x80 | (c & 0x3F));
    }
    out.resize(p - out.constData());
}

// A spreadsheet reads a cell starting with one of these as a formula (or,
// for tab and CR, strips them and may then read one).
bool formula_start(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'=' || u == u'+' || u == u'-' || u == u'@' || u == u'\t' || u == u'\r';
}

void append_cell(QByteArray& out, const std::optional<QString>& cell)
{
    if (cell) append_csv_cell(out, *cell);
}

} // namespace

void append_csv_cell(QByteArray& out, QStringView cell)
{
    const bool guard = !cell.isEmpty() && formula_start(cell[0]);
    bool quote = guard;
    for (QChar c : cell) {
        const char16_t u = c.unicode();
        if (u == u',' || u == u'"' || u == u'\n' || u == u'\r') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        append_utf8(out, cell, false);
        return;
    }
    out.append('"');
    if (guard) out.append('\'');
    append_utf8(out, cell, true);
    out.append('"');
}

std::int64_t export_parts_csv(PartsReader& reader, const PartsQuery& query, const QString& path,
                              const ExportProgress& progress)
{
    const std::int64_t expected = reader.count(query);
    if (progress) progress(0, expected);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    auto put = [&](const QByteArray& bytes) {
        if (file.write(bytes) != bytes.size())
            throw FileError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    };

    QByteArray out;
    out.reserve(1 << 20);
    out.append("\xEF\xBB\xBF");
    out.append(PARTS_CSV_HEADER);
    std::int64_t written = 0;
    std::int64_t after = 0;
    for (;;) {
        const std::vector<PartRow> rows = reader.batch(query, after, EXPORT_BATCH);
        for (const PartRow& r : rows) {
            append_csv_cell(out, r.serial);
            out.append(',');
            append_csv_cell(out, r.status);
            out.append(',');
            append_csv_cell(out, r.created_at);
            out.append(',');
            append_cell(out, r.lased_at);
            out.append(',');
            append_cell(out, r.verified_at);
            out.append(',');
            append_cell(out, r.scanned);
            out.append(',');
            append_cell(out, r.operator_);
            out.append(',');
            append_cell(out, r.program);
            out.append("\r\n");
            if (out.size() >= (1 << 20) - 4096) {
                put(out);
                out.resize(0);   // keeps its room
            }
        }
        written += std::int64_t(rows.size());
        if (rows.empty() || int(rows.size()) < EXPORT_BATCH) break;
        after = rows.back().id;
        if (progress) progress(written, expected);
    }
    put(out);
    // Nothing is left at path unless the whole file is there.
    if (!file.commit()) throw FileError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    if (progress) progress(written, expected);
    return written;
}

QString export_file_name(const PartsQuery& query)
{
    QString name = QStringLiteral("parts_") + query.from + QLatin1Char('_') + query.to;
    if (query.program) name += QLatin1Char('_') + *query.program;
    for (QChar& c : name)
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c)) c = QLatin1Char('_');
    return name + QStringLiteral(".csv");
}
