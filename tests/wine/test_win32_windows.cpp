// LightBurn's windows found, hidden, shown and read by the Win32 code, against
// the fake LightBurn window program under Wine.
#include "lightburn/win32_desktop.h"
#include "wine/check.h"
#include "wine/fake_lightburn.h"

#include <algorithm>

namespace {

using Handle = Win32Desktop::Handle;
// The desktop code hands out windows as Handle, so a test casts its HWND before comparing the two.
Handle h(HWND w) { return reinterpret_cast<Handle>(w); }
bool visible(HWND w) { return IsWindowVisible(w) != FALSE; }

// Longer than the main window's title, and with LightBurn in it.
const std::wstring FRAMING_WITH_LIGHTBURN = L"Live Framing - LightBurn 2.0.03 - JCZFiber (USB-Lite) - Contour";

} // namespace

// Each hide() takes one more window. The fake opens its main window at 1000 by 700 and the small
// one at 320 by 240, so the main window must go first.
WTEST(hide_takes_the_largest_window_first_then_the_next_and_show_brings_all_back)
{
    FakeLightBurn lb({L"--message-box", L"--framing"});
    HWND main = lb.window(MAIN_TITLE), small = lb.window(SMALL_TITLE);
    REQUIRE(main && small);
    REQUIRE(lb.wait_for("opened framing"));
    // The message box.
    REQUIRE(wait_until([&] { return IsWindowVisible(lb.window("LightBurn")) != FALSE; }));
    HWND box = lb.window("LightBurn"), framing = lb.window("Live Framing");
    LogLines log;
    Win32Desktop desk(log.sink());

    CHECK(!desk.hidden());
    desk.hide();
    CHECK(!visible(main));
    CHECK(visible(small));
    CHECK(desk.hidden());
    desk.hide();
    CHECK(!visible(small));
    // Owned windows (the message box, Live Framing) are never hidden.
    desk.hide();
    // Win32 leaves owned windows on screen when their owner is hidden, so these two stay visible
    // unless hide() picks them itself.
    CHECK(visible(box));
    CHECK(visible(framing));
    // The list keeps the order of hiding, and the third hide() added nothing to it.
    CHECK_EQ(desk.hidden_windows(), (std::vector<Handle>{h(main), h(small)}));

    desk.show();
    CHECK(visible(main));
    CHECK(visible(small));
    CHECK(!desk.hidden());
    CHECK(desk.hidden_windows().empty());
}

// The decoy runs the same fake under another file name, so only its process tells it apart from
// LightBurn.
WTEST(a_window_of_another_program_titled_lightburn_is_never_hidden_pressed_or_closed)
{
    FakeLightBurn lb({L"--framing", L"--framing-title", L"Live Framing"});
    REQUIRE(lb.wait_for("opened framing"));
    // Larger than LightBurn's main window, with an owned window that looks
    // like a framing window: under the title rule all of it was LightBurn's.
    FakeLightBurn decoy({L"--only-window", L"LightBurn - File Explorer", L"--size", L"1200", L"800", L"--framing",
                         L"--framing-title", L"Live Framing - LightBurn"},
                        OTHER_PROGRAM);
    REQUIRE(decoy.wait_for("opened framing"));
    HWND main = lb.window(MAIN_TITLE), framing = lb.window("Live Framing");
    HWND folder = decoy.window("LightBurn - File Explorer"), decoy_framing = decoy.window("Live Framing - LightBurn");
    REQUIRE(main && framing && folder && decoy_framing);
    LogLines log;
    Win32Desktop desk(log.sink());

    const auto windows = desk._windows();
    CHECK(std::count(windows.begin(), windows.end(), h(folder)) == 0);
    CHECK(std::count(windows.begin(), windows.end(), h(decoy_framing)) == 0);
    CHECK(std::count(windows.begin(), windows.end(), h(main)) == 1);
    for (const auto& w : desk._process_windows()) CHECK(w.handle != h(folder) && w.handle != h(decoy_framing));
    CHECK(desk._lightburn_processes() == std::vector<unsigned long>{lb.pid()});
    // This title lacks "LightBurn" while the decoy's has it, so a choice by title alone would land
    // on the wrong window.
    CHECK(desk._framing_window() == h(framing));

    // Two calls use up LightBurn's main and small windows; the third would reach for the folder
    // window if it counted as a candidate.
    for (int i = 0; i < 3; ++i) desk.hide();
    CHECK(!visible(main));
    CHECK(visible(folder));
    const auto hidden = desk.hidden_windows();
    CHECK(std::count(hidden.begin(), hidden.end(), h(folder)) == 0);
    desk.show(true);
    CHECK(visible(main));
    CHECK(visible(folder));

    desk.press("f2");
    CHECK(desk._stop_framing_windows());
    // The fake writes this line only when its framing window receives Esc; a WM_CLOSE would give
    // "closed framing close".
    CHECK(lb.wait_for("closed framing esc"));
    CHECK(visible(folder));
    CHECK(visible(decoy_framing));
    // The fake logs each key it gets and each close, so a stray key or close sent to the decoy
    // would show up here as another line.
    for (const auto& e : decoy.events()) CHECK(e == "ready" || e == "opened framing");
}

