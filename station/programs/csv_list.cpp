#include "programs/csv_list.h"

#include "common/errors.h"
#include "common/read_bytes.h"
#include "common/text.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <map>

namespace {

bool is_word(QChar c) { return c.isLetterOrNumber() || c == u'_'; }
bool is_quote(QChar c) { return c == u'"' || c == u'\''; }
bool is_line_end(QChar c) { return c == u'\n' || c == u'\r'; }
// A character that may separate cells when any character is allowed.
bool can_delimit(QChar c) { return !is_word(c) && !is_quote(c) && !is_line_end(c); }

// Preference among delimiters that qualify equally well.
const QString ANY_PREFERENCE = QStringLiteral(",\t;| :");

// Rank of a delimiter in the preference order; unlisted ones come after.
int preference_rank(QChar c, QStringView allowed)
{
    QStringView order = allowed.isEmpty() ? QStringView(ANY_PREFERENCE) : allowed;
    qsizetype i = order.indexOf(c);
    return i < 0 ? int(order.size()) : int(i);
}

bool is_allowed(QChar c, QStringView allowed)
{
    return allowed.isEmpty() ? can_delimit(c) : allowed.contains(c);
}

// The sample's lines without their line ends, empty ones left out.
std::vector<QStringView> sample_lines(QStringView sample)
{
    std::vector<QStringView> lines;
    for (QStringView line : sample.tokenize(u'\n')) {
        if (line.endsWith(u'\r')) line.chop(1);
        if (!line.isEmpty()) lines.push_back(line);
    }
    return lines;
}

struct QuoteGuess {
    QChar quote = u'"';
    std::optional<QChar> delimiter;
};

// Quoted cells next to a delimiter decide the quote character and, when the
// delimiter beside them is an allowed one, the delimiter.
std::optional<QuoteGuess> guess_from_quotes(QStringView s, QStringView allowed)
{
    const qsizetype n = s.size();
    int quote_votes[2] = {0, 0}; // double, single
    std::map<char16_t, int> delim_votes;
    for (qsizetype p = 0; p < n; ++p) {
        const QChar q = s[p];
        if (!is_quote(q)) continue;
        // What stands before the opening quote: a line start, a delimiter,
        // or a delimiter and one blank. Anything else is an apostrophe.
        bool line_start = false;
        std::optional<QChar> left;
        if (p == 0 || is_line_end(s[p - 1])) line_start = true;
        else if (s[p - 1] == u' ' && p >= 2 && can_delimit(s[p - 2]) && s[p - 2] != u' ') left = s[p - 2];
        else if (can_delimit(s[p - 1])) left = s[p - 1];
        else continue;
        // The closing quote is the first one, not doubled, followed by a
        // line end or a character that may delimit.
        qsizetype k = p + 1;
        bool closed = false, line_end = false;
        std::optional<QChar> right;
        while ((k = s.indexOf(q, k)) >= 0) {
            if (k + 1 < n && s[k + 1] == q) { k += 2; continue; }
            if (k + 1 == n || is_line_end(s[k + 1])) { closed = line_end = true; break; }
            if (can_delimit(s[k + 1])) { closed = true; right = s[k + 1]; break; }
            ++k;
        }
        if (!closed) continue; // an opening quote without its mate is just a character
        std::vector<QChar> beside;
        if (left && right) {
            beside.push_back(*left);
            if (*right != *left) beside.push_back(*right);
        } else if (left && line_end) {
            beside.push_back(*left);
        } else if (line_start && right) {
            beside.push_back(*right);
        }
        if (!beside.empty()) {
            ++quote_votes[q == u'"' ? 0 : 1];
            for (QChar d : beside)
                if (is_allowed(d, allowed)) ++delim_votes[d.unicode()];
        }
        p = k; // the closing quote's neighbour may open the next cell
    }
    if (quote_votes[0] == 0 && quote_votes[1] == 0) return std::nullopt;
    QuoteGuess g;
    g.quote = quote_votes[1] > quote_votes[0] ? QChar(u'\'') : QChar(u'"');
    int best = 0;
    for (auto [d, votes] : delim_votes) {
        QChar c(d);
        if (votes > best || (votes == best && g.delimiter && preference_rank(c, allowed) < preference_rank(*g.delimiter, allowed))) {
            best = votes;
            g.delimiter = c;
        }
    }
    return g;
}

// A delimiter qualifies when the same non-zero count of it is on at least
// 90 % of the lines; among those that qualify the preference order decides,
// then the one that holds its count on most lines, then the lower code.
std::optional<QChar> guess_from_counts(const std::vector<QStringView>& lines, QStringView allowed)
{
    if (lines.empty()) return std::nullopt;
    QString candidates = allowed.toString();
    if (candidates.isEmpty()) {
        for (QStringView line : lines)
            for (QChar c : line)
                if (can_delimit(c) && !candidates.contains(c)) candidates += c;
    }
    const qsizetype total = qsizetype(lines.size());
    struct Found { QChar c; qsizetype lines; };
    std::vector<Found> found;
    for (QChar c : candidates) {
        std::map<qsizetype, qsizetype> lines_per_count;
        for (QStringView line : lines) {
            qsizetype count = line.count(c);
            if (count > 0) ++lines_per_count[count];
        }
        qsizetype best = 0;
        for (auto [count, nlines] : lines_per_count) best = std::max(best, nlines);
        if (best > 0 && 10 * best >= 9 * total) found.push_back({c, best});
    }
    if (found.empty()) return std::nullopt;
    auto better = [&](const Found& a, const Found& b) {
        int ra = preference_rank(a.c, allowed), rb = preference_rank(b.c, allowed);
        if (ra != rb) return ra < rb;
        if (a.lines != b.lines) return a.lines > b.lines;
        return a.c.unicode() < b.c.unicode();
    };
    return std::min_element(found.begin(), found.end(), better)->c;
}

// Index of the first byte that is not part of valid UTF-8, or -1.
qsizetype first_bad_utf8(const QByteArray& data)
{
    const auto* b = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype n = data.size();
    qsizetype i = 0;
    while (i < n) {
        unsigned char c = b[i];
        if (c < 0x80) { ++i; continue; }
        int extra;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) extra = 1;
        else if (c == 0xE0) { extra = 2; lo = 0xA0; }
        else if (c == 0xED) { extra = 2; hi = 0x9F; }
        else if (c >= 0xE1 && c <= 0xEF) extra = 2;
        else if (c == 0xF0) { extra = 3; lo = 0x90; }
        else if (c == 0xF4) { extra = 3; hi = 0x8F; }
        else if (c >= 0xF1 && c <= 0xF3) extra = 3;
        else return i;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= n) return i;
            unsigned cc = b[i + k];
            unsigned min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
            if (cc < min || cc > max) return i;
        }
        i += extra + 1;
    }
    return -1;
}

} // namespace

