// Hotkeys, clicks and framing by the Win32 code, against the fake LightBurn
// window program under Wine: keys are checked by what the fake's windows
// receive.
#include "lightburn/frame_control.h"
#include "lightburn/scripts.h"
#include "lightburn/win32_desktop.h"
#include "wine/check.h"
#include "wine/fake_lightburn.h"

#include <fstream>
#include <iterator>
#include <shellapi.h>

namespace {

using Lines = std::vector<std::string>;

bool visible(HWND w) { return IsWindowVisible(w) != FALSE; }

// The key lines from `from` on, once `count` of them have come.
Lines keys_when(const FakeLightBurn& lb, std::size_t from, std::size_t count)
{
    // The result of the wait is ignored: after a time-out the list is just shorter, and the
    // caller's comparison then shows which keys did come. Extra keys that have arrived also make
    // it differ.
    wait_until([&] { return lb.keys_since(from).size() >= count; });
    return lb.keys_since(from);
}

std::wstring wide(const std::string& s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

} // namespace

// The press must first show the hidden main window again and send alt+r there. The keys after it
// need a new target, because the framing window exists only once alt+r has been handled.
WTEST(a_sequence_goes_first_to_the_main_window_then_to_the_framing_window)
{
    FakeLightBurn lb;
    HWND main = lb.window(MAIN_TITLE);
    REQUIRE(main);
    LogLines log;
    Win32Desktop desk(log.sink());
    desk.hide();
    REQUIRE(!visible(main));
    const std::size_t from = lb.events().size();

    // Alt+R opens the fake's Live Framing window, as LightBurn's does.
    desk.press("alt+r, tab, left");

    CHECK(visible(main));
    CHECK(!desk.hidden());
    CHECK(desk.hidden_windows().empty());
    // Eight lines are due: alt+r gives four (Alt down, R down, R up, Alt up), tab and left two
    // each. The last number of a line is the extended flag, which is 1 for left. The parentheses
    // around Lines{...} keep its commas from splitting the macro's arguments.
    CHECK_EQ(keys_when(lb, from, 8), (Lines{
        "key main down 18 0", "key main down 82 0", "key main up 82 0", "key main up 18 0",
        "key framing down 9 0", "key framing up 9 0", "key framing down 37 1", "key framing up 37 1"}));
    CHECK(log.has("INFO Pressing alt+r, tab, left in LightBurn"));
    CHECK(log.has("INFO   key alt+r -> window '" + MAIN_TITLE + "'"));
    CHECK(log.has("INFO   key tab -> window 'Live Framing'"));
}

WTEST(hotkeys_reach_the_framing_window_with_their_modifiers_and_extended_flag)
{
    struct Case {
        std::string combo;
        Lines want;
    };
    // cmd sends the code of ctrl (17) and option that of alt (18). Modifiers go down in the order
    // written and come up in reverse, as option+shift+pgdn shows: 18, 16, 34 down, then 34, 16, 18
    // up.
    const std::vector<Case> cases = {
        {"f1", {"key framing down 112 0", "key framing up 112 0"}},
        {"cmd+r", {"key framing down 17 0", "key framing down 82 0", "key framing up 82 0", "key framing up 17 0"}},
        {"ctrl + Period", {"key framing down 17 0", "key framing down 190 0", "key framing up 190 0", "key framing up 17 0"}},
        {"option+shift+pgdn", {"key framing down 18 0", "key framing down 16 0", "key framing down 34 1",
                               "key framing up 34 1", "key framing up 16 0", "key framing up 18 0"}},
        {"7", {"key framing down 55 0", "key framing up 55 0"}},
        {"Home", {"key framing down 36 1", "key framing up 36 1"}},
        {"delete", {"key framing down 46 1", "key framing up 46 1"}},
    };
    FakeLightBurn lb({L"--framing", L"--no-small"});
    REQUIRE(lb.wait_for("opened framing"));
    Win32Desktop desk;
    for (const Case& c : cases) {
        const std::size_t from = lb.events().size();
        desk.press_in_framing_window(c.combo);
        CHECK_EQ(keys_when(lb, from, c.want.size()), c.want);
    }
    CHECK(lb.saw("mode hull"));   // F1 stepped the fake's framing mode
}

// A bad step anywhere must stop the whole text before its first key: alt+r is valid in two of the
// cases and still mustn't be sent.
WTEST(bad_key_text_presses_nothing)
{
    struct Case {
        std::string combo;
        bool one_hotkey;   // given to press_in_framing_window, which wants one
        std::string message;
    };
    const std::vector<Case> cases = {
        {"win+r", false, "unknown modifier 'win' (use ctrl, shift, alt, cmd)"},
        {"alt+f13", false, "unknown key 'f13'"},
        {"alt+r, click:Con-tour", false, "button name 'Con-tour' must be letters, numbers and spaces"},
        {"alt+r, click:", false, "button name '' must be letters, numbers and spaces"},
        {" , ,", false, "no hotkey set"},
        {"+", false, "no hotkey set"},
        {"f1, tab", true, "unknown key 'f1,tab'"},
        {"click:Hull", true, "unknown key 'click:hull'"},
    };
    FakeLightBurn lb({L"--framing"});
    REQUIRE(lb.wait_for("opened framing"));
    LogLines log;
    Win32Desktop desk(log.sink());
    const std::size_t from = lb.events().size();
    for (const Case& c : cases) {
        // MESSAGE_OF records a failure and returns an empty string when nothing or another error
        // is thrown. No case expects an empty message, so the comparison below then fails as well.
        const std::string message = c.one_hotkey ? MESSAGE_OF(HotkeyError, desk.press_in_framing_window(c.combo))
                                                 : MESSAGE_OF(HotkeyError, desk.press(c.combo));
        CHECK_EQ(message, c.message);
    }
    // That no key arrives can't be waited for, so a stray one gets 300 ms to show up before the
    // check.
    Sleep(300);
    CHECK(lb.keys_since(from).empty());
    CHECK(log.lines().empty());
}

// Starts no fake. It depends on FakeLightBurn's destructor, which waits for the windows of an
// earlier test to go; one left over could be taken for LightBurn's.
WTEST(pressing_without_lightburn_fails_with_the_operators_message)
{
    Win32Desktop desk;
    CHECK_EQ(MESSAGE_OF(DesktopError, desk.press("alt+r")), "LightBurn's window was not found");
}

WTEST(without_a_framing_window_keys_go_where_the_keyboard_is_and_clicks_are_skipped)
{
    FakeLightBurn lb({L"--no-small"});
    HWND main = lb.window(MAIN_TITLE);
    REQUIRE(main);
    // With no framing window, f1 goes to whatever window has the keyboard, so main must be in
    // front for its events to show the key.
    SetForegroundWindow(main);
    LogLines log;
    Win32Desktop desk(log.sink());

    std::size_t from = lb.events().size();
    desk.press_in_framing_window("f1");
    CHECK_EQ(keys_when(lb, from, 2), (Lines{"key main down 112 0", "key main up 112 0"}));
    CHECK(log.has("WARNING Live Framing window not found; pressing f1 anyway"));

    from = lb.events().size();
    // Four key lines are due: two for f2 (113) and two for f3 (114). The click adds none, and its
    // failure doesn't end the sequence.
    desk.press("f2, click:Hull, f3");
    CHECK(log.has("WARNING Live Framing window not found; can't press its Hull button"));
    CHECK(log.has("WARNING Live Framing window not found; pressing f3 in LightBurn's main window"));
    CHECK_EQ(keys_when(lb, from, 4),
             (Lines{"key main down 113 0", "key main up 113 0", "key main down 114 0", "key main up 114 0"}));
}

WTEST(stopping_presses_esc_in_the_framing_window_or_dialog_and_closes_what_stays_open)
{
    struct Case {
        std::vector<std::wstring> options;
        std::string ready;        // the event that says the window is up
        bool found;
        std::string closed;       // the event that says how it closed
        bool closed_by_message;   // Esc didn't close it
    };
    // The four outcomes: Esc closes the framing window, Esc is ignored and a close message ends
    // it, a message box takes the Esc, or nothing is open.
    const std::vector<Case> cases = {
        {{L"--framing"}, "opened framing", true, "closed framing esc", false},
        {{L"--framing", L"--stubborn"}, "opened framing", true, "closed framing close", true},
        {{L"--message-box"}, "ready", true, "closed messagebox 2", false},
        {{}, "ready", false, "", false},
    };
    for (const Case& c : cases) {
        FakeLightBurn lb(c.options);
        REQUIRE(lb.wait_for(c.ready));
        // The ready line can come before the box is on screen. Until it exists, window gives null,
        // which IsWindowVisible answers with FALSE, so polling goes on.
        if (c.closed == "closed messagebox 2")
            REQUIRE(wait_until([&] { return IsWindowVisible(lb.window("LightBurn")) != FALSE; }));
        LogLines log;
        Win32Desktop desk(log.sink());
        const std::size_t from = lb.events().size();

        CHECK_EQ(desk._stop_framing_windows(), c.found);
        CHECK(log.has("INFO LightBurn windows: "));
        CHECK(log.has("'" + MAIN_TITLE + "' visible"));
        CHECK_EQ(log.has("Live Framing window still open after Esc: closed it"), c.closed_by_message);
        // With nothing to stop, no key may reach the main window. Leaving here also keeps
        // options.front() below from being called on this case's empty list.
        if (!c.found) {
            CHECK(lb.keys_since(from).empty());
            continue;
        }
        CHECK(lb.wait_for(c.closed));
        if (c.options.front() == L"--framing") {
            const Lines keys = lb.keys_since(from);
            CHECK(!keys.empty() && keys.front() == "key framing down 27 0");
        }
    }
}

WTEST(framing_starts_switches_by_key_when_clicks_fail_and_stops)
{
    FakeLightBurn lb;
    LogLines log;
    Win32Desktop desk(log.sink());   // Wine's own powershell answers nothing
    FrameControl framing(desk, log.sink());

    // Counting begins at bounds on this first start, and hull is one step on, hence the f1 x1 in
    // the log.
    framing.start_framing("hull", "alt+r", "f1", {});
    // saw doesn't wait, so this also checks that start_framing returns only after the window has
    // come up.
    CHECK(lb.saw("opened framing"));
    CHECK(lb.wait_for("mode hull"));
    CHECK(framing.frame_mode() == std::optional<std::string>("hull"));
    CHECK(!framing.click_works());
    CHECK(log.has("INFO   click 'Hull' in the framing window: "));
    CHECK(log.has("INFO Pressing LightBurn's framing buttons by name didn't work; using f1 instead"));
    CHECK(log.has("INFO Framing mode bounds -> hull: f1 x1"));

    framing.set_frame_mode("bounds");   // two steps on: contour, bounds
    CHECK(lb.wait_for("mode bounds"));
    CHECK(lb.saw("mode contour"));
    CHECK(log.has("INFO Framing mode hull -> bounds: f1 x2"));
    CHECK(!log.has("click 'Bounds'"));   // no click is tried after the first failed one

    framing.stop_framing("escape");
    CHECK(lb.wait_for("closed framing esc"));
    CHECK(framing.frame_mode() == std::optional<std::string>("bounds"));   // LightBurn keeps it

    const std::size_t from = lb.events().size();
    framing.stop_framing("escape");
    CHECK(log.has("INFO No Live Framing window open: red light already off"));
    Sleep(300);
    CHECK(lb.keys_since(from).empty());   // no fallback key on Windows
}

WTEST(ui_automation_click_runs_powershell_and_reads_its_answer)
{
    struct Case {
        std::string mode;          // what the fake PowerShell does
        std::string powershell;    // empty: the fake
        double timeout;
        bool clicked;
        std::string logged;        // after "click '<name>' in the framing window: "
    };
    // The rows cover an answer on standard output, error text with exit code 1, no answer in time
    // and a program that can't be started. Log text is matched as a substring, so the wording
    // after [WinError 2] isn't compared.
    const std::vector<Case> cases = {
        {"ok", "", 20, true, "OK invoke Button"},
        {"notfound", "", 20, false, "NOTFOUND Button:Bounds | Button:Hull | Window:Live Framing"},
        {"fail", "", 20, false, "FindAll : Exception calling \"FromHandle\" with \"1\" argument(s): \"Element not available\""},
        {"sleep", "", 1, false, "failed: timed out after 1 seconds"},
        {"", "no-such-powershell", 20, false, "failed: [WinError 2]"},
    };
    // Quotes of both languages, backslashes (one at the end) and a blank.
    const std::string name = "Say \"Hi\" \\ it's \xE2\x80\x99odd\xE2\x80\x99 \\";
    const std::wstring args_file = fresh_dir() + L"args.bin";
    SetEnvironmentVariableW(L"FAKE_POWERSHELL_ARGS", args_file.c_str());
    const Win32Desktop::Handle window = 0x1234;

    for (const Case& c : cases) {
        DeleteFileW(args_file.c_str());
        SetEnvironmentVariableW(L"FAKE_POWERSHELL", wide(c.mode).c_str());
        LogLines log;
        Win32Desktop desk(log.sink());
        desk.powershell = c.powershell.empty() ? utf8(program_dir()) + "fake_powershell.exe" : c.powershell;
        desk.uia_timeout = c.timeout;

        CHECK_EQ(desk._uia_click(window, name), c.clicked);
        CHECK(log.has("INFO   click '" + name + "' in the framing window: " + c.logged));
        if (!c.powershell.empty()) continue;

        std::ifstream in(utf8(args_file), std::ios::binary);
        const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Lines got;
        // Cuts the file at its NULs. With "812", NUL, "-NoProfile", NUL the first end is 3, so 812
        // is taken and at moves to 4. Each string, the last too, must end in a NUL for the loop to
        // finish.
        for (std::size_t at = 0; at < raw.size();) {
            const std::size_t end = raw.find('\0', at);
            got.push_back(raw.substr(at, end - at));
            at = end + 1;
        }
        REQUIRE(got.size() > 1);
        // The first string is the process id. The rest must equal the arguments unchanged, so the
        // quotes and the closing backslash in name have to survive the command line.
        CHECK_EQ(Lines(got.begin() + 1, got.end()),
                 (Lines{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                        uia_click_script(window, name)}));
        if (c.mode == "sleep") {   // the time-out ended it
            HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, DWORD(std::stoul(got[0])));
            CHECK(!p || WaitForSingleObject(p, 0) == WAIT_OBJECT_0);
            if (p) CloseHandle(p);
        }
    }
    SetEnvironmentVariableW(L"FAKE_POWERSHELL", nullptr);
    SetEnvironmentVariableW(L"FAKE_POWERSHELL_ARGS", nullptr);
}

