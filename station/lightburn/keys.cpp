/*
 * Turns the operator's hotkey text into Hotkey and Step values and holds the key tables for
 * Windows and macOS. parse_sequence cuts the text at commas, parse_step tells clicks from hotkeys,
 * and parse_hotkey cuts at plus signs. Names are checked against the Windows tables on every
 * platform, so a key missing from WIN_VK is refused on macOS too. Bad text ends in a HotkeyError.
 */
#include "lightburn/keys.h"

#include "common/chars.h"

namespace {

using text::is_blank;

bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::map<std::string, int> make_win_vk()
{
    // The "," entry can match only when parse_hotkey or parse_step is called directly; in a
    // sequence the comma separates steps, so the key must be written "comma".
    std::map<std::string, int> vk = {
        {"pageup", 33}, {"pgup", 33},   {"pagedown", 34}, {"pgdn", 34},  {"escape", 27},
        {"esc", 27},    {"enter", 13},  {"return", 13},   {"space", 32}, {"tab", 9},
        {"home", 36},   {"end", 35},    {"left", 37},     {"up", 38},    {"right", 39},
        {"down", 40},   {"period", 190}, {".", 190},      {"comma", 188}, {",", 188},
        {"delete", 46},
    };
    // f1 becomes 112 and f12 becomes 123.
    for (int n = 1; n <= 12; ++n) vk["f" + std::to_string(n)] = 111 + n;
    return vk;
}

// Empty pieces are kept: "a,,b" gives three and empty text gives one, so callers filter them.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

bool valid_button_name(const std::string& name)
{
    // The size counts bytes, and an accented UTF-8 letter fails the check below because its bytes
    // are not ASCII letters.
    if (name.empty() || name.size() > 40) return false;
    for (char c : name)
        if (!is_ascii_alnum(c) && c != ' ') return false;
    return true;
}

} // namespace

// Filled during static initialisation, so static initialisers in other files must not rely on it.
const std::map<std::string, int> WIN_VK = make_win_vk();
const std::set<int> WIN_EXTENDED = {33, 34, 35, 36, 37, 38, 39, 40, 46};
const std::map<std::string, int> WIN_MODS = {
    {"ctrl", 17}, {"control", 17}, {"cmd", 17}, {"shift", 16}, {"alt", 18}, {"option", 18},
};
const std::map<std::string, int> MAC_KEYCODE = {
    {"pageup", 116}, {"pgup", 116}, {"pagedown", 121}, {"pgdn", 121}, {"escape", 53}, {"esc", 53},
    {"enter", 36},   {"return", 36}, {"space", 49},    {"tab", 48},    {"home", 115},  {"end", 119},
    {"left", 123},   {"right", 124}, {"down", 125},    {"up", 126},    {"delete", 117},
    {"f1", 122},     {"f2", 120},   {"f3", 99},        {"f4", 118},    {"f5", 96},     {"f6", 97},
    {"f7", 98},      {"f8", 100},   {"f9", 101},       {"f10", 109},   {"f11", 103},   {"f12", 111},
};
// Here ctrl and cmd stay distinct, while WIN_MODS gives both the same code.
const std::map<std::string, std::string> MAC_MODS = {
    {"ctrl", "control down"}, {"control", "control down"}, {"cmd", "command down"},
    {"shift", "shift down"},  {"alt", "option down"},      {"option", "option down"},
};

std::string Hotkey::text() const
{
    std::string out;
    for (const auto& m : mods) out += m + "+";
    return out + key;
}

std::string ascii_lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string trim_blanks(const std::string& s)
{
    // For all-blank text b reaches e, the second loop does nothing and the result is empty.
    std::string::size_type b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool contains_fram(const std::string& title)
{
    return ascii_lower(title).find("fram") != std::string::npos;
}

Hotkey parse_hotkey(const std::string& combo)
{
    // Blanks go even from inside names, so "Page Up" is read as pageup.
    std::string packed;
    for (char c : combo)
        if (!is_blank(c)) packed += c;

    // Dropping empty parts makes "alt++r" equal alt+r, and leaves nothing of a lone "+", which
    // therefore cannot be a key.
    std::vector<std::string> parts;
    for (const auto& p : split(packed, '+'))
        if (!p.empty()) parts.push_back(ascii_lower(p));
    if (parts.empty()) throw HotkeyError("no hotkey set");

    Hotkey hk;
    // The last part is the key even if it names a modifier: "alt+ctrl" fails with unknown key
    // 'ctrl'.
    hk.key = parts.back();
    parts.pop_back();
    for (const auto& m : parts) {
        if (!WIN_MODS.count(m)) throw HotkeyError("unknown modifier '" + m + "' (use ctrl, shift, alt, cmd)");
        hk.mods.push_back(m);
    }
    const bool single = hk.key.size() == 1 && is_ascii_alnum(hk.key[0]);
    if (!single && !WIN_VK.count(hk.key)) throw HotkeyError("unknown key '" + hk.key + "'");
    return hk;
}

Step parse_step(const std::string& step)
{
    const std::string s = trim_blanks(step);
    const std::string word = std::string(CLICK) + ":";
    // substr accepts text shorter than the word, and a match guarantees the second substr starts
    // within s. "Click: Contour" gives the name "Contour".
    if (ascii_lower(s.substr(0, word.size())) == word) {
        const std::string name = trim_blanks(s.substr(word.size()));
        if (!valid_button_name(name))
            throw HotkeyError("button name '" + name + "' must be letters, numbers and spaces");
        Step click;
        click.click = true;
        click.name = name;
        return click;
    }
    Step key;
    key.hotkey = parse_hotkey(s);
    return key;
}

std::vector<std::string> sequence_pieces(const std::string& seq)
{
    std::vector<std::string> pieces;
    for (const auto& p : split(seq, ','))
        if (!trim_blanks(p).empty()) pieces.push_back(trim_blanks(p));
    return pieces;
}

std::vector<Step> parse_sequence(const std::string& seq)
{
    const auto pieces = sequence_pieces(seq);
    if (pieces.empty()) throw HotkeyError("no hotkey set");
    std::vector<Step> steps;
    for (const auto& p : pieces) steps.push_back(parse_step(p));
    return steps;
}

int win_vk(const std::string& key)
{
    const auto it = WIN_VK.find(key);
    if (it != WIN_VK.end()) return it->second;
    const char c = key.empty() ? '\0' : key[0];
    // Expects a key from parse_hotkey. Windows codes for letters and digits equal their upper-case
    // ASCII codes: "r" gives 82, "1" gives 49. An empty key gives 0.
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}
