// Client lists: the bytes of a list file through decoding, dialect sniffing,
// splitting, the header guess and the value checks, and through a program
// choosing it as its list (the copy, the column guess, the serials).
// Invariants: the streaming scan and the whole-text parse give the same
// rows; row numbers rise; a value the checks let through holds no control
// character and is at most LIST_VALUE_MAX_CHARS characters long (a
// surrogate pair counting as one); a list a program took hands out only such
// values, each once.

#include "common/errors.h"
#include "common/text.h"
#include "fuzz_support.h"
#include "programs/csv_list.h"
#include "programs/program.h"

#include <QSet>

namespace {

const QByteArray PROGRAM = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<LightBurnProject AppVersion=\"1.7.00\" FormatVersion=\"1\">\n"
                           "  <Shape Type=\"Text\" CutIndex=\"0\" Str=\"{SERIAL}\" H=\"3\">\n"
                           "    <XForm>1 0 0 1 50 50</XForm>\n"
                           "  </Shape>\n"
                           "</LightBurnProject>";

bool control(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

void check_value(const QString& v)
{
    fuzz::check(text::code_points(v) <= LIST_VALUE_MAX_CHARS, "a list value longer than the limit passed");
    for (QChar c : v) fuzz::check(!control(c), "a list value with a control character passed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray raw = fuzz::bytes(data, size);
    QString text;
    try {
        text = decode_utf8_text(raw, QStringLiteral("list.csv"));
    } catch (const StationError&) {
        text = QString::fromUtf8(raw);   // the splitting still meets whatever text it gets
    }

    const QStringView sample = QStringView(text).left(CSV_SAMPLE_CHARS);
    sniff_dialect(sample, QStringView());
    if (const auto dialect = sniff_dialect(sample)) {
        const CsvRows all = parse_csv(text, *dialect);
        size_t n = 0;
        scan_csv(text, *dialect, [&](const CsvRowView& row) {
            fuzz::check(n < all.size() && to_row(row) == all[n], "scan_csv and parse_csv differ");
            ++n;
        });
        fuzz::check(n == all.size(), "scan_csv gave fewer rows than parse_csv");
    }

    const CsvRows rows = csv_rows_from_text(text);
    guess_header(rows);
    qsizetype last = 0;
    scan_csv_rows_numbered(text, [&](const CsvRowView& row, qsizetype number) {
        fuzz::check(number > last, "row numbers do not rise");
        last = number;
        for (QStringView cell : row) {
            is_serial_header(cell.toString());
            reads_as_number(cell);
            const QString v = cell.trimmed().toString();
            if (list_value_problem(v).isEmpty()) check_value(v);
        }
    });

    // A program choosing the file as its list.
    static const bool ready = [] {
        fuzz::write(fuzz::in_scratch(QStringLiteral("P.lbrn2")), PROGRAM);
        return true;
    }();
    (void)ready;
    QFile::remove(fuzz::in_scratch(QStringLiteral("P.station.json")));
    QFile::remove(fuzz::in_scratch(QStringLiteral("P.serials.csv")));
    const QString list = fuzz::in_scratch(QStringLiteral("list.csv"));
    fuzz::write(list, raw);
    try {
        Program p(fuzz::in_scratch(QStringLiteral("P.lbrn2")));
        p.set_csv(list);
        p.csv_columns();
        p.csv_repeats();
        const QStringList serials = p.csv_serials();
        fuzz::check(QSet<QString>(serials.begin(), serials.end()).size() == serials.size(),
                    "a list hands out a value twice");
        for (const QString& s : serials) {
            fuzz::check(!s.isEmpty(), "a list hands out an empty value");
            check_value(s);
        }
        if (p.csv_columns().size() > 1) p.set_csv_column(1, false);
    } catch (const StationError&) {
        // Refused with a message for the operator: what a bad list gets.
    }
    return 0;
}
