#pragma once
// Every JSON file the station writes goes through here: the text is built as
// the files have always looked (two-blank indent or one line, non-ASCII as
// \u escapes, no final newline) and written atomically, so a crash or a power
// cut mid-save leaves either the old file or the new one, never half of one.

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

// Two-blank indent, members in tree order, non-ASCII escaped, no final newline.
QByteArray json_pretty(const json& j);
// One line with ", " and ": " between items.
QByteArray json_line(const json& j);

// Who may read a file the station writes.
enum class Access {
    Usual,     // as the folder's files usually are (an existing file keeps its own)
    OwnerOnly, // the owner alone, 0600 on POSIX systems: settings and secrets
};

// Writes bytes to a temporary file in the same folder, flushes it to disk,
// renames it over path and, on POSIX systems, flushes the folder too, so
// the rename itself survives a power cut. Throws FileError with the reason
// on failure. With OwnerOnly the temporary file is made owner-only before
// anything is written into it, so the file never exists readable by others.
void write_file_atomic(const QString& path, const QByteArray& data, Access access = Access::Usual);
void write_json_file(const QString& path, const json& j, bool pretty = true, Access access = Access::Usual);

// How deeply arrays and objects may nest in a JSON file the station reads.
// Its own files nest three or four levels; a file nested thousands deep
// would exhaust the stack of everything that walks the tree.
inline constexpr int JSON_MAX_DEPTH = 64;

// Reads a UTF-8 JSON file. Throws FileError when it can't be read, ValueError
// "<name> is nested too deeply (more than 64 levels)" when it nests deeper
// than max_depth, and nlohmann::json::parse_error (its message names the
// place) when it is not JSON.
json read_json_file(const QString& path, int max_depth = JSON_MAX_DEPTH);

// The deepest nesting of arrays and objects in JSON text (strings are
// skipped, so brackets inside them do not count). Scans without recursion and
// stops once the depth passes `stop_after`.
int json_depth(const QByteArray& text, int stop_after = JSON_MAX_DEPTH);
