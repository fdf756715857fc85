// The red light's steps (start, mode switch, stop) over a recording desktop,
// and on this desktop, which can't press keys; the keys read from settings.

#include "common/errors.h"
#include "common/log.h"
#include "config/config.h"
#include "lightburn/lightburn.h"
#include "support/qt_print.h"
#include "support/recording_windows.h"
#include "support/testing.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// "ValueError: message", or "" when fn throws nothing.
template <class F>
QString error_of(F fn)
{
    try {
        fn();
    } catch (const StationError& e) {
        // The error's kind goes in front, so the checks below can tell a refused setting
        // (ValueError) from a desktop that failed to act (LightBurnError). Exceptions other than
        // StationError pass through and fail the test.
        return QString::fromStdString(e.kind()) + ": " + e.message();
    }
    return QString();
}

// Each test gets a new desk and a new framing object, so the mode starts unknown and the call list
// empty. The desk writes down each call as a line of text, and the order of those lines is what
// the tests check.
class Framing : public ::testing::Test {
protected:
    void SetUp() override { slog::setup_log(dir.filePath("station.log")); }
    // Runs before the members are destroyed, so the log file is closed by the time QTemporaryDir
    // removes its folder.
    void TearDown() override { slog::close_log(); }
    // Reads the whole file each time: a check sees the lines of all steps so far, not just those
    // of the last one.
    QString log() const { return QString::fromUtf8(read_file(dir.filePath("station.log"))); }

    QTemporaryDir dir;
    RecordingWindows desk;
    // Holds on to desk, so it must be declared after it: members are built in the order they are
    // declared.
    LightBurnFraming framing{desk};
};

} // namespace

TEST_F(Framing, ClicksWhileTheyWorkThenKeysForGood)
{
    // The first switch after start-up: the mode is unknown, so the click is tried.
    framing.set_frame_mode("bounds");
    EXPECT_EQ(framing.frame_mode(), QString("bounds"));
    framing.set_frame_mode("hull");
    EXPECT_EQ(desk.calls(), (QStringList{"click Bounds", "click Hull"}));

    // Hull to contour with clicks failing: the failed click, then one key.
    desk.set_click_works(false);
    framing.set_frame_mode("contour");
    EXPECT_EQ(framing.frame_mode(), QString("contour"));
    EXPECT_FALSE(framing.click_works());
    // The first two entries are the clicks that worked. Hull to contour is one step forward, hence
    // a single f1 after the failed click.
    EXPECT_EQ(desk.calls().mid(2), (QStringList{"click Contour", "press_in_framing_window f1"}));
    EXPECT_TRUE(log().contains("INFO Pressing LightBurn's framing buttons by name didn't work; using f1 instead"));
    EXPECT_TRUE(log().contains("INFO Framing mode hull -> contour: f1 x1"));

    // Once a click failed, no click is tried again, even if clicks would work.
    desk.set_click_works(true);
    // The key only moves forward through bounds, hull, contour and round again. From contour, the
    // first press gives bounds and the second hull.
    framing.set_frame_mode("hull", "pgdn");   // contour to hull: two steps
    EXPECT_EQ(desk.calls().mid(4), (QStringList{"press_in_framing_window pgdn", "press_in_framing_window pgdn"}));
    EXPECT_TRUE(log().contains("INFO Framing mode contour -> hull: pgdn x2"));

    framing.set_frame_mode("hull");   // already there: nothing
    // Two clicks, then a failed click with its key, then two keys make 6; the switch to the
    // current mode added none.
    EXPECT_EQ(desk.calls().size(), 6);
}

TEST_F(Framing, FirstSwitchWithFailingClicksCountsFromBounds)
{
    desk.set_click_works(false);
    // No mode is known and the click fails, so the count starts at bounds. Bounds to bounds is
    // zero presses, yet the mode is recorded as known from here on.
    framing.set_frame_mode("bounds");
    EXPECT_EQ(desk.calls(), QStringList{"click Bounds"});
    EXPECT_EQ(framing.frame_mode(), QString("bounds"));
    EXPECT_TRUE(log().contains("INFO Framing mode bounds -> bounds: f1 x0"));
}

