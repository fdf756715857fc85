#pragma once
// LightBurn's hotkeys as the station writes them: "alt+r", "f1", "escape",
// "ctrl+period", and sequences of hotkeys and button clicks separated by
// commas ("alt+r, click:Contour", "alt+r, tab, enter").
//
// Qt-free on purpose: the Windows implementation is built from plain Win32
// and the standard library (also by MinGW for the tests that run it under
// Wine), and it shares this parser and these tables.

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// Bad hotkey or sequence text; what() is the message for the operator.
struct HotkeyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Key name to Windows virtual-key code.
extern const std::map<std::string, int> WIN_VK;
// Virtual-key codes sent with the extended-key flag (page up/down, end, home,
// the arrows, delete).
extern const std::set<int> WIN_EXTENDED;
// Modifier name to Windows virtual-key code; cmd presses Ctrl, option Alt.
extern const std::map<std::string, int> WIN_MODS;
// Key name to macOS key code. Period and comma have none: they are typed.
extern const std::map<std::string, int> MAC_KEYCODE;
// Modifier name to AppleScript modifier.
extern const std::map<std::string, std::string> MAC_MODS;

// Pause before every step of a sequence but the first, and between the
// framing-mode steps, in seconds.
inline constexpr double STEP_DELAY = 0.6;

// The word that starts a click step.
inline constexpr const char* CLICK = "click";

// A parsed hotkey: modifiers in order, then the key; all lower case.
struct Hotkey {
    std::vector<std::string> mods;
    std::string key;

    // "alt+shift+r": the modifiers and the key joined by "+".
    std::string text() const;
    bool operator==(const Hotkey&) const = default;
};

// One step of a sequence: a hotkey, or a click on the button `name`.
struct Step {
    bool click = false;
    std::string name;   // click steps: the button's name, in its own case
    Hotkey hotkey;      // hotkey steps

    bool operator==(const Step&) const = default;
};

// Letter case and blanks don't matter; the last "+" part is the key.
// Only the letters A to Z and the digits 0 to 9 count as single-character
// keys (others have no virtual-key code of their own on Windows).
// Throws HotkeyError: "no hotkey set", "unknown modifier 'm' (use ctrl, shift,
// alt, cmd)", "unknown key 'k'".
Hotkey parse_hotkey(const std::string& combo);
// "click:Name" (the word in any case) or a hotkey. The name is 1 to 40
// letters, digits and blanks, else HotkeyError "button name 'n' must be
// letters, numbers and spaces".
Step parse_step(const std::string& step);
// Comma-separated steps; blank pieces are skipped, at least one is needed.
// The first bad step's error ends the parse.
std::vector<Step> parse_sequence(const std::string& seq);

// The non-blank comma pieces of a sequence, trimmed, in order.
std::vector<std::string> sequence_pieces(const std::string& seq);

// The Windows virtual-key code of a parsed key: its WIN_VK entry, else the
// character code of the upper-case letter or digit.
int win_vk(const std::string& key);

// ASCII helpers shared by the desktop code (titles are matched on ASCII
// words only: "fram", "rame", "LightBurn").
std::string ascii_lower(std::string s);
std::string trim_blanks(const std::string& s);
bool contains_fram(const std::string& title);
