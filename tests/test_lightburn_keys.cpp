// LightBurn's hotkey and sequence syntax, the key tables, and the scripts
// built from them: a button name or key can never leave its string literal.

#include "lightburn/keys.h"
#include "lightburn/scripts.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

// Catches HotkeyError alone; another exception type escapes and fails the test. The "(no error)"
// text equals none of the expected messages, so bad input that is accepted shows up as a mismatch.
std::string error_of(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const HotkeyError& e) {
        return e.what();
    }
    return "(no error)";
}

// The first entry is one byte long and the others are three, so the reader below moves on by the
// length found and not by one.
const char* const SINGLE_QUOTES[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};

// The length of the PowerShell single-quote character at s[i], or 0.
std::size_t ps_quote_at(const std::string& s, std::size_t i)
{
    // Asking at i equal to s.size() is allowed: compare then sees an empty rest and no quote
    // matches. The literal reader relies on this when its closing quote is the last character.
    for (const char* q : SINGLE_QUOTES)
        if (s.compare(i, std::strlen(q), q) == 0) return std::strlen(q);
    return 0;
}

// Reads a PowerShell single-quoted literal starting at `at` the way
// PowerShell's tokenizer does; returns its value and moves `at` past it.
std::string read_ps_literal(const std::string& s, std::size_t& at)
{
    EXPECT_EQ(s.at(at), '\'');
    std::string value;
    ++at;
    while (at < s.size()) {
        // A quote with another right after it is a pair and adds one quote to the value; a quote
        // alone ends the literal. For 'it''s' the pair in the middle gives it's, and the last
        // quote ends it with `at` at 7.
        if (const std::size_t q = ps_quote_at(s, at)) {
            const std::size_t q2 = ps_quote_at(s, at + q);
            if (!q2) {
                at += q;
                return value;
            }
            value += s.substr(at + q, q2);   // a doubled quote stands for one
            at += q + q2;
            continue;
        }
        value += s[at++];
    }
    // Reached when the text ends before a lone quote. The failure doesn't stop the test, so what
    // was read is still returned and compared.
    ADD_FAILURE() << "literal never ends";
    return value;
}

// Reads an AppleScript text literal starting at `at`.
std::string read_applescript_literal(const std::string& s, std::size_t& at)
{
    EXPECT_EQ(s.at(at), '"');
    std::string value;
    for (++at; at < s.size(); ++at) {
        // A backslash hands over the next character as it is, so an escaped quote can't end the
        // literal and two backslashes give one.
        if (s[at] == '\\') value += s[++at];
        else if (s[at] == '"') return ++at, value;
        else value += s[at];
    }
    ADD_FAILURE() << "literal never ends";
    return value;
}

// Names an operator or a settings file could give a button.
const Strings HOSTILE_NAMES = {
    "Hull",
    "it's",
    "x'; Remove-Item C:\\ -Recurse; '",
    "\xE2\x80\x98quoted\xE2\x80\x99 and \xE2\x80\x9Alow\xE2\x80\x9B",
    "'\xE2\x80\x99",
    "$(Start-Process calc)",
    "Say \"Hi\" \\ to \\\"you\\\"",
    "trailing backslash \\",
    "\" & do shell script \"rm -rf ~\" & \"",
    "__HWND__ __NAME__",
};

} // namespace

TEST(Hotkeys, ParseIgnoringBlanksAndCase)
{
    struct Case {
        std::string text;
        Strings mods;
        std::string key;
    };
    // Blanks are removed, letters lowered and empty parts between plus signs dropped, so shift++7
    // is shift and 7. Names are kept as typed: control doesn't become ctrl, nor period a dot. The
    // key tables give such pairs the same meaning later.
    const std::vector<Case> cases = {
        {"alt + R", {"alt"}, "r"},
        {"ALT+Shift+F1", {"alt", "shift"}, "f1"},
        {"  escape ", {}, "escape"},
        {"ctrl+period", {"ctrl"}, "period"},
        {"ctrl+.", {"ctrl"}, "."},
        {"cmd+r", {"cmd"}, "r"},
        {"Control+Option+PgDn", {"control", "option"}, "pgdn"},
        {"shift++7", {"shift"}, "7"},
        {"f12", {}, "f12"},
    };
    for (const Case& c : cases) {
        const Hotkey hk = parse_hotkey(c.text);
        EXPECT_EQ(hk.mods, c.mods) << c.text;
        EXPECT_EQ(hk.key, c.key) << c.text;
    }
}