TEST_F(Framing, ButtonNamesFromTheSettings)
{
    const std::vector<std::pair<ModeButtonNames, QString>> cases = {
        {{{"bounds", "Frame Box"}, {"contour", "Outline"}}, "click Hull"},   // no hull: its own name
        {{{"hull", ""}}, "click Hull"},
        {{{"hull", "Convex"}}, "click Convex"},
    };
    for (const auto& [names, call] : cases) {
        // A new desk and framing object for each case: with shared ones the second switch to hull
        // would find the mode already set and call nothing.
        RecordingWindows d;
        LightBurnFraming f(d);
        f.set_frame_mode("hull", "f1", names);
        EXPECT_EQ(d.calls(), QStringList{call});
    }
}

TEST_F(Framing, AFailedSwitchKeepsTheModeItHad)
{
    desk.set_click_works(false);
    // This failed click puts the framing object on keys for good, so the next switch goes straight
    // to the press that is made to fail.
    framing.set_frame_mode("bounds");
    desk.set_press_error("LightBurn's window was not found");
    EXPECT_EQ(error_of([&] { framing.set_frame_mode("hull"); }), "LightBurnError: LightBurn's window was not found");
    // The mode is stored only after the presses succeed. Were it stored earlier, the next switch
    // would count its steps from a mode LightBurn never reached.
    EXPECT_EQ(framing.frame_mode(), QString("bounds"));

    // A next-mode key written as a sequence is refused before any press.
    const int before = desk.calls().size();
    EXPECT_EQ(error_of([&] { framing.set_frame_mode("contour", "f1, tab"); }), "ValueError: unknown key 'f1,tab'");
    EXPECT_EQ(desk.calls().size(), before);
    EXPECT_EQ(framing.frame_mode(), QString("bounds"));

    // The mode name is checked before the frame key goes out, so a bad name can't turn the red
    // light on.
    EXPECT_EQ(error_of([&] { framing.start_framing("red"); }), "ValueError: unknown framing mode 'red'");
    EXPECT_EQ(desk.calls().size(), before);
}

TEST_F(Framing, StartPressesTheFrameKeyThenSwitches)
{
    framing.start_framing("contour", "alt+r, tab", "f1", {{"contour", "Outline"}});
    EXPECT_EQ(desk.calls(), (QStringList{"press alt+r, tab", "click Outline"}));
    EXPECT_EQ(framing.frame_mode(), QString("contour"));

    // LightBurn keeps its mode: a new start in it presses only the frame key.
    framing.stop_framing();
    framing.start_framing("contour");
    // Skips the two calls of the first start. The stop asks the desk first and then presses the
    // default key, escape; the second start has no click because the mode is still contour.
    EXPECT_EQ(desk.calls().mid(2), (QStringList{"stop_framing", "press escape", "press alt+r"}));
}