WTEST(the_lightburn_the_station_started_is_lightburns_whatever_its_file_is_called)
{
    FakeLightBurn lb({}, OTHER_PROGRAM);
    HWND main = lb.window(MAIN_TITLE);
    REQUIRE(main);
    Win32Desktop desk;
    CHECK(desk._windows().empty());
    desk.hide();
    CHECK(visible(main));

    // From here the process id identifies LightBurn, although its file name still doesn't match.
    desk.set_started_process(lb.pid());
    const auto windows = desk._windows();
    CHECK(std::count(windows.begin(), windows.end(), h(main)) == 1);
    CHECK_EQ(desk.main_title(), MAIN_TITLE);
    desk.hide();
    CHECK(!visible(main));
    desk.show();
    CHECK(visible(main));
}

WTEST(keep_hidden_hides_a_window_again_that_lightburn_shows_again)
{
    FakeLightBurn lb({L"--reshow", L"1"});
    HWND main = lb.window(MAIN_TITLE);
    REQUIRE(main);
    Win32Desktop desk;

    // The fake checks every 100 ms and shows its main window again at the third check that finds
    // it hidden, so after roughly 0.3 s. With --reshow 1 it does so once.
    desk.keep_hidden(6.0);
    CHECK(lb.saw("reshown main"));
    CHECK(!visible(main));
    const auto hidden = desk.hidden_windows();
    // Hiding the same window again adds a second entry, so the list can hold duplicates.
    CHECK_EQ(std::count(hidden.begin(), hidden.end(), h(main)), 2);

    desk.show();   // shows it twice, which does no harm
    CHECK(visible(main));
}

WTEST(show_to_front_restores_a_minimised_lightburn_with_nothing_hidden)
{
    FakeLightBurn lb({L"--minimized", L"--no-small"});
    HWND main = lb.window(MAIN_TITLE);
    REQUIRE(main);
    CHECK(IsIconic(main));
    Win32Desktop desk;

    // Nothing was hidden, so show(true) can't rely on the hidden list and has to find the
    // minimised window itself.
    desk.show(true);
    CHECK(!IsIconic(main));
    CHECK(GetForegroundWindow() == main);
    CHECK_EQ(desk._foreground_title(), MAIN_TITLE);
}

WTEST(main_title_skips_framing_windows_and_cuts_at_511_characters)
{
    struct Case {
        std::vector<std::wstring> options;
        std::string want;
    };
    // 19 characters and 600 x's make 619; the expected title keeps the first 511, which is the
    // prefix and 492 x's.
    const std::wstring long_title = L"LightBurn 2.0.03 - " + std::wstring(600, L'x');
    const std::vector<Case> cases = {
        {{L"--framing", L"--framing-title", FRAMING_WITH_LIGHTBURN}, MAIN_TITLE},
        {{L"--main-title", long_title}, utf8(long_title.substr(0, 511))},
    };
    for (const Case& c : cases) {
        FakeLightBurn lb(c.options);
        Win32Desktop desk;
        CHECK_EQ(desk.main_title(), c.want);
    }
}

WTEST(lightburns_process_windows_and_its_framing_window)
{
    FakeLightBurn lb({L"--framing", L"--framing-title", L"Live Framing"});
    REQUIRE(lb.wait_for("opened framing"));
    HWND main = lb.window(MAIN_TITLE), framing = lb.window("Live Framing");
    REQUIRE(main && framing);
    Win32Desktop desk;

    // Both stay false if the window isn't listed at all, so each check covers its presence as well
    // as its properties.
    bool saw_main = false, saw_framing = false;
    for (const auto& w : desk._process_windows()) {
        if (w.handle == h(main)) saw_main = w.visible && !w.owned && w.title == MAIN_TITLE;
        if (w.handle == h(framing)) saw_framing = w.visible && w.owned && w.title == "Live Framing";
    }
    CHECK(saw_main);
    CHECK(saw_framing);   // found through its process: its title lacks "LightBurn"
    CHECK(desk._framing_window() == h(framing));
    CHECK(desk._wait_framing_window(3.0) == h(framing));
}

WTEST(an_open_lightburn_dialog_stands_in_for_the_framing_window)
{
    FakeLightBurn lb({L"--message-box"});
    // The fake opens the box from a posted message, after its other windows, so it may not exist
    // yet. IsWindowVisible is false for a null handle, which lets the wait simply poll.
    REQUIRE(wait_until([&] { return IsWindowVisible(lb.window("LightBurn")) != FALSE; }));
    Win32Desktop desk;
    CHECK(desk._framing_window() == h(lb.window("LightBurn")));
}

WTEST(without_lightburn_nothing_is_found_and_the_wait_logs_what_there_is)
{
    LogLines log;
    Win32Desktop desk(log.sink());
    CHECK(desk._windows().empty());
    CHECK_EQ(desk.main_title(), "");
    CHECK(!desk._framing_window());
    // With no window to find, the wait runs out and comes back empty, leaving the log line checked
    // next.
    CHECK(!desk._wait_framing_window(0.3));
    CHECK(log.has("INFO LightBurn windows: []"));
    desk.hide();
    CHECK(desk.hidden());   // marked hidden even with nothing to hide
    CHECK(desk.hidden_windows().empty());
}
