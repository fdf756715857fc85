// LightBurn hotkeys and key sequences from the settings: parsed, their keys
// looked up, and made into the macOS and Windows scripts and command lines.
// Invariants: a parsed hotkey reads back from its own text; a click step's
// name keeps to letters, digits and blanks; every quoted literal (PowerShell,
// AppleScript, the Windows command line) reads back as exactly the text put
// in, so no outside text can end its string and become code.

#include "fuzz_support.h"
#include "lightburn/keys.h"
#include "lightburn/scripts.h"

#include <cctype>
#include <string>
#include <vector>

namespace {

// A PowerShell single-quoted literal read back: the quote characters come
// in pairs inside it; false when one stands alone (the string would end).
bool read_powershell(const std::string& lit, std::string& out)
{
    static const char* const QUOTES[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
    if (lit.size() < 2 || lit.front() != '\'' || lit.back() != '\'') return false;
    const std::string body = lit.substr(1, lit.size() - 2);
    for (std::size_t i = 0; i < body.size();) {
        bool quote = false;
        for (const char* q : QUOTES) {
            const std::size_t n = std::char_traits<char>::length(q);
            if (body.compare(i, n, q) != 0) continue;
            // Any of the quote characters ends the string unless another
            // quote character follows it.
            std::size_t j = i + n;
            bool doubled = false;
            for (const char* r : QUOTES)
                if (body.compare(j, std::char_traits<char>::length(r), r) == 0) {
                    doubled = true;
                    j += std::char_traits<char>::length(r);
                    break;
                }
            if (!doubled) return false;
            out.append(body, i, n);
            i = j;
            quote = true;
            break;
        }
        if (!quote) out += body[i++];
    }
    return true;
}

bool read_applescript(const std::string& lit, std::string& out)
{
    if (lit.size() < 2 || lit.front() != '"' || lit.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < lit.size(); ++i) {
        char c = lit[i];
        if (c == '"') return false;
        if (c == '\\') {
            if (i + 2 >= lit.size()) return false;
            c = lit[++i];
        }
        out += c;
    }
    return true;
}

// The Windows C runtime's reading of one argument (CommandLineToArgvW):
// backslashes are literal unless they precede a quote; 2n backslashes and a
// quote give n backslashes and toggle quoting, 2n+1 give n and a quote.
bool read_windows_arg(const std::string& arg, std::string& out)
{
    bool quoted = false;
    std::size_t i = 0;
    while (i < arg.size()) {
        std::size_t slashes = 0;
        while (i < arg.size() && arg[i] == '\\') ++slashes, ++i;
        if (i < arg.size() && arg[i] == '"') {
            out.append(slashes / 2, '\\');
            if (slashes % 2) out += '"';
            else quoted = !quoted;
            ++i;
            continue;
        }
        out.append(slashes, '\\');
        if (i == arg.size()) break;
        const char c = arg[i++];
        if (!quoted && (c == ' ' || c == '\t')) return false;   // the argument would split
        out += c;
    }
    return !quoted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    try {
        const Hotkey h = parse_hotkey(text);
        fuzz::check(parse_hotkey(h.text()) == h, "a hotkey does not read back from its text");
        win_vk(h.key);
        mac_key_script(text);
    } catch (const HotkeyError&) {
    }
    try {
        const std::vector<Step> steps = parse_sequence(text);
        fuzz::check(!steps.empty(), "a sequence parsed to no steps");
        for (const Step& s : steps) {
            if (s.click) {
                fuzz::check(!s.name.empty() && s.name.size() <= 40, "a button name outside 1 to 40 characters");
                for (unsigned char c : s.name)
                    fuzz::check(std::isalnum(c) || c == ' ', "a button name with a character besides letters, digits, blanks");
                uia_click_script(0x1234, s.name);
                mac_click_script(s.name);
            } else {
                win_vk(s.hotkey.key);
            }
        }
        mac_press_lines(text);
    } catch (const HotkeyError&) {
    }
    sequence_pieces(text);
    ascii_lower(text);
    trim_blanks(text);
    contains_fram(text);

    std::string back;
    fuzz::check(read_powershell(powershell_quote(text), back) && back == text, "a PowerShell literal does not hold its text");
    back.clear();
    fuzz::check(read_applescript(applescript_quote(text), back) && back == text, "an AppleScript literal does not hold its text");
    if (text.find('\0') == std::string::npos) {
        back.clear();
        fuzz::check(read_windows_arg(windows_quote_arg(text), back) && back == text,
                    "a Windows argument does not read back as itself");
    }
    return 0;
}