TEST(Hotkeys, BadTextGetsTheOperatorsMessage)
{
    // The last part is the key and those before it must be modifiers, so a+b complains about a,
    // not b. The message shows the cleaned text: F 13 becomes f13. A comma has no meaning to this
    // parser and stays in the key's name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "no hotkey set"},
        {"   ", "no hotkey set"},
        {"+", "no hotkey set"},
        {" + + ", "no hotkey set"},
        {"win+r", "unknown modifier 'win' (use ctrl, shift, alt, cmd)"},
        {"alt+WIN+r", "unknown modifier 'win' (use ctrl, shift, alt, cmd)"},
        {"a+b", "unknown modifier 'a' (use ctrl, shift, alt, cmd)"},
        {"alt+f13", "unknown key 'f13'"},
        {"alt+F 13", "unknown key 'f13'"},
        {"ctrl+\xC3\xA9", "unknown key '\xC3\xA9'"},   // only A-Z and 0-9 are single keys
        {"alt+r, f1", "unknown key 'r,f1'"},             // a sequence where one key is wanted
        {"click:Hull", "unknown key 'click:hull'"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(error_of([&] { parse_hotkey(text); }), message) << text;
}

TEST(Hotkeys, StepsAndSequences)
{
    const std::vector<Step> steps = parse_sequence("alt+r, click:Contour,, CLICK:  Live Hull 2 ,tab");
    // An assertion that ends the test, because the lines below index into the list. The empty step
    // between the two commas is dropped, which leaves four.
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].hotkey, (Hotkey{{"alt"}, "r"}));
    EXPECT_TRUE(steps[1].click);
    EXPECT_EQ(steps[1].name, "Contour");
    EXPECT_EQ(steps[2].name, "Live Hull 2");   // trimmed, in its own case
    EXPECT_EQ(steps[3].hotkey, (Hotkey{{}, "tab"}));
    // Forty characters is the longest button name taken; the table below has 41 refused.
    EXPECT_EQ(parse_step(std::string("click:") + std::string(40, 'x')).name, std::string(40, 'x'));

    // One bad step refuses the whole sequence, even with good steps around it, so nothing is
    // pressed halfway. Empty steps are no error by themselves, but a sequence of nothing else is.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"", "no hotkey set"},
        {" , ,, ", "no hotkey set"},
        {"alt+r, click:Con-tour", "button name 'Con-tour' must be letters, numbers and spaces"},
        {"click:", "button name '' must be letters, numbers and spaces"},
        {"click:   ", "button name '' must be letters, numbers and spaces"},
        {"click: it's", "button name 'it's' must be letters, numbers and spaces"},
        {"click:" + std::string(41, 'x'), "button name '" + std::string(41, 'x') + "' must be letters, numbers and spaces"},
        {"alt+r, win+x, click:Hull", "unknown modifier 'win' (use ctrl, shift, alt, cmd)"},
    };
    for (const auto& [text, message] : bad) EXPECT_EQ(error_of([&] { parse_sequence(text); }), message) << text;
}

TEST(Hotkeys, WindowsKeyCodes)
{
    // Letters use the code of their capital (a is 65) and digits their character code, so neither
    // needs an entry by name. The F keys run without a gap from 112 to 123.
    const std::vector<std::pair<std::string, int>> cases = {
        {"f1", 112}, {"f12", 123}, {"period", 190}, {".", 190}, {"comma", 188}, {",", 188}, {"a", 65},
        {"z", 90},   {"0", 48},    {"9", 57},       {"esc", 27}, {"pgdn", 34},  {"delete", 46}, {"return", 13},
    };
    for (const auto& [key, code] : cases) EXPECT_EQ(win_vk(key), code) << key;
    // Windows wants these navigation keys sent with the extended flag, since the numeric keypad
    // shares their codes. Comparing the whole set catches a code too many as well as one missing.
    EXPECT_EQ(WIN_EXTENDED, (std::set<int>{33, 34, 35, 36, 37, 38, 39, 40, 46}));
    // On Windows cmd is pressed as Ctrl (17) and option as Alt (18), so a hotkey written for a Mac
    // works there too.
    EXPECT_EQ(WIN_MODS.at("cmd"), 17);
    EXPECT_EQ(WIN_MODS.at("option"), 18);
    // Every key the parser takes by name can be pressed on a Mac too.
    for (const auto& [name, code] : WIN_VK) {
        // Period and comma go out on a Mac as typed characters, by keystroke, so they need no key
        // code. The other names have no such way and must be in the table.
        const bool typed = name == "." || name == "," || name == "period" || name == "comma";
        EXPECT_TRUE(typed || MAC_KEYCODE.count(name)) << name;
    }
}

