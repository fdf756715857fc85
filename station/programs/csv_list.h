#pragma once
// Client serial lists: CSV or plain text files handed over by a client. The
// file's dialect (delimiter, quote character, blanks after the delimiter) is
// guessed from its first 4096 characters; whether the first row is a header
// is guessed from the header words and, failing those, by a vote of the
// columns.

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <optional>
#include <vector>

using CsvRows = std::vector<QStringList>;
// A row's cells as views into the text (or into storage of the scanner for
// cells whose quotes were undone), valid during the call that hands it out.
using CsvRowView = std::vector<QStringView>;
using CsvRowFn = std::function<void(const CsvRowView&)>;

// How a CSV text is split into cells. A quote doubled inside a quoted cell
// always stands for one quote character.
struct CsvDialect {
    QChar delimiter = u',';
    QChar quote = u'"';
    bool skip_blanks = false; // blanks right after a delimiter are not part of the cell
};

// The delimiters a client list may use, in order of preference.
inline const QString CSV_DELIMITERS = QStringLiteral(",\t;|");
// Characters read for the dialect.
inline constexpr int CSV_SAMPLE_CHARS = 4096;

// SERIAL_HEADER: the cell, untrimmed, contains "serial", "number" or "code"
// in any letter case, or is all of "sn", "s/n" or "id".
bool is_serial_header(const QString& cell);

// The dialect of a sample. `allowed` lists the delimiters that may be chosen;
// an empty `allowed` lets any character that is not a letter, digit,
// underscore, quote or line break be one. nullopt when no delimiter is found.
std::optional<CsvDialect> sniff_dialect(QStringView sample, QStringView allowed = CSV_DELIMITERS);

// Splits a whole text into rows. Line breaks end rows except inside quoted
// cells; a trailing line break does not start an empty row.
CsvRows parse_csv(QStringView text, const CsvDialect& dialect);
// The same, handing out each row in turn without keeping it: a million-line
// list is then gone through without a string per cell.
void scan_csv(QStringView text, const CsvDialect& dialect, const CsvRowFn& f);
QStringList to_row(const CsvRowView& cells);

// Decodes bytes as strict UTF-8 (a byte-order mark at the start is skipped).
// Throws FileError naming `name` and the first bad byte.
QString decode_utf8_text(const QByteArray& data, const QString& name);

// The rows of a CSV file, with its dialect sniffed and the rows that hold only
// empty or blank cells dropped. Cells are untrimmed. Throws FileError when the
// file can't be read or is not UTF-8.
CsvRows read_csv_rows(const QString& path);
// The same for text already read (the sniffing and dropping of read_csv_rows).
CsvRows csv_rows_from_text(QStringView text);
// The text of a list file: strict UTF-8, byte-order mark skipped. Throws
// FileError as read_csv_rows does.
QString read_csv_text(const QString& path);
// The rows of a list's text as views, dialect sniffed, blank rows left out.
void scan_csv_rows(QStringView text, const CsvRowFn& f);
// The same with each row's number in the file, counted from 1 as a
// spreadsheet counts them (blank rows count; a row whose quoted cell spans
// several lines is one row).
using CsvNumberedRowFn = std::function<void(const CsvRowView&, qsizetype row)>;
void scan_csv_rows_numbered(QStringView text, const CsvNumberedRowFn& f);

// The longest value a client list may hand out as a serial, in characters.
inline constexpr int LIST_VALUE_MAX_CHARS = 64;
// Why a (trimmed) list value can't be a serial, for the operator; empty
// text when it can. A serial goes into the register, a code, a job's file
// name and the log: a line break or another control character (C0, DEL, C1,
// the line and paragraph separators U+2028 and U+2029) has no place in any
// of them, and a value longer than LIST_VALUE_MAX_CHARS is a broken list (a
// stray quote swallowing the rows after it), not a serial.
QString list_value_problem(QStringView value);

// Whether the first of the rows looks like a header.
bool guess_header(const CsvRows& rows);

// Whether a cell reads as a number: whole, decimal or with an exponent,
// blanks around allowed.
bool reads_as_number(QStringView cell);
