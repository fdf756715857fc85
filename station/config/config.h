#pragma once
// Settings: config.json in the app folder, read once at start into a tree;
// every change a screen makes is written at once into the file, keeping
// everything else it holds.

#include "common/json_file.h"

#include <QString>
#include <string_view>
#include <utility>

namespace config {

// Every key with its default, in the order a new file lists them.
json defaults();

// Reads path (default: app folder + config.json), merging it over the
// defaults and migrating older layouts. Writes the defaults when the file is
// missing. Throws when the file is not a JSON object or its version is bad.
json load(const QString& path = {});

// Stores fields (a JSON object) into the object `section` of the file.
void save(const std::string& section, const json& fields, const QString& path = {});
void save_qr(const json& fields, const QString& path = {});
// Stores top-level fields; the file must exist.
void _save_top(const QString& path, const json& fields);

// Blanks first_admin_password in the settings file (keeping the key) and in
// cfg once the register holds the admin login, which is the only thing that
// password is for: it then no longer sits in clear in the file. Call after
// the register has opened (it creates the admin login when missing), with
// whether the admin login exists. Logs a line when it blanks the password;
// true then. A file without the key, or with it empty, is left alone.
// Throws as save does when the file can't be read or written.
bool forget_first_admin_password(json& cfg, bool admin_login_exists, const QString& path = {});

// The app folder: STATION_HOME when set; the source tree's top folder for a
// development build; else beside the executable (Documents/Tessaly Station on macOS).
QString app_dir();
QString config_path();
// Path of a resource file by relative name (logo.png, fonts/Saira.ttf...).
QString resource(const QString& name);

// (x, y) of the bed centre in mm.
std::pair<double, double> bed_center(const json& cfg);

// The value at a dotted path ("verify.timeout_seconds"), or nullptr.
const json* find(const json& cfg, std::string_view dotted);
// The value at a dotted path, or the default's, or null.
json get(const json& cfg, std::string_view dotted);
// JSON truth: false, 0, "", [], {} and null are false.
bool truthy(const json& v);

} // namespace config