WTEST(the_systems_powershell_runs_never_one_in_the_working_folder)
{
    // A powershell.exe that would answer OK lies in the working folder.
    const std::wstring dir = fresh_dir();
    // Required before the environment and the folder are changed, since REQUIRE throws and would
    // skip the restoring below.
    REQUIRE(CopyFileW((program_dir() + L"fake_powershell.exe").c_str(), (dir + L"powershell.exe").c_str(), FALSE));
    const std::wstring ran = dir + L"ran.bin";
    SetEnvironmentVariableW(L"FAKE_POWERSHELL", L"ok");
    SetEnvironmentVariableW(L"FAKE_POWERSHELL_ARGS", ran.c_str());
    wchar_t old_dir[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, old_dir);
    SetCurrentDirectoryW(dir.c_str());

    LogLines log;
    Win32Desktop desk(log.sink());
    const bool clicked = desk._uia_click(0x1234, "Hull");   // Wine's own powershell.exe answers nothing
    // Must be read before by_name runs: that one starts the planted program, which then writes the
    // same file.
    const bool planted_ran = GetFileAttributesW(ran.c_str()) != INVALID_FILE_ATTRIBUTES;
    // Looked up by its bare name, the one in the working folder would run.
    Win32Desktop by_name;
    by_name.powershell = "powershell";
    const bool by_name_clicked = by_name._uia_click(0x1234, "Hull");

    SetCurrentDirectoryW(old_dir);
    SetEnvironmentVariableW(L"FAKE_POWERSHELL", nullptr);
    SetEnvironmentVariableW(L"FAKE_POWERSHELL_ARGS", nullptr);
    CHECK(!clicked);
    CHECK(!planted_ran);
    CHECK(log.has("INFO   click 'Hull' in the framing window: "));
    // Shows that the planted program works; without this, the checks above would pass even if it
    // could never run.
    CHECK(by_name_clicked);
}

