#pragma once
// LightBurn's preferences file, prefs.ini (JSON text). Before LightBurn is
// started, the settings that limit its output to the selected shapes are
// turned off, so a job loaded over UDP is lased whole. Once LightBurn answers,
// the laser device in use and its working field are read from it.
//
// LightBurn's key names are not fixed: they are recognised by the patterns
// below, and what is found goes to the log so unknown devices can be studied.

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// C2x's <stdint.h> names the bit width of size_t SIZE_WIDTH; here the name is
// the pattern of LightBurn's width keys. <stdint.h> came in with the Qt
// headers above, and its include guard keeps the macro from coming back.
#undef SIZE_WIDTH

namespace prefs {

// Keys that limit output to the selection (searched anywhere in the key).
extern const QRegularExpression SELECTED_ONLY_KEY;
// A device's width and height (the whole key must match).
extern const QRegularExpression SIZE_WIDTH;
extern const QRegularExpression SIZE_HEIGHT;
// Size-related keys, logged as hints (searched).
extern const QRegularExpression SIZE_HINT;
// Top-level keys that may choose the device, for the log (searched).
extern const QRegularExpression DEVICE_CHOICE;

// The places of prefs.ini on this platform, in order.
QStringList prefs_paths();

// Turns off every true setting that limits output to the selection, in each
// file that exists (the file is first copied to prefs.ini.station-backup).
// Returns the key paths turned off, over all files, in order. Unreadable
// files are logged and skipped; a failure to write the backup or the file
// is thrown. paths empty: prefs_paths().
QStringList uncheck_selected_only(const QStringList& paths = {});

// One laser device of DeviceList, sizes in mm.
struct DeviceRecord {
    QString name;
    std::optional<double> width;
    std::optional<double> height;
    QStringList hints;  // every size-related number, as "key.path=value"
};

// The devices of all files, in file order. Unreadable files are skipped.
std::vector<DeviceRecord> device_sizes(const QStringList& paths = {});

// Logs the top-level settings that may choose the device and each file's devices.
void _log_device_choice(const QStringList& paths = {});

struct DeviceSize {
    QString name;
    std::optional<double> width;
    std::optional<double> height;
};

// The device in use, found by its name in LightBurn's main window title
// (the longest name that occurs). Without a readable title, the one size all
// devices share. nullopt when no device can be told.
std::optional<DeviceSize> active_device_size(const std::optional<QString>& window_title,
                                             const QStringList& paths = {});

} // namespace prefs
