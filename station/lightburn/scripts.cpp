/*
 * Builds the PowerShell and AppleScript texts that click buttons and press keys in LightBurn, and
 * the Windows command line that can carry a script; nothing here runs them. Names and keys given
 * by a caller pass through the quoting function of the target language before they enter a script.
 * A key sequence is parsed first, then turned into click, key, raise and delay lines in the order
 * of its steps. The functions keep no state between calls, so they can be called in any order.
 */
#include "lightburn/scripts.h"

#include "lightburn/keys.h"

#include <charconv>

// Runs inside PowerShell with the framing window's handle and the wanted
// button's name filled in. Prints "OK ..." when it clicked, "NOTFOUND ..."
// with the window's named elements when nothing matched; any error stops it
// with the error's text on the error output.
const char* const UIA_CLICK_PS = R"PS($ErrorActionPreference = 'Stop'
try { [Console]::OutputEncoding = [System.Text.Encoding]::UTF8 } catch { }
Add-Type -Namespace StationUia -Name Native -MemberDefinition '[DllImport("user32.dll")] public static extern bool SetProcessDPIAware(); [DllImport("user32.dll")] public static extern bool SetCursorPos(int x, int y); [DllImport("user32.dll")] public static extern void mouse_event(uint flags, uint dx, uint dy, uint data, System.UIntPtr extra);'
[StationUia.Native]::SetProcessDPIAware() | Out-Null
Add-Type -AssemblyName UIAutomationClient
Add-Type -AssemblyName UIAutomationTypes
$want = __NAME__
$window = [System.Windows.Automation.AutomationElement]::FromHandle([System.IntPtr]::new([long]__HWND__))
$all = $window.FindAll([System.Windows.Automation.TreeScope]::Descendants, [System.Windows.Automation.Condition]::TrueCondition)
function Get-TypeName($e) { $e.Current.ControlType.ProgrammaticName -replace '^ControlType\.', '' }
$found = $null
foreach ($e in $all) {
    $n = $e.Current.Name
    if ($n -and $n.Trim() -ieq $want -and $e.Current.ControlType.ProgrammaticName -imatch 'Button|RadioButton|CheckBox|ListItem|TabItem|MenuItem') { $found = $e; break }
}
if ($null -eq $found) {
    foreach ($e in $all) {
        $n = $e.Current.Name
        if ($n -and $n.Trim() -ieq $want) { $found = $e; break }
    }
}
if ($null -eq $found) {
    $named = @(foreach ($e in $all) { if ($e.Current.Name) { (Get-TypeName $e) + ':' + $e.Current.Name } })
    Write-Output ('NOTFOUND ' + ($named -join ' | '))
    exit 0
}
$type = Get-TypeName $found
$pattern = $null
if ($found.TryGetCurrentPattern([System.Windows.Automation.SelectionItemPattern]::Pattern, [ref]$pattern)) {
    $pattern.Select(); Write-Output "OK select $type"; exit 0
}
if ($found.TryGetCurrentPattern([System.Windows.Automation.InvokePattern]::Pattern, [ref]$pattern)) {
    $pattern.Invoke(); Write-Output "OK invoke $type"; exit 0
}
if ($found.TryGetCurrentPattern([System.Windows.Automation.TogglePattern]::Pattern, [ref]$pattern)) {
    $pattern.Toggle(); Write-Output "OK toggle $type"; exit 0
}
$r = $found.Current.BoundingRectangle
$x = [int][Math]::Round($r.Left + $r.Width / 2, [MidpointRounding]::ToEven)
$y = [int][Math]::Round($r.Top + $r.Height / 2, [MidpointRounding]::ToEven)
[StationUia.Native]::SetCursorPos($x, $y) | Out-Null
[StationUia.Native]::mouse_event(2, 0, 0, 0, [System.UIntPtr]::Zero)
[StationUia.Native]::mouse_event(4, 0, 0, 0, [System.UIntPtr]::Zero)
Write-Output "OK mouse click $type at $x,$y")PS";