WTEST(command_lines_come_back_whole_through_the_windows_parser)
{
    // Backslashes before a quote are the hard part: the parser reads five backslashes and a quote
    // as two backslashes and a literal quote, which is what the entry with a and b needs. The
    // first entry is plain because the program name is parsed by other rules.
    const Lines args = {"prog", "plain", "two words", "", "quote\"inside", "trail\\", "trail space\\",
                        "\\\\server\\share\\", "a\\\\\"b", "new\nline", uia_click_script(42, "it's \"x\" \\")};
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(wide(windows_command_line(args)).c_str(), &argc);
    REQUIRE(argv);
    Lines back;
    for (int i = 0; i < argc; ++i) back.push_back(utf8(argv[i]));
    LocalFree(argv);
    CHECK_EQ(back, args);
}

WTEST(key_tables_and_parser_as_built_by_mingw)
{
    // F keys are numbered in a row from F1 = 112, so F12 is 112 + 11 = 123. Letters take the code
    // of the capital: a gives 65.
    CHECK_EQ(win_vk("f12"), 123);
    CHECK_EQ(win_vk("a"), 65);
    CHECK_EQ(win_vk("0"), 48);
    const Hotkey hk = parse_hotkey(" ALT+Shift+F1 ");
    CHECK_EQ(hk.mods, (Lines{"alt", "shift"}));
    CHECK_EQ(hk.key, "f1");
}