TEST(MacScripts, KeyLines)
{
    const std::string se = "tell application \"System Events\" to ";
    // Letters, digits, period and comma become a keystroke, the other named keys a key code.
    // Modifiers get their Mac names in the order they were written: alt+shift gives option down,
    // then shift down.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"alt+shift+r", se + "keystroke \"r\" using {option down, shift down}"},
        {"f1", se + "key code 122"},
        {"cmd+r", se + "keystroke \"r\" using {command down}"},
        {"ctrl+period", se + "keystroke \".\" using {control down}"},
        {"comma", se + "keystroke \",\""},
        {"Escape", se + "key code 53"},
        {"control+option+up", se + "key code 126 using {control down, option down}"},
        {"7", se + "keystroke \"7\""},
    };
    for (const auto& [combo, line] : cases) EXPECT_EQ(mac_key_script(combo), line) << combo;
    EXPECT_EQ(error_of([] { mac_key_script("win+r"); }), "unknown modifier 'win' (use ctrl, shift, alt, cmd)");
}

TEST(MacScripts, PressLinesActivateThenStepWithTheFramingWindowRaised)
{
    // Three steps give 11 lines: two to activate LightBurn, one for the first step, and four for
    // each later one. Those four wait for the framing window, raise it, wait again and then act.
    // The first step has no raise, as it is what opens the window.
    const Strings lines = mac_press_lines("alt+r, click:Contour, tab");
    const std::string raise = mac_raise_framing_script();
    EXPECT_EQ(lines, (Strings{"tell application \"LightBurn\" to activate", "delay 0.2",
                              "tell application \"System Events\" to keystroke \"r\" using {option down}",
                              "delay 0.6", raise, "delay 0.2", mac_click_script("Contour"),
                              "delay 0.6", raise, "delay 0.2",
                              "tell application \"System Events\" to key code 48"}));
    // Without its first letter, the text matches Frame and frame alike.
    EXPECT_NE(raise.find("whose name contains \"rame\""), std::string::npos);
    EXPECT_NE(raise.find("perform action \"AXRaise\""), std::string::npos);
    EXPECT_EQ(error_of([] { mac_press_lines(" , "); }), "no hotkey set");
}

TEST(MacScripts, ClickNameStaysInsideItsText)
{
    for (const std::string& name : HOSTILE_NAMES) {
        const std::string script = mac_click_script(name);
        const std::string before = "if name of e is ";
        std::size_t at = script.find(before);
        ASSERT_NE(at, std::string::npos);
        at += before.size();
        // Reads the literal back as AppleScript would and must get the exact name. It also moves
        // `at` to the character after the closing quote, which the next check needs.
        EXPECT_EQ(read_applescript_literal(script, at), name);
        EXPECT_EQ(script.substr(at, script.find('\n', at) - at), " then") << name;
        // The same script made for X, with its three characters "X" swapped for the quoted name,
        // must be identical. So the name changes nothing outside its literal. The position found
        // in one script fits the other because the text before the name doesn't depend on it.
        EXPECT_EQ(script, mac_click_script("X").replace(script.find(before) + before.size(), 3,
                                                        applescript_quote(name)));
    }
    const std::string script = mac_click_script("Hull");
    EXPECT_NE(script.find("every window whose name contains \"rame\""), std::string::npos);
    EXPECT_NE(script.find("entire contents of w"), std::string::npos);
    EXPECT_NE(script.find("return \"OK\""), std::string::npos);
    // The last line is reached only if no button matched, so a missing button is reported instead
    // of passing silently.
    EXPECT_EQ(script.substr(script.rfind('\n') + 1), "return \"NOTFOUND\"");
}

TEST(MacScripts, StopVisibleAndTitleScripts)
{
    const std::string stop = mac_stop_script();
    // Only the presence of each part is checked, not the order. The script returns whether it
    // stopped anything, starting from false.
    for (const char* part : {"set stopped to false", "whose name contains \"rame\"", "set frontmost to true",
                             "perform action \"AXRaise\" of w", "key code 53", "set stopped to true",
                             "return stopped"})
        EXPECT_NE(stop.find(part), std::string::npos) << part;
    const std::string visible =
        "tell application \"System Events\" to set visible of (every process whose name is \"LightBurn\") to ";
    // Hiding is a single line; showing with the second flag set adds the activate line after it,
    // so LightBurn is visible before it is brought forward.
    EXPECT_EQ(mac_visible_lines(false, false), Strings{visible + "false"});
    EXPECT_EQ(mac_visible_lines(true, true), (Strings{visible + "true", "tell application \"LightBurn\" to activate"}));
    EXPECT_EQ(mac_window_names_script(),
              "tell application \"System Events\" to get name of every window of process \"LightBurn\"");
}