namespace {

// Fills the first occurrence and leaves the text as it is when there is none. That is enough for
// UIA_CLICK_PS, which holds each placeholder once.
void replace_once(std::string& text, const std::string& what, const std::string& with)
{
    const auto at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
}

// PowerShell takes these as single quotes besides the plain one.
const char* const TYPO_QUOTES[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};

// Left open at the end: a caller adds either a newline and a block closed by "end tell", or " to
// ..." for a command on one line.
const char* const SYSTEM_EVENTS = "tell application \"System Events\"";

} // namespace

// Each quote character is doubled as itself, because PowerShell reads the pair as one literal
// quote: it's becomes 'it''s'.
std::string powershell_quote(const std::string& text)
{
    std::string out = "'";
    for (std::string::size_type i = 0; i < text.size();) {
        bool typo = false;
        for (const char* q : TYPO_QUOTES) {
            // Each of these quotes is three bytes long in UTF-8. Near the end of the text compare
            // sees fewer bytes and simply reports a difference.
            if (text.compare(i, 3, q) == 0) {
                out += q;
                out += q;
                i += 3;
                typo = true;
                break;
            }
        }
        // The break left only the inner loop, and i already stands past the quote. The outer loop
        // must check it against the size again before text[i] is read.
        if (typo) continue;
        if (text[i] == '\'') out += '\'';
        out += text[i++];
    }
    return out + "'";
}

std::string applescript_quote(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string uia_click_script(std::uintptr_t hwnd, const std::string& name)
{
    // Room enough for a 64-bit handle, which has at most 20 decimal digits. to_chars writes no
    // terminating zero, so the text is taken from the pointer pair.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, hwnd).ptr;
    std::string script = UIA_CLICK_PS;
    // The handle first: the name can't hold a placeholder that is then filled.
    replace_once(script, "__HWND__", std::string(digits, end));
    replace_once(script, "__NAME__", powershell_quote(name));
    return script;
}

std::string mac_click_script(const std::string& name)
{
    // The try block lets the search go on when an element's name can't be read or its click fails.
    // "NOTFOUND" is reached only after every element of every matching window has been passed.
    return std::string(SYSTEM_EVENTS) + "\n"
           "\ttell process \"LightBurn\"\n"
           "\t\trepeat with w in (every window whose name contains \"rame\")\n"
           "\t\t\trepeat with e in (entire contents of w)\n"
           "\t\t\t\ttry\n"
           "\t\t\t\t\tif name of e is " + applescript_quote(name) + " then\n"
           "\t\t\t\t\t\tclick e\n"
           "\t\t\t\t\t\treturn \"OK\"\n"
           "\t\t\t\t\tend if\n"
           "\t\t\t\tend try\n"
           "\t\t\tend repeat\n"
           "\t\tend repeat\n"
           "\tend tell\n"
           "end tell\n"
           "return \"NOTFOUND\"";
}

std::string mac_key_script(const std::string& combo)
{
    const Hotkey hk = parse_hotkey(combo);
    std::string using_clause;
    // Two modifiers give " using {first, second}"; with none the clause stays empty and the
    // command ends after the key.
    if (!hk.mods.empty()) {
        using_clause = " using {";
        for (std::size_t i = 0; i < hk.mods.size(); ++i)
            using_clause += (i ? ", " : "") + MAC_MODS.at(hk.mods[i]);
        using_clause += "}";
    }
    const auto code = MAC_KEYCODE.find(hk.key);
    // A key with an entry in MAC_KEYCODE is sent by its code; the others are typed as text.
    if (code != MAC_KEYCODE.end())
        return std::string(SYSTEM_EVENTS) + " to key code " + std::to_string(code->second) + using_clause;
    std::string ch = hk.key;
    // keystroke types its text literally, so these key names must become their characters or the
    // whole word would be typed.
    if (ch == "period") ch = ".";
    if (ch == "comma") ch = ",";
    return std::string(SYSTEM_EVENTS) + " to keystroke " + applescript_quote(ch) + using_clause;
}

std::string mac_raise_framing_script()
{
    return std::string(SYSTEM_EVENTS) + "\n"
           "\ttell process \"LightBurn\"\n"
           "\t\trepeat with w in (every window whose name contains \"rame\")\n"
           "\t\t\tperform action \"AXRaise\" of w\n"
           "\t\tend repeat\n"
           "\tend tell\n"
           "end tell";
}

std::vector<std::string> mac_press_lines(const std::string& seq)
{
    // The whole sequence is parsed before a line is built, so a bad later step can't leave a
    // half-made script.
    const std::vector<Step> steps = parse_sequence(seq);
    char delay[32];
    // to_chars ignores the locale, so the number can't get a decimal comma, which AppleScript
    // would not read as a number.
    const std::string step_delay = "delay " + std::string(delay, std::to_chars(delay, delay + sizeof delay, STEP_DELAY).ptr);
    // activate also starts LightBurn when it isn't running. The pause gives it time to come
    // forward, since keys go to the program in front.
    std::vector<std::string> lines = {"tell application \"LightBurn\" to activate", "delay 0.2"};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The first step needs only the opening pair of lines. Three steps therefore give 2 + 3 +
        // 2 * 3 = 11 lines.
        if (i > 0) {
            lines.push_back(step_delay);
            lines.push_back(mac_raise_framing_script());
            lines.push_back("delay 0.2");
        }
        // The hotkey goes back to text and is parsed again in mac_key_script, so text() must give
        // a form that parse_hotkey accepts.
        lines.push_back(steps[i].click ? mac_click_script(steps[i].name) : mac_key_script(steps[i].hotkey.text()));
    }
    return lines;
}

