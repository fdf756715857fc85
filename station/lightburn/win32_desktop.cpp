/*
 * Finds LightBurn's windows, hides and shows them, and works its framing window with simulated
 * keys and with button clicks made by a PowerShell script. Windows are looked up afresh for an
 * operation: LightBurn's processes first, then their top-level windows, then a choice by title,
 * ownership or size. The handles that hide() has hidden and the hidden flag outlive a call, and
 * both are guarded by hidden_lock_. Simulated keys go to whatever window has the focus, so a
 * target is brought forward and given a short pause before keys are sent. The waits block the
 * calling thread, in places for seconds.
 */
#include "lightburn/win32_desktop.h"

#include "lightburn/scripts.h"
#include "lightburn/win32_process.h"

#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

HWND hwnd_of(Win32Desktop::Handle h) { return reinterpret_cast<HWND>(h); }
Win32Desktop::Handle handle_of(HWND h) { return reinterpret_cast<Win32Desktop::Handle>(h); }

void sleep_s(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Counts on the steady clock, so a change of the system time neither shortens nor stretches a
// wait.
Clock::time_point deadline_after(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Every top-level window, in the system's order.
std::vector<HWND> top_level_windows()
{
    std::vector<HWND> all;
    // The lambda captures nothing, as it must to serve as a plain callback; the vector travels
    // through the LPARAM instead. Returning TRUE keeps the enumeration going.
    EnumWindows([](HWND h, LPARAM out) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(out)->push_back(h);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&all));
    return all;
}

// The title read into a buffer of `chars` characters (the rest cut off).
std::string title_in(HWND h, int chars)
{
    std::wstring buf(std::size_t(chars), L'\0');
    // The size passed includes the terminating null, so 256 yields at most 255 characters; n
    // leaves the null out and is 0 on failure or for an empty title.
    const int n = GetWindowTextW(h, buf.data(), chars);
    return utf8_of(buf.substr(0, std::size_t(n > 0 ? n : 0)));
}

// The whole title; empty when the window has none.
std::string full_title(HWND h)
{
    const int len = GetWindowTextLengthW(h);
    return len > 0 ? title_in(h, len + 1) : std::string();
}

bool is_owned(HWND h) { return GetWindow(h, GW_OWNER) != nullptr; }

// Zero when the rectangle can't be read, which keeps such a window from being picked in hide(),
// where an area must exceed 0 to win.
long long area_of(HWND h)
{
    RECT r;
    if (!GetWindowRect(h, &r)) return 0;
    const long long w = r.right - r.left, ht = r.bottom - r.top;
    return (w > 0 ? w : 0) * (ht > 0 ? ht : 0);
}

// Windows PowerShell where Windows keeps it.
std::string system_powershell()
{
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    return utf8_of(std::wstring(dir, n)) + "\\WindowsPowerShell\\v1.0\\powershell.exe";
}

// The file name of the process's program ("LightBurn.exe"); empty when it
// can't be read (a process of another user, one that has ended).
std::wstring image_name(DWORD pid)
{
    // The limited right is enough to ask for the image path, and is granted for more processes
    // than full query access.
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!p) return {};
    wchar_t path[MAX_PATH * 2];
    // Goes in as the buffer's size in characters and comes back as the path's length without the
    // null, which is what the string below is built from.
    DWORD n = DWORD(std::size(path));
    const bool ok = QueryFullProcessImageNameW(p, 0, path, &n) != FALSE;
    CloseHandle(p);
    if (!ok) return {};
    const std::wstring full(path, n);
    const auto slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

DWORD pid_of(HWND h)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    return pid;
}

// Items "a" and "b" give ['a', 'b']; no items give [].
std::string quoted_list(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", '" : "'") + items[i] + "'";
    return out + "]";
}

} // namespace

Win32Desktop::Win32Desktop(LogSink log) : log_(std::move(log)) {}

void Win32Desktop::log(LogLevel level, const std::string& line) const
{
    if (log_) log_(level, line);
}

// ---------------------------------------------------------------- windows

