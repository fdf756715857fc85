#pragma once
// The scripts that work LightBurn's user interface from outside: a PowerShell
// UI Automation click on Windows, AppleScript for System Events on macOS, and
// the Windows command line that carries a script to PowerShell.
//
// Every outside text (a button name from the settings, a key) goes in as a
// quoted literal of the script's language, so it can never end its string
// and become code. Qt-free, like keys.h.

#include <cstdint>
#include <string>
#include <vector>

// The PowerShell click script with the placeholders __HWND__ and __NAME__.
extern const char* const UIA_CLICK_PS;

// A PowerShell single-quoted literal: every single quote in the text, the
// typographic ones (U+2018 to U+201B) too, is doubled.
std::string powershell_quote(const std::string& text);
// An AppleScript text literal in double quotes, with backslashes and double
// quotes escaped by a backslash.
std::string applescript_quote(const std::string& text);

// UIA_CLICK_PS for a window handle (decimal) and a button name.
std::string uia_click_script(std::uintptr_t hwnd, const std::string& name);

// Clicks the element named `name` in LightBurn's framing windows (names
// containing "rame"); returns "OK", or "NOTFOUND" when nothing was clicked.
// Its return ends the whole script it stands in.
std::string mac_click_script(const std::string& name);
// One System Events line pressing a hotkey; throws HotkeyError for bad text.
std::string mac_key_script(const std::string& combo);
// Raises LightBurn's framing windows, so that the next key reaches them.
std::string mac_raise_framing_script();
// The -e lines of one osascript run that presses a whole sequence in
// LightBurn: activate, then each step, STEP_DELAY apart, the later ones with
// the framing window raised first. Throws HotkeyError for a bad sequence.
std::vector<std::string> mac_press_lines(const std::string& seq);
// Presses Esc in each of LightBurn's framing windows; returns true when
// there was one.
std::string mac_stop_script();
// Shows or hides LightBurn's process (and with activate, brings it forward).
std::vector<std::string> mac_visible_lines(bool visible, bool activate);
// The names of LightBurn's windows, as "a, b, c".
std::string mac_window_names_script();

// The argument as the Windows C runtime (CommandLineToArgvW) reads it back:
// quoted when it holds blanks or quotes, with backslashes before a quote doubled.
std::string windows_quote_arg(const std::string& arg);
// A whole command line from a program and its arguments.
std::string windows_command_line(const std::vector<std::string>& args);