std::string mac_stop_script()
{
    // The key goes to the program in front, so LightBurn is made frontmost and the window raised
    // before each press. With no matching window the focus stays where it is and false is
    // returned.
    return std::string(SYSTEM_EVENTS) + "\n"
           "\ttell process \"LightBurn\"\n"
           "\t\tset stopped to false\n"
           "\t\trepeat with w in (every window whose name contains \"rame\")\n"
           "\t\t\tset frontmost to true\n"
           "\t\t\tperform action \"AXRaise\" of w\n"
           "\t\t\tkey code 53\n"
           "\t\t\tset stopped to true\n"
           "\t\tend repeat\n"
           "\t\treturn stopped\n"
           "\tend tell\n"
           "end tell";
}

std::vector<std::string> mac_visible_lines(bool visible, bool activate)
{
    std::vector<std::string> lines = {
        std::string(SYSTEM_EVENTS) + " to set visible of (every process whose name is \"LightBurn\") to " +
        (visible ? "true" : "false")};
    // Kept apart from the visibility change because activate takes the focus and would start a
    // LightBurn that isn't running.
    if (activate) lines.push_back("tell application \"LightBurn\" to activate");
    return lines;
}

std::string mac_window_names_script()
{
    // osascript prints the list with ", " between the names, so a comma inside a window name can't
    // be told from a separator.
    return std::string(SYSTEM_EVENTS) + " to get name of every window of process \"LightBurn\"";
}

std::string windows_quote_arg(const std::string& arg)
{
    // An empty argument needs its quotes, or it would vanish from the command line. A path such as
    // C:\a\b passes unchanged, as backslashes alone need no quoting.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        // Backslashes are held back until the next character shows whether they must be doubled.
        // In a b\"c the single one becomes 1 * 2 + 1 = 3 before the quote, giving "a b\\\"c".
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each stands for two.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string windows_command_line(const std::vector<std::string>& args)
{
    std::string line;
    // Each argument is quoted on its own and the separating blanks stay outside the quotes: a, an
    // empty text and b c give a "" "b c".
    for (std::size_t i = 0; i < args.size(); ++i) line += (i ? " " : "") + windows_quote_arg(args[i]);
    return line;
}