std::vector<unsigned long> Win32Desktop::_lightburn_processes()
{
    // Zero means no process id is known, and then the program name alone decides.
    const DWORD started = DWORD(started_pid_.load());
    std::set<DWORD> seen;
    std::vector<unsigned long> out;
    for (HWND h : top_level_windows()) {
        const DWORD pid = pid_of(h);
        // A process with several windows is looked at once, which saves opening it again and keeps
        // the result free of duplicates.
        if (!seen.insert(pid).second) continue;
        // The process with the started id counts whatever its program is called. For others the
        // name must match, ignoring case; an unreadable name is empty and so doesn't.
        if ((started && pid == started) || _wcsicmp(image_name(pid).c_str(), L"LightBurn.exe") == 0)
            out.push_back(pid);
    }
    return out;
}

// Hidden windows are included, so callers that need a visible one must test for it. The title must
// contain "LightBurn" in exactly this case.
std::vector<Win32Desktop::Handle> Win32Desktop::_windows()
{
    const std::vector<unsigned long> pids = _lightburn_processes();
    std::vector<Handle> out;
    for (HWND h : top_level_windows()) {
        if (GetWindowTextLengthW(h) == 0) continue;
        if (std::find(pids.begin(), pids.end(), pid_of(h)) == pids.end()) continue;
        if (full_title(h).find("LightBurn") != std::string::npos) out.push_back(handle_of(h));
    }
    return out;
}

// Unlike _windows(), sets no condition on the title, so dialogs that don't name LightBurn, or have
// no title, are found as well.
std::vector<Win32Desktop::Window> Win32Desktop::_process_windows()
{
    const std::vector<unsigned long> pids = _lightburn_processes();
    std::vector<Window> out;
    for (HWND h : top_level_windows()) {
        if (std::find(pids.begin(), pids.end(), pid_of(h)) == pids.end()) continue;
        out.push_back({handle_of(h), full_title(h), IsWindowVisible(h) != FALSE, is_owned(h)});
    }
    return out;
}

std::optional<Win32Desktop::Handle> Win32Desktop::_framing_window()
{
    std::optional<Handle> owned;
    for (const Window& w : _process_windows()) {
        if (!w.visible) continue;
        if (contains_fram(w.title)) return w.handle;
        // Only a fallback: the loop runs on, and a later window with a framing title still wins
        // over this first owned one.
        if (w.owned && !owned) owned = w.handle;
    }
    return owned;
}

std::optional<Win32Desktop::Handle> Win32Desktop::_wait_framing_window(double seconds)
{
    const auto deadline = deadline_after(seconds);
    for (;;) {
        // Looks before testing the deadline, so even a wait of 0 seconds gets one try.
        if (auto found = _framing_window()) return found;
        if (Clock::now() >= deadline) {
            std::vector<std::string> titles;
            for (const Window& w : _process_windows())
                if (w.visible && !w.title.empty()) titles.push_back(w.title);
            log(LogLevel::Info, "LightBurn windows: " + quoted_list(titles));
            return std::nullopt;
        }
        sleep_s(0.1);
    }
}

std::string Win32Desktop::_foreground_title()
{
    HWND h = GetForegroundWindow();
    return h ? title_in(h, 256) : std::string("?");
}

// ---------------------------------------------------------------- hide and show

bool Win32Desktop::hidden() const
{
    std::lock_guard g(hidden_lock_);
    return is_hidden_;
}

std::vector<Win32Desktop::Handle> Win32Desktop::hidden_windows() const
{
    std::lock_guard g(hidden_lock_);
    return hidden_;
}

// Hides at most one window per call: the largest that is visible and has no owner. A window hidden
// earlier is no longer visible, so a repeated call moves on to the next largest and adds it to the
// list.
void Win32Desktop::hide()
{
    std::lock_guard g(hidden_lock_);
    HWND best = nullptr;
    long long best_area = 0;
    for (Handle h : _windows()) {
        HWND w = hwnd_of(h);
        if (!IsWindowVisible(w) || is_owned(w)) continue;
        const long long area = area_of(w);
        if (area > best_area) {
            best = w;
            best_area = area;
        }
    }
    if (best) {
        ShowWindow(best, SW_HIDE);
        hidden_.push_back(handle_of(best));
    }
    // Set even when nothing was found to hide; hidden() tells the state asked for, not that a
    // window has vanished.
    is_hidden_ = true;
}

// Repeats hide() to catch windows that open meanwhile. With 2 seconds it runs about five times, at
// 0, 0.4, 0.8, 1.2 and 1.6; the lock is free during the sleeps.
void Win32Desktop::keep_hidden(double seconds)
{
    const auto deadline = deadline_after(seconds);
    while (Clock::now() < deadline) {
        hide();
        sleep_s(0.4);
    }
}