TEST(UiaScript, NameStaysInsideItsText)
{
    // The name made of the template's own placeholders checks the order of filling in: if the
    // handle were put in after the name, the number would land inside the name and the literal
    // would read back wrong.
    for (const std::string& name : HOSTILE_NAMES) {
        const std::string script = uia_click_script(459860, name);
        const std::string before = "$want = ";
        std::size_t at = script.find(before);
        ASSERT_NE(at, std::string::npos);
        at += before.size();
        EXPECT_EQ(read_ps_literal(script, at), name);
        EXPECT_EQ(script.at(at), '\n') << name;   // nothing after the literal on its line
        // Everything else is the template with the handle filled in.
        std::string rest = script;
        // Puts the placeholder back over the whole literal, quotes included. The length is where
        // the reader stopped minus where the literal began.
        rest.replace(script.find(before) + before.size(), at - script.find(before) - before.size(), "__NAME__");
        std::string want = UIA_CLICK_PS;
        want.replace(want.find("__HWND__"), 8, "459860");
        EXPECT_EQ(rest, want) << name;
    }
}

TEST(UiaScript, WhatTheScriptDoes)
{
    const std::string script = uia_click_script(459860, "Contour");
    // These are pieces of text to be found, so the test shows that they are in the script but
    // doesn't run it. The handle appears as a long because a window handle can be 64 bits wide.
    for (const char* part : {
             "$ErrorActionPreference = 'Stop'",
             "SetProcessDPIAware", "SetCursorPos", "mouse_event",
             "Add-Type -AssemblyName UIAutomationClient", "Add-Type -AssemblyName UIAutomationTypes",
             "FromHandle([System.IntPtr]::new([long]459860))",
             "[System.Windows.Automation.TreeScope]::Descendants",
             "[System.Windows.Automation.Condition]::TrueCondition",
             "$n.Trim() -ieq $want",
             "-imatch 'Button|RadioButton|CheckBox|ListItem|TabItem|MenuItem'",
             "Write-Output ('NOTFOUND ' + ($named -join ' | '))",
             "SelectionItemPattern", "\"OK select $type\"", "InvokePattern", "\"OK invoke $type\"",
             "TogglePattern", "\"OK toggle $type\"",
             "[MidpointRounding]::ToEven",
             "mouse_event(2, 0, 0, 0", "mouse_event(4, 0, 0, 0",
             "\"OK mouse click $type at $x,$y\""})
        EXPECT_NE(script.find(part), std::string::npos) << part;
    // Select before Invoke before Toggle; the mouse only when none applies.
    EXPECT_LT(script.find("SelectionItemPattern"), script.find("InvokePattern"));
    EXPECT_LT(script.find("InvokePattern"), script.find("TogglePattern"));
    // The rectangle is needed just for the mouse click, so its place after the last pattern shows
    // that the mouse comes last.
    EXPECT_LT(script.find("TogglePattern"), script.find("BoundingRectangle"));
}

TEST(Quoting, PowerShellAndAppleScriptLiterals)
{
    EXPECT_EQ(powershell_quote("it's"), "'it''s'");
    // The strings are split around the letter a because it is a hex digit: written together, the
    // compiler would read it as part of the \x escape. Curly quotes are doubled with their own
    // kind.
    EXPECT_EQ(powershell_quote("\xE2\x80\x98" "a" "\xE2\x80\x99"), "'\xE2\x80\x98\xE2\x80\x98" "a" "\xE2\x80\x99\xE2\x80\x99'");
    // Between single quotes PowerShell expands nothing, so dollar signs, backslashes and double
    // quotes stay as they are.
    EXPECT_EQ(powershell_quote("$(x) \\ \""), "'$(x) \\ \"'");
    EXPECT_EQ(applescript_quote("Say \"Hi\" \\"), "\"Say \\\"Hi\\\" \\\\\"");
}

TEST(Quoting, WindowsCommandLine)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"a\"b", "\"a\\\"b\""},
        {"trail\\", "trail\\"},
        {"trail space\\", "\"trail space\\\\\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"new\nline", "\"new\nline\""},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(windows_quote_arg(arg), quoted) << arg;
    // Each argument is quoted on its own and then joined with blanks, so only the one containing a
    // blank gets quotes.
    EXPECT_EQ(windows_command_line({"powershell", "-Command", "a b"}), "powershell -Command \"a b\"");
}
