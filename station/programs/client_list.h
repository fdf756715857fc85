#pragma once
// A client list as the station uses it: one reading of a list file for one
// column and header choice, kept while the file stays as it was.
//
// A list may hold a million lines. Reading and splitting it takes the best
// part of a second, and every new part, every home screen and every setup
// screen needs its serials, so a reading is kept and handed out again for
// as long as the file is unchanged: same size, same modification and
// status-change times, same file, and the same first and last 4 KB. The
// station's own writes of a copy forget the reading at once.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <vector>

class ClientList {
public:
    // Reads the values of `column` (0-based) of the list text, the first row
    // skipped when `header`: trimmed, blanks dropped, each value once at its
    // first place. file: the list's name for messages. Throws ValueError
    // "Row N of <file> can't be a serial: <why>" for a value that can't be one.
    ClientList(QStringView text, int column, bool header, const QString& file);

    int column() const { return column_; }
    bool header() const { return header_; }
    // The list's serials in file order, each once.
    const QStringList& serials() const { return serials_; }
    // Entries of the column that repeat an earlier one.
    int repeats() const { return repeats_; }
    // Rows that hold something, and the most cells of any of them.
    qsizetype rows() const { return rows_; }
    qsizetype width() const { return width_; }
    // The first row's cells, untrimmed (the column labels come from them).
    const QStringList& first_row() const { return first_row_; }
    // Where v stands in serials(), or -1.
    qsizetype index_of(QStringView v) const;

private:
    // Adds v unless it is there already; false for a repeat.
    bool insert(QStringView v);

    int column_;
    bool header_;
    QStringList serials_;
    int repeats_ = 0;
    qsizetype rows_ = 0;
    qsizetype width_ = 0;
    QStringList first_row_;
    // Open addressing over serials_: slot = index + 1 (0 = empty), with the
    // hash's high bits beside it so that most probes compare no text.
    std::vector<std::uint32_t> slots_;
    std::vector<std::uint32_t> tags_;
    std::uint64_t mask_ = 0;
};

using ClientListPtr = std::shared_ptr<const ClientList>;

namespace client_lists {

// The reading of the list file at path for column and header: the kept one
// while the file is unchanged, else a new one (which is then kept). file:
// the list's name for messages. Throws FileError when the file can't be
// read or is not UTF-8, ValueError as ClientList does.
ClientListPtr read(const QString& path, int column, bool header, const QString& file);
// Keeps a reading made from the bytes the station has just written to path.
void keep(const QString& path, ClientListPtr list);
// Forgets what is kept for path.
void forget(const QString& path);
// Readings kept now (tests and benchmarks look).
int kept();
// How many times a file was read and split whole since the start.
std::uint64_t full_reads();

// The first `count` rows of a list's text that hold something, as
// read_csv_rows gives them, splitting only as much of the text as they need.
std::vector<QStringList> head_rows(QStringView text, int count);

// The first `count` values of the column (header row skipped), trimmed and
// blanks dropped, read from as little of the start of the file as they
// need. For showing a column before it is chosen: values are not checked.
QStringList preview(const QString& path, int column, bool header, int count);

} // namespace client_lists