bool is_serial_header(const QString& cell)
{
    static const QRegularExpression words(QStringLiteral("serial|number|code|^(?:sn|s/n|id)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    return words.match(cell).hasMatch();
}

std::optional<CsvDialect> sniff_dialect(QStringView sample, QStringView allowed)
{
    const auto lines = sample_lines(sample);
    CsvDialect d;
    std::optional<QChar> delimiter;
    if (auto q = guess_from_quotes(sample, allowed)) {
        d.quote = q->quote;
        delimiter = q->delimiter;
    }
    if (!delimiter) delimiter = guess_from_counts(lines, allowed);
    if (!delimiter) return std::nullopt;
    d.delimiter = *delimiter;
    if (!lines.empty()) {
        // Every delimiter of the first line followed by a blank: the blanks
        // are padding, not part of the cells. A first line without any
        // delimiter says nothing about padding, so it skips nothing.
        QStringView first = lines.front();
        const QChar pair[2] = {d.delimiter, QChar(u' ')};
        qsizetype all = first.count(d.delimiter);
        d.skip_blanks = all > 0 && all == first.count(QStringView(pair, 2));
    }
    return d;
}

void scan_csv(QStringView text, const CsvDialect& dialect, const CsvRowFn& f)
{
    const qsizetype n = text.size();
    const QChar delim = dialect.delimiter, quote = dialect.quote;
    CsvRowView row;
    // Cells that had quotes to undo live here while their row is handed out.
    std::vector<QString> unquoted;
    qsizetype i = 0;
    auto cell_end = [&](qsizetype from) {
        while (from < n && text[from] != delim && !is_line_end(text[from])) ++from;
        return from;
    };
    while (i < n) {
        row.clear();
        unquoted.clear();
        bool after_delimiter = false;
        for (;;) {
            if (after_delimiter && dialect.skip_blanks)
                while (i < n && text[i] == u' ') ++i;
            if (i < n && text[i] == quote) {
                // Quoted cell: everything up to the closing quote, a doubled
                // quote standing for one; anything after the closing quote up
                // to the delimiter is kept as it stands.
                ++i;
                qsizetype k = text.indexOf(quote, i);
                if (k >= 0 && (k + 1 == n || text[k + 1] == delim || is_line_end(text[k + 1]))) {
                    row.push_back(text.mid(i, k - i)); // the usual case: the text between the quotes
                    i = k + 1;
                } else {
                    QString buf;
                    for (;;) {
                        if (k < 0) { buf += text.mid(i); i = n; break; }
                        buf += text.mid(i, k - i);
                        if (k + 1 < n && text[k + 1] == quote) {
                            buf += quote;
                            i = k + 2;
                            k = text.indexOf(quote, i);
                            continue;
                        }
                        i = k + 1;
                        break;
                    }
                    qsizetype end = cell_end(i);
                    buf += text.mid(i, end - i);
                    i = end;
                    unquoted.push_back(std::move(buf));
                    row.push_back(unquoted.back()); // the string's data stays put when the vector grows
                }
            } else {
                qsizetype end = cell_end(i);
                row.push_back(text.mid(i, end - i));
                i = end;
            }
            if (i < n && text[i] == delim) {
                ++i;
                after_delimiter = true;
                continue;
            }
            if (i < n && text[i] == u'\r') ++i;
            if (i < n && text[i] == u'\n') ++i;
            break;
        }
        f(row);
    }
}

CsvRows parse_csv(QStringView text, const CsvDialect& dialect)
{
    CsvRows rows;
    scan_csv(text, dialect, [&](const CsvRowView& row) { rows.push_back(to_row(row)); });
    return rows;
}

QStringList to_row(const CsvRowView& cells)
{
    QStringList row;
    row.reserve(qsizetype(cells.size()));
    for (QStringView c : cells) row.append(c.toString());
    return row;
}

QString decode_utf8_text(const QByteArray& data, const QString& name)
{
    QByteArrayView bytes(data);
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.sliced(3);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        QByteArray rest = bytes.toByteArray();
        qsizetype at = first_bad_utf8(rest);
        if (at < 0) at = rest.size();
        qsizetype offset = at + (data.size() - bytes.size());
        QString what = at < rest.size()
                           ? QStringLiteral("byte 0x%1").arg(QString::number(uchar(rest[at]), 16).toUpper().rightJustified(2, u'0'))
                           : QStringLiteral("a character cut off at the end");
        throw FileError(QStringLiteral("%1 is not UTF-8 text: %2 at position %3 can't be decoded")
                            .arg(name, what).arg(offset));
    }
    return text;
}

void scan_csv_rows_numbered(QStringView text, const CsvNumberedRowFn& f)
{
    CsvDialect dialect = sniff_dialect(text.left(CSV_SAMPLE_CHARS)).value_or(CsvDialect{});
    qsizetype number = 0;
    scan_csv(text, dialect, [&](const CsvRowView& row) {
        ++number;
        for (QStringView c : row)
            if (!c.trimmed().isEmpty()) return f(row, number);
        // A row of empty or blank cells only holds nothing.
    });
}

void scan_csv_rows(QStringView text, const CsvRowFn& f)
{
    scan_csv_rows_numbered(text, [&](const CsvRowView& row, qsizetype) { f(row); });
}

QString list_value_problem(QStringView value)
{
    for (QChar c : value) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            return QStringLiteral("it holds a line break or another control character");
    }
    if (value.size() > LIST_VALUE_MAX_CHARS && text::code_points(value.toString()) > LIST_VALUE_MAX_CHARS)
        return QStringLiteral("it is longer than %1 characters").arg(LIST_VALUE_MAX_CHARS);
    return QString();
}