TEST_F(Framing, StopFollowsTheDesktopsRule)
{
    // The desk's own stop comes first in each case. The fallback key follows only if this desktop
    // needs one, no framing window was open and the key isn't empty. The "already off" line
    // belongs to a desktop that needs no key and found no window.
    struct Case {
        bool without_key;   // Windows
        bool framing_open;
        QString fallback;
        QStringList calls;
        bool logged_off;
    };
    const std::vector<Case> cases = {
        {true, true, "escape", {"stop_framing"}, false},
        {true, false, "escape", {"stop_framing"}, true},
        {false, true, "escape", {"stop_framing"}, false},
        {false, false, "escape", {"stop_framing", "press escape"}, false},
        {false, false, "alt+r", {"stop_framing", "press alt+r"}, false},
        {false, false, "", {"stop_framing"}, false},
    };
    for (const Case& c : cases) {
        // The log is closed, deleted and opened again for each case; otherwise the "already off"
        // line of the second case would still be found in the later ones.
        slog::close_log();
        QFile::remove(dir.filePath("station.log"));
        slog::setup_log(dir.filePath("station.log"));
        RecordingWindows d;
        d.set_stop_without_key(c.without_key);
        if (c.framing_open) d.set_framing_window(WindowHandle(77));
        LightBurnFraming f(d);
        f.stop_framing(c.fallback);
        EXPECT_EQ(d.calls(), c.calls);
        EXPECT_TRUE(log().contains("INFO Stopping the red light"));
        EXPECT_EQ(log().contains("INFO No Live Framing window open: red light already off"), c.logged_off);
    }
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
TEST_F(Framing, ThisDesktopCantPressButChecksTheKeysFirst)
{
    NoWindows none;
    LightBurnFraming f(none);
    const QString no_keys = "LightBurnError: Pressing LightBurn hotkeys only works on Windows and macOS";
    EXPECT_EQ(error_of([&] { f.start_framing("bounds"); }), no_keys);
    EXPECT_EQ(error_of([&] { f.stop_framing("escape"); }), no_keys);
    EXPECT_EQ(error_of([&] { f.set_frame_mode("hull"); }), no_keys);   // the click fails, then the key
    // Neither the click nor the key worked, so the mode stays unknown instead of becoming hull.
    EXPECT_FALSE(f.frame_mode().has_value());
    // The key text is parsed before the desktop is asked to press it: a typing mistake in the
    // settings gets its own message even here.
    EXPECT_EQ(error_of([&] { f.start_framing("bounds", "win+r"); }),
              "ValueError: unknown modifier 'win' (use ctrl, shift, alt, cmd)");
    EXPECT_EQ(error_of([&] { none.press(" , "); }), "ValueError: no hotkey set");
    EXPECT_EQ(error_of([&] { none.press_in_framing_window("click:A-B"); }),
              "ValueError: button name 'A-B' must be letters, numbers and spaces");
    f.stop_framing("");   // no key to press: nothing happens
}
#endif

TEST(FramingKeys, FromTheRedlightSettings)
{
    struct Case {
        json redlight;   // merged over the defaults
        QString start, next, stop;
    };
    // An empty start or next_mode falls back to its default. An empty stop takes the start key
    // from the settings, and only when that is empty too does it become escape, as the fourth case
    // shows.
    const std::vector<Case> cases = {
        {json::object(), "alt+r", "f1", "escape"},
        {{{"stop", ""}}, "alt+r", "f1", "alt+r"},                      // the frame key stops it too
        {{{"start", "ctrl+f"}, {"stop", ""}}, "ctrl+f", "f1", "ctrl+f"},
        {{{"start", ""}, {"stop", ""}, {"next_mode", ""}}, "alt+r", "f1", "escape"},
        {{{"start", "alt+r, click:Bounds"}, {"next_mode", "pgdn"}, {"stop", "esc"}}, "alt+r, click:Bounds", "pgdn", "esc"},
    };
    for (const Case& c : cases) {
        json cfg = config::defaults();
        // Set key by key, so settings a case doesn't mention keep their defaults.
        for (auto it = c.redlight.begin(); it != c.redlight.end(); ++it) cfg["redlight"][it.key()] = it.value();
        const FramingKeys keys = framing_keys(cfg);
        EXPECT_EQ(keys.start, c.start);
        EXPECT_EQ(keys.next, c.next);
        EXPECT_EQ(keys.stop, c.stop);
    }
    json cfg = config::defaults();
    EXPECT_EQ(framing_keys(cfg).buttons,
              (ModeButtonNames{{"bounds", "Bounds"}, {"hull", "Hull"}, {"contour", "Contour"}}));
    cfg["redlight"]["mode_buttons"] = {{"hull", 5}, {"contour", "Outline"}};
    // The number 5 is no name and is dropped, and bounds is absent because the whole object was
    // replaced. A mode without an entry is later clicked by its own name.
    EXPECT_EQ(framing_keys(cfg).buttons, (ModeButtonNames{{"contour", "Outline"}}));

    EXPECT_NO_THROW(check_key_sequence("alt+r, click:Hull"));
    EXPECT_EQ(error_of([] { check_key_sequence("alt+r, click:"); }),
              "ValueError: button name '' must be letters, numbers and spaces");
}

TEST(FramingLink, TheLinkFramesThroughItsDesktop)
{
    auto recorder = std::make_unique<RecordingWindows>();
    // The link takes ownership of the recorder, so the plain pointer is fetched before the move
    // and is good only while lb lives.
    RecordingWindows* desk = recorder.get();
    LightBurn lb(QStringLiteral("127.0.0.1"), 3.0, QString(), 0, 0, std::move(recorder));
    const FramingKeys keys = framing_keys(config::defaults());

    lb.start_framing("hull", keys);
    EXPECT_EQ(lb.frame_mode(), QString("hull"));
    lb.set_frame_mode("contour", keys);
    lb.stop_framing(keys.stop);
    lb.press("f5");
    EXPECT_EQ(desk->calls(),
              (QStringList{"press alt+r", "click Hull", "click Contour", "stop_framing", "press escape", "press f5"}));
    // The order matters as well as the names: key presses are counted along this list.
    EXPECT_EQ(LightBurnFraming::FRAME_MODES, (QStringList{"bounds", "hull", "contour"}));
}