void Win32Desktop::show(bool bring_to_front)
{
    {
        std::lock_guard g(hidden_lock_);
        // A window closed since fails silently and goes with the rest.
        for (Handle h : hidden_) ShowWindow(hwnd_of(h), SW_SHOW);
        hidden_.clear();
        is_hidden_ = false;
    }
    if (!bring_to_front) return;
    for (Handle h : _windows()) {
        HWND w = hwnd_of(h);
        if (!IsWindowVisible(w)) continue;
        // Bringing a minimized window to the foreground doesn't restore it, so that is done first.
        if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
        SetForegroundWindow(w);
    }
}

// Takes the longest title without a framing word, hidden windows included: "job.lbrn - LightBurn"
// (20 characters) beats "LightBurn" (9). On a tie the first in the system's order stays. The title
// argument may be null, and is left untouched when no window qualifies.
std::optional<Win32Desktop::Handle> Win32Desktop::main_window(std::string* title)
{
    std::optional<Handle> best;
    std::size_t best_len = 0;
    for (Handle h : _windows()) {
        wchar_t buf[512];
        const int n = GetWindowTextW(hwnd_of(h), buf, 512);
        if (n <= 0) continue;
        const std::string text = utf8_of(std::wstring(buf, std::size_t(n)));
        if (contains_fram(text)) continue;
        if (std::size_t(n) > best_len) {
            best = h;
            best_len = std::size_t(n);
            if (title) *title = text;
        }
    }
    return best;
}

std::string Win32Desktop::main_title()
{
    std::string title;
    return main_window(&title) ? title : std::string();
}

// ---------------------------------------------------------------- keys and clicks

void Win32Desktop::bring_forward(Handle window)
{
    SetForegroundWindow(hwnd_of(window));
}

void Win32Desktop::press(const std::string& combo)
{
    // The whole sequence is parsed before any window is touched.
    const std::vector<Step> steps = parse_sequence(combo);
    log(LogLevel::Info, "Pressing " + combo + " in LightBurn");
    _press_windows(steps);
}

void Win32Desktop::_press_windows(const std::vector<Step>& steps)
{
    const std::vector<Handle> windows = _windows();
    if (windows.empty()) throw DesktopError("LightBurn's window was not found");
    // The window with the main title, not just the first in the system's
    // order: another LightBurn window may lie above the main one and would
    // take the frame key.
    HWND main = hwnd_of(main_window().value_or(windows.front()));
    {
        std::lock_guard g(hidden_lock_);
        // Shows all of LightBurn's hidden windows, not just those in hidden_, and without
        // activating them, so that the focus is set once, on the main window below.
        for (Handle h : windows)
            if (!IsWindowVisible(hwnd_of(h))) ShowWindow(hwnd_of(h), SW_SHOWNOACTIVATE);
        hidden_.clear();
        is_hidden_ = false;
    }
    if (IsIconic(main)) ShowWindow(main, SW_RESTORE);
    SetForegroundWindow(main);
    sleep_s(0.15);

    // A key in first place goes to the main window; later keys go to the framing window when there
    // is one. Clicks look for the framing window wherever they stand in the sequence.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.click) {
            sleep_s(STEP_DELAY);
            const auto framing = _wait_framing_window(3.0);
            if (!framing) {
                log(LogLevel::Warning, "Live Framing window not found; can't press its " + step.name + " button");
                // Only this click is dropped; the steps after it still run.
                continue;
            }
            _uia_click(*framing, step.name);
            continue;
        }
        const std::string key = step.hotkey.text();
        if (i > 0) {
            sleep_s(STEP_DELAY);
            // The framing window may still be opening after the step before, hence the wait of up
            // to 3 seconds.
            if (const auto framing = _wait_framing_window(3.0)) {
                bring_forward(*framing);
                sleep_s(0.2);
            } else {
                log(LogLevel::Warning, "Live Framing window not found; pressing " + key + " in LightBurn's main window");
            }
        }
        log(LogLevel::Info, "  key " + key + " -> window '" + _foreground_title() + "'");
        _send_keys(step.hotkey.mods, step.hotkey.key);
    }
}

