#pragma once
// Short-lived helper processes on Windows (PowerShell for UI Automation), run
// without a console window, with their output captured and a time-out; and
// the UTF-8 / UTF-16 conversions the Win32 code needs. Plain Win32, no Qt.

#include <string>
#include <vector>

std::wstring wide_of(const std::string& utf8);
std::string utf8_of(const std::wstring& wide);

struct ProcessRun {
    std::string out;      // standard output, as UTF-8
    std::string err;      // error output
    int exit_code = -1;
    std::string error;    // why it didn't run to its end: not found, timed out...
};

// Runs args[0] (looked up like a command) with the other arguments, stdin
// empty, no window. Past `timeout` seconds the process is ended. Handles are
// given to this child only, so parallel runs never keep each other's pipes.
ProcessRun run_hidden(const std::vector<std::string>& args, double timeout);
