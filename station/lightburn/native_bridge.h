#pragma once
// Between the Qt-free desktop code (keys.h, frame_control.h, the Win32 code)
// and the rest of the station: texts, log lines and errors.

#include "lightburn/native.h"

#include <QString>
#include <string>

inline std::string utf8(const QString& s) { return s.toStdString(); }
inline QString qtext(const std::string& s) { return QString::fromStdString(s); }

// Hands the desktop code's log lines to the station's log.
LogSink station_log_sink();

// Runs fn, turning the desktop code's errors into the station's: bad key
// text (HotkeyError) and a bad framing mode into ValueError, DesktopError
// into LightBurnError; the message stays as it is.
void with_station_errors(const std::function<void()>& fn);