// Modifiers go down in order and up in reverse, around the key: ctrl+shift+f sends ctrl down,
// shift down, f down, f up, shift up, ctrl up. The caller must have set the focus already.
void Win32Desktop::_send_keys(const std::vector<std::string>& mods, const std::string& key)
{
    const int vk = win_vk(key);
    for (const auto& m : mods) keybd_event(BYTE(WIN_MODS.at(m)), 0, 0, 0);
    // Extended keys need the flag on both the press and the release, so it is worked out once for
    // the two calls.
    const DWORD flags = WIN_EXTENDED.count(vk) ? KEYEVENTF_EXTENDEDKEY : 0;
    keybd_event(BYTE(vk), 0, flags, 0);
    keybd_event(BYTE(vk), 0, flags | KEYEVENTF_KEYUP, 0);
    for (auto m = mods.rbegin(); m != mods.rend(); ++m) keybd_event(BYTE(WIN_MODS.at(*m)), 0, KEYEVENTF_KEYUP, 0);
    sleep_s(0.1);
}

bool Win32Desktop::_uia_click(Handle window, const std::string& name)
{
    const std::string script = uia_click_script(window, name);
    const ProcessRun run = run_hidden(
        {powershell.empty() ? system_powershell() : powershell, "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script}, uia_timeout);
    std::string result;
    if (!run.error.empty()) {
        result = "failed: " + run.error;
    } else {
        result = trim_blanks(run.out);
        // Error output is used only when the script printed nothing else, so the log still shows
        // why a click failed.
        if (result.empty()) result = trim_blanks(run.err);
        if (result.empty()) result = "no answer";
        // Keeps the log line bounded; cutting the end leaves the start, which the test below
        // reads.
        if (result.size() > 3000) result.resize(3000);
    }
    log(LogLevel::Info, "  click '" + name + "' in the framing window: " + result);
    // Searching backwards from position 0 tests the start only: "OK done" counts as success, "not
    // OK" doesn't.
    return result.rfind("OK", 0) == 0;
}

// ---------------------------------------------------------------- framing

void Win32Desktop::press_in_framing_window(const std::string& combo)
{
    const Hotkey hk = parse_hotkey(combo);
    if (const auto framing = _wait_framing_window(3.0)) {
        bring_forward(*framing);
        sleep_s(0.2);
    } else {
        // Without a framing window the focus isn't moved, so the key goes to whichever window is
        // in front; the next log line names it.
        log(LogLevel::Warning, "Live Framing window not found; pressing " + combo + " anyway");
    }
    log(LogLevel::Info, "  key " + combo + " -> window '" + _foreground_title() + "'");
    _send_keys(hk.mods, hk.key);
}

// False both when no framing window turned up and when the click itself failed.
bool Win32Desktop::click_mode_button(const std::string& name)
{
    sleep_s(STEP_DELAY);
    const auto framing = _wait_framing_window(3.0);
    return framing && _uia_click(*framing, name);
}

// Returns whether there was a window to stop, not whether it has closed.
bool Win32Desktop::_stop_framing_windows()
{
    const std::vector<Window> windows = _process_windows();
    std::string listed;
    for (const Window& w : windows) {
        if (w.title.empty()) continue;
        listed += (listed.empty() ? "'" : ", '") + w.title + "' " + (w.visible ? "visible" : "hidden");
    }
    log(LogLevel::Info, "LightBurn windows: " + listed);

    std::vector<Handle> targets;
    for (const Window& w : windows)
        if (w.visible && contains_fram(w.title)) targets.push_back(w.handle);
    // With no framing title in sight, all visible owned windows are taken, where _framing_window()
    // would settle for the first.
    if (targets.empty())
        for (const Window& w : windows)
            if (w.visible && w.owned) targets.push_back(w.handle);
    if (targets.empty()) return false;

    for (Handle t : targets) {
        bring_forward(t);
        sleep_s(0.15);
        _send_keys({}, "escape");
        sleep_s(0.4);
        // Also false for a window that Esc has destroyed, so the close request goes only to one
        // still showing. It is posted, not sent, so a busy LightBurn can't hold up this thread.
        if (IsWindowVisible(hwnd_of(t))) {
            PostMessageW(hwnd_of(t), WM_CLOSE, 0, 0);
            log(LogLevel::Info, "Live Framing window still open after Esc: closed it");
        }
    }
    return true;
}
