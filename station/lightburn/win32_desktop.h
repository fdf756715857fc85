#pragma once
// LightBurn's windows on Windows, through user32: finding, hiding and showing
// them, reading the main window's title, pressing hotkeys with keybd_event,
// clicking the Live Framing window's buttons with UI Automation in
// PowerShell, and stopping framing.
//
// Plain Win32 and the standard library (no Qt), so MinGW builds it for the
// tests that run it under Wine; Win32Windows (platform_win.cpp) puts the
// station's LightBurnWindows face on it. Texts are UTF-8.
//
// Every operation blocks (up to seconds) and may run on any thread; the list
// of hidden windows and the hidden flag sit behind one lock.

#include "lightburn/frame_control.h"
#include "lightburn/keys.h"
#include "lightburn/native.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Win32Desktop : public FramingDesktop {
public:
    using Handle = std::uintptr_t;   // an HWND

    // One top-level window of LightBurn's process.
    struct Window {
        Handle handle = 0;
        std::string title;     // may be empty
        bool visible = false;
        bool owned = false;    // belongs to another window, as dialogs do
    };

    // How the UI Automation click runs PowerShell: the program, and how long
    // it may take in seconds. Empty: the system's own powershell.exe, by its
    // full path, so a powershell.exe in the working folder is never run.
    std::string powershell;
    double uia_timeout = 20.0;

    explicit Win32Desktop(LogSink log = {});

    // LightBurn's windows are those of LightBurn's processes, never a window
    // of another program that is merely titled so (a browser tab, a folder
    // named LightBurn): the process the station started (given here; 0 =
    // none), and every process whose program file is LightBurn.exe.
    void set_started_process(unsigned long pid) { started_pid_ = pid; }
    // The ids of LightBurn's processes that have top-level windows now.
    std::vector<unsigned long> _lightburn_processes();

    // --- Window control ---
    bool hidden() const;
    // Hides the largest visible, unowned window titled with LightBurn (one per
    // call); marks LightBurn hidden, also when none was found.
    void hide();
    void keep_hidden(double seconds);
    void show(bool bring_to_front = false);
    // The longest LightBurn window title that is not a framing window's, read
    // into 512 characters; empty when there is none.
    std::string main_title();
    // What hide() hid so far, in order (a window may stand twice).
    std::vector<Handle> hidden_windows() const;

    // --- LightBurn's windows ---
    // Top-level windows of LightBurn's processes whose title holds
    // "LightBurn" (that letter case), in the system's order.
    std::vector<Handle> _windows();
    // Every top-level window of LightBurn's processes.
    std::vector<Window> _process_windows();
    // The visible framing window ("fram" in its title), else the first
    // visible owned window (another LightBurn dialog), else none.
    std::optional<Handle> _framing_window();
    std::optional<Handle> _wait_framing_window(double seconds);
    // The foreground window's title; "?" when there is none.
    std::string _foreground_title();

    // --- Keys and clicks ---
    // Parses the sequence (HotkeyError) and presses it (_press_windows).
    void press(const std::string& combo) override;
    // Shows LightBurn, gives its main window the keyboard and works through
    // the steps. DesktopError "LightBurn's window was not found" without one.
    void _press_windows(const std::vector<Step>& steps);
    // One key press with its modifiers, to whichever window has the keyboard.
    static void _send_keys(const std::vector<std::string>& mods, const std::string& key);
    // Clicks the button `name` in the window with UI Automation; true when
    // the script answered OK. The script's answer (or why it didn't run) is
    // logged.
    bool _uia_click(Handle window, const std::string& name);

    // --- Framing ---
    // One hotkey (not a sequence) in the Live Framing window.
    void press_in_framing_window(const std::string& combo) override;
    bool click_mode_button(const std::string& name) override;
    bool stop_framing_windows() override { return _stop_framing_windows(); }
    bool stop_without_key() const override { return true; }
    // Esc in each framing window (or, without one, in each open LightBurn
    // dialog); WM_CLOSE to those still open. False when there was none.
    bool _stop_framing_windows();

private:
    void log(LogLevel level, const std::string& line) const;
    void bring_forward(Handle window);
    // The window main_title() reads (its title into *title), or none.
    std::optional<Handle> main_window(std::string* title = nullptr);

    LogSink log_;
    std::atomic<unsigned long> started_pid_{0};
    mutable std::mutex hidden_lock_;   // guards hidden_ and is_hidden_
    std::vector<Handle> hidden_;
    bool is_hidden_ = false;
};
