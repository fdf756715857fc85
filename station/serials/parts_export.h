#pragma once
// The traceability export: the register's parts of a date range (and
// optionally one program) as a CSV file that Excel and LibreOffice open as
// it is: UTF-8 with a byte-order mark, RFC 4180 (every line ends in CR LF,
// a cell with a comma, quote or line break is quoted, quotes doubled), the
// register's ISO times as they are. A cell that a spreadsheet would take for
// a formula (it starts with =, +, -, @, tab or CR) is written as text: an
// apostrophe before it, quoted, so nothing in a serial or a scan ever runs.
//
// Columns: serial, status, created, lased, verified, scanned, operator,
// program. The file appears whole or not at all (it is written beside the
// target and renamed when complete).

#include "serials/register_backend.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>

// Appends one cell of a CSV line, quoted and guarded as above.
void append_csv_cell(QByteArray& out, QStringView cell);

// The header line, after the byte-order mark.
inline constexpr char PARTS_CSV_HEADER[] = "serial,status,created,lased,verified,scanned,operator,program\r\n";

// Rows read per batch (one short read each).
inline constexpr int EXPORT_BATCH = 5000;

// Called now and then with the rows written so far and the rows expected
// (the count when the export began; more may come meanwhile).
using ExportProgress = std::function<void(std::int64_t written, std::int64_t expected)>;

// Writes the query's parts to path. Returns the number of parts written.
// Throws FileError when the file can't be written (nothing is left at path
// then) and the register's errors when it can't be read.
std::int64_t export_parts_csv(PartsReader& reader, const PartsQuery& query, const QString& path,
                              const ExportProgress& progress = nullptr);

// The default name of an export's file: parts_<from>_<to>[_<program>].csv,
// with characters that no file name may hold replaced by "_".
QString export_file_name(const PartsQuery& query);