CsvRows csv_rows_from_text(QStringView text)
{
    CsvRows rows;
    scan_csv_rows(text, [&](const CsvRowView& row) { rows.push_back(to_row(row)); });
    return rows;
}

QString read_csv_text(const QString& path)
{
    return decode_utf8_text(read_bytes(path), QFileInfo(path).fileName());
}

CsvRows read_csv_rows(const QString& path)
{
    return csv_rows_from_text(read_csv_text(path));
}

bool reads_as_number(QStringView cell)
{
    QStringView s = cell.trimmed();
    qsizetype i = 0, n = s.size();
    if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
    qsizetype digits = 0;
    while (i < n && s[i] >= u'0' && s[i] <= u'9') { ++i; ++digits; }
    if (i < n && s[i] == u'.') {
        ++i;
        while (i < n && s[i] >= u'0' && s[i] <= u'9') { ++i; ++digits; }
    }
    if (digits == 0) return false;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
        qsizetype exp = 0;
        while (i < n && s[i] >= u'0' && s[i] <= u'9') { ++i; ++exp; }
        if (exp == 0) return false;
    }
    return i == n;
}

bool guess_header(const CsvRows& rows)
{
    if (rows.size() < 2) return false;
    for (const QString& cell : rows.front())
        if (is_serial_header(cell)) return true;

    // The vote works on the first 20 rows joined back into comma-separated
    // text and split again with a delimiter found in that text.
    QString text;
    const size_t take = std::min<size_t>(rows.size(), 20);
    for (size_t r = 0; r < take; ++r) {
        if (r) text += u'\n';
        text += rows[r].join(u',');
    }
    auto dialect = sniff_dialect(text, {});
    if (!dialect) return false;
    CsvRows table = parse_csv(text, *dialect);
    if (table.empty()) return false;
    const QStringList& header = table.front();
    const qsizetype columns = header.size();

    // Per column: unset, a number, a length, or dropped (the kind changed).
    enum class Kind { Unset, Number, Length, Dropped };
    struct Column { Kind kind = Kind::Unset; int length = 0; };
    std::vector<Column> kinds(static_cast<size_t>(columns));
    for (size_t r = 1; r < table.size(); ++r) {
        const QStringList& row = table[r];
        if (row.size() != columns) continue;
        for (qsizetype c = 0; c < columns; ++c) {
            Column& col = kinds[size_t(c)];
            if (col.kind == Kind::Dropped) continue;
            Column now;
            if (reads_as_number(row[c])) now.kind = Kind::Number;
            else { now.kind = Kind::Length; now.length = text::code_points(row[c]); }
            if (col.kind == Kind::Unset) col = now;
            else if (col.kind != now.kind || col.length != now.length) col.kind = Kind::Dropped;
        }
    }
    // A column that no row of the same width gave a kind to has no vote.
    int votes = 0;
    for (qsizetype c = 0; c < columns; ++c) {
        const Column& col = kinds[size_t(c)];
        if (col.kind == Kind::Length) votes += text::code_points(header[c]) != col.length ? 1 : -1;
        else if (col.kind == Kind::Number) votes += reads_as_number(header[c]) ? -1 : 1;
    }
    return votes > 0;
}
