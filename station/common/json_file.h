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

// Writes bytes to a temporary file in the same folder, flushes it to disk and
// renames it over path. Throws FileError with the reason on failure.
void write_file_atomic(const QString& path, const QByteArray& data);
void write_json_file(const QString& path, const json& j, bool pretty = true);

// Reads a UTF-8 JSON file. Throws FileError when it can't be read and
// nlohmann::json::parse_error (its message names the place) when it is not JSON.
json read_json_file(const QString& path);
