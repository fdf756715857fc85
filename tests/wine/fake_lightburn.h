#pragma once
// Starts the fake LightBurn window program (tools/fake_lightburn_windows) for
// one test and ends it afterwards; reads what its windows received. Also a
// log that keeps the desktop code's lines.

#include "lightburn/native.h"

#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

inline const std::string MAIN_TITLE = "LightBurn 2.0.03 - JCZFiber (USB-Lite)";
inline const std::string SMALL_TITLE = "Camera Control - LightBurn";
inline const std::wstring OTHER_PROGRAM = L"other_program.exe";

// The folder the test programs sit in (the fakes sit beside them), with a
// trailing backslash.
std::wstring program_dir();
// A new empty folder for one test's files.
std::wstring fresh_dir();
std::string utf8(const std::wstring& w);

class FakeLightBurn {
public:
    // Starts it with these options (see its source) and waits until its
    // windows are up. exe: LightBurn.exe, or OTHER_PROGRAM (the same program
    // under another file name, so not LightBurn's).
    explicit FakeLightBurn(const std::vector<std::wstring>& options = {}, const std::wstring& exe = L"LightBurn.exe");
    ~FakeLightBurn();
    FakeLightBurn(const FakeLightBurn&) = delete;
    FakeLightBurn& operator=(const FakeLightBurn&) = delete;

    DWORD pid() const { return pid_; }
    // Its top-level window with exactly this title (visible or not), or null.
    HWND window(const std::string& title) const;
    // Event lines so far ("key main down 18 0", "closed framing esc"...).
    std::vector<std::string> events() const;
    // The "key ..." lines from event number `from` on.
    std::vector<std::string> keys_since(std::size_t from) const;
    bool saw(const std::string& line) const;
    // Waits (up to 30 s) until the line comes; false when it never does.
    bool wait_for(const std::string& line) const;

private:
    std::wstring events_path_;
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// Keeps every log line of the desktop code.
class LogLines {
public:
    LogSink sink();
    std::vector<std::string> lines() const;
    // True when a line contains the text.
    bool has(const std::string& text) const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// Waits until pred holds (polling, up to `seconds`); its last answer.
template <class Pred>
bool wait_until(Pred pred, double seconds = 30.0)
{
    const DWORD end = GetTickCount() + DWORD(seconds * 1000);
    while (!pred()) {
        if (LONG(GetTickCount() - end) > 0) return false;
        Sleep(50);
    }
    return true;
}
