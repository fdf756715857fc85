#pragma once
// What the Qt-free desktop code (the Win32 implementation and the framing
// steps) shares: where its log lines go and the error it fails with.

#include <functional>
#include <stdexcept>
#include <string>

enum class LogLevel { Info, Warning };

// Receives one finished log line; the station's adapter hands it to the log,
// the Wine tests keep it.
using LogSink = std::function<void(LogLevel, const std::string&)>;

// LightBurn can't be worked as asked ("LightBurn's window was not found");
// what() is the message for the operator.
struct DesktopError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
