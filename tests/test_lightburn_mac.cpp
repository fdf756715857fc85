// LightBurn's windows, keys and framing on macOS, run against a stand-in
// osascript on PATH (tests/standins/osascript) that records each run's
// arguments and answers as the test tells it: the scripts sent, how their
// answers are read, and what a failure or a time-out does.

#include "common/errors.h"
#include "common/log.h"
#include "lightburn/lightburn.h"
#include "lightburn/platform_mac.h"
#include "lightburn/scripts.h"
#include "support/qt_print.h"
#include "support/testing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>

using namespace testing_support;

namespace {

using Args = QStringList;   // one osascript run's arguments

QString q(const std::string& s) { return QString::fromStdString(s); }

// The arguments of a run of these -e lines.
Args e_lines(const std::vector<std::string>& lines)
{
    Args args;
    for (const auto& l : lines) args << "-e" << q(l);
    return args;
}

// Gives the error's kind and message, such as "ValueError: ...", so a test can tell bad text from
// a LightBurnError; an empty string means nothing was thrown. An exception that is not a
// StationError passes through and fails the test.
template <class F>
QString error_of(F fn)
{
    try {
        fn();
    } catch (const StationError& e) {
        return QString::fromStdString(e.kind()) + ": " + e.message();
    }
    return QString();
}

class MacDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(dir.filePath("bin"));
        QDir().mkpath(dir.filePath("standin"));
        // The link has to be named osascript, because that is the name looked up on PATH.
        ASSERT_TRUE(QFile::link(OSASCRIPT_STANDIN_SCRIPT, dir.filePath("bin/osascript")));
        old_path = qgetenv("PATH");
        qputenv("PATH", dir.filePath("bin").toUtf8() + ":" + old_path);
        qputenv("OSASCRIPT_STANDIN", dir.filePath("standin").toUtf8());
        slog::setup_log(dir.filePath("station.log"));
    }

    void TearDown() override
    {
        // Closed here because the temporary directory holding the log is removed later, when the
        // fixture's members are destroyed.
        slog::close_log();
        qputenv("PATH", old_path);
        qunsetenv("OSASCRIPT_STANDIN");
    }

    // The first run whose arguments contain `text` answers with this.
    void answer(const QString& text, const QString& action, const QString& output = {})
    {
        // Rules add up over calls, so a test that changes an answer calls forget_answers() first.
        // Tabs separate the fields and a newline ends the rule, so neither may occur inside the
        // text or output.
        QFile f(dir.filePath("standin/rules"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write((text + "\t" + action + "\t" + output + "\n").toUtf8());
    }

    // Only the rules go. The recorded runs stay, so indexes and counts from runs() go on through
    // the whole test.
    void forget_answers() { QFile::remove(dir.filePath("standin/rules")); }

    // Every run so far, in order.
    std::vector<Args> runs() const
    {
        std::vector<Args> out;
        QDir calls(dir.filePath("standin/calls"));
        for (const QString& name : calls.entryList(QDir::Files, QDir::Name)) {
            QByteArray raw = read_file(calls.filePath(name));
            // Every argument ends in a NUL, so "-e", NUL, "x", NUL would otherwise split into
            // three parts, the last one empty.
            raw.chop(1);   // the last NUL
            Args args;
            for (const QByteArray& a : raw.split('\0')) args << QString::fromUtf8(a);
            out.push_back(args);
        }
        return out;
    }

    QString log() const { return QString::fromUtf8(read_file(dir.filePath("station.log"))); }

    QTemporaryDir dir;
    QByteArray old_path;
    MacWindows mac;
};

} // namespace

TEST_F(MacDesktop, HidingAndShowingSetLightBurnsProcessVisible)
{
    mac.show();   // never hidden: no script
    EXPECT_TRUE(runs().empty());

    answer("set visible", "err", "System Events got an error: osascript is not allowed assistive access. (-1719)");
    mac.hide();   // a failure is ignored
    EXPECT_TRUE(mac.hidden());
    mac.show();
    EXPECT_FALSE(mac.hidden());
    mac.show(true);   // to the front even with nothing hidden
    EXPECT_EQ(runs(), (std::vector<Args>{e_lines(mac_visible_lines(false, false)), e_lines(mac_visible_lines(true, false)),
                                        e_lines(mac_visible_lines(true, true))}));
    // The comparison above uses the same builder as the code under test; the literal text here
    // pins what that builder produces.
    EXPECT_EQ(runs()[0], (Args{"-e", "tell application \"System Events\" to set visible of (every process whose name is "
                                    "\"LightBurn\") to false"}));
}

// The names are split at comma and blank, framing windows are dropped, and the longest one left
// wins, the first on a tie ("Same" over "Size"). In the third case a split at bare commas would
// give "Cccccc" instead of the 11 characters of "Bbbb,Cccccc".
TEST_F(MacDesktop, MainTitleIsTheLongestWindowNameThatIsNotFraming)
{
    struct Case {
        QString action, output, title;
    };
    const std::vector<Case> cases = {
        {"out", "untitled - LightBurn 1.7 - Fiber 300, Camera Control, Laser", "untitled - LightBurn 1.7 - Fiber 300"},
        {"out", "Laser, Live Framing - a much longer name than the others, Cuts", "Laser"},
        {"out", "Aaaa, Bbbb,Cccccc", "Bbbb,Cccccc"},   // split only at a comma and a blank
        {"out", "Same, Size", "Same"},
        {"out", "  ,  , ", ""},
        {"out", "", ""},
        {"err", "execution error: System Events got an error: Can\u2019t get process \"LightBurn\". (-1728)", ""},
    };
    for (const Case& c : cases) {
        forget_answers();
        answer("get name of every window", c.action, c.output);
        EXPECT_EQ(mac.main_title(), c.title) << qPrintable(c.output);
    }
    EXPECT_EQ(runs().back(), e_lines({mac_window_names_script()}));
}

TEST_F(MacDesktop, PressRunsTheWholeSequenceAsOneScript)
{
    answer("activate", "err", "execution error: LightBurn got an error: Application isn't running. (-600)");
    mac.press("alt+r, click:Contour, tab");   // AppleScript's errors are not looked at
    mac.press_in_framing_window("cmd+r");
    // Three steps in one sequence make one run, so the two calls above make two.
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_EQ(runs()[0], e_lines(mac_press_lines("alt+r, click:Contour, tab")));
    EXPECT_EQ(runs()[1], (Args{"-e", "tell application \"LightBurn\" to activate", "-e", "delay 0.2", "-e",
                              "tell application \"System Events\" to keystroke \"r\" using {command down}"}));
    EXPECT_TRUE(log().contains("INFO Pressing alt+r, click:Contour, tab in LightBurn"));

    EXPECT_EQ(error_of([&] { mac.press("win+r"); }), "ValueError: unknown modifier 'win' (use ctrl, shift, alt, cmd)");
    // The first step is valid, yet it must not be sent: the whole text is checked before anything
    // runs.
    EXPECT_EQ(error_of([&] { mac.press("alt+r, click:"); }),
              "ValueError: button name '' must be letters, numbers and spaces");
    EXPECT_EQ(runs().size(), 2u);   // bad text runs nothing
}

// Only the output OK counts as a click. Whatever came back, error text included, goes to the log,
// cut to 500 characters.
TEST_F(MacDesktop, ClickAnswersAreReadFromTheScriptsOutput)
{
    struct Case {
        QString action, output;
        bool clicked;
        QString logged;
    };
    const std::vector<Case> cases = {
        {"out", "OK", true, "OK"},
        {"out", "NOTFOUND", false, "NOTFOUND"},
        {"err", "execution error: System Events got an error: Can\u2019t get process \"LightBurn\". (-1728)", false,
         "execution error: System Events got an error: Can\u2019t get process \"LightBurn\". (-1728)"},
        {"out", QString(600, 'x'), false, QString(500, 'x')},
    };
    // Quotes and backslashes would end or alter an AppleScript string, so the script must escape
    // them; the apostrophe stays as it is. The log shows the name unescaped.
    const QString name = "Say \"Hi\" \\ it's";
    for (const Case& c : cases) {
        forget_answers();
        answer("entire contents", c.action, c.output);
        EXPECT_EQ(mac.click_button(name), c.clicked) << qPrintable(c.output);
        // The newline at the end makes the cut visible: a logged line of 600 characters would not
        // match.
        EXPECT_TRUE(log().contains("INFO   click '" + name + "' in the framing window: " + c.logged + "\n")) << qPrintable(c.output);
    }
    EXPECT_EQ(runs().back(), e_lines({mac_click_script(name.toStdString())}));
    EXPECT_TRUE(runs().back()[1].contains("if name of e is \"Say \\\"Hi\\\" \\\\ it's\" then"));
}

TEST_F(MacDesktop, StopFallsBackToTheStopKeyOnlyWithoutAFramingWindow)
{
    LightBurnFraming framing(mac);
    answer("set stopped", "out", "true");
    framing.stop_framing("escape");
    EXPECT_EQ(runs(), std::vector<Args>{e_lines({mac_stop_script()})});

    // An answer of false and a failed script both count as nothing stopped.
    for (const QString& action : {QString("out"), QString("err")}) {
        forget_answers();
        answer("set stopped", action, action == "out" ? "false" : "execution error (-1728)");
        EXPECT_FALSE(mac.stop_framing());
    }

    forget_answers();
    answer("set stopped", "out", "false");
    // Earlier calls are already recorded, so the count is taken relative to them. Two more runs
    // follow: the stop script, then the key.
    const std::size_t before = runs().size();
    framing.stop_framing("esc");
    ASSERT_EQ(runs().size(), before + 2);
    EXPECT_EQ(runs().back(), e_lines(mac_press_lines("esc")));
    EXPECT_TRUE(runs().back().last().endsWith("key code 53"));
}

TEST_F(MacDesktop, FramingClicksTheModeButtonByName)
{
    LightBurnFraming framing(mac);
    answer("entire contents", "out", "OK");
    framing.start_framing("hull", "alt+r", "f1", {{"hull", "Convex Hull"}});
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_EQ(runs()[0], e_lines(mac_press_lines("alt+r")));
    EXPECT_EQ(runs()[1], e_lines({mac_click_script("Convex Hull")}));
    EXPECT_EQ(framing.frame_mode(), QString("hull"));

    forget_answers();
    answer("entire contents", "out", "NOTFOUND");
    // With the click answered NOTFOUND, the mode is reached by key, one run for each press. The
    // presses are counted from the remembered mode, so this relies on start_framing having
    // recorded hull.
    framing.set_frame_mode("bounds");   // hull to bounds by key: two presses
    ASSERT_EQ(runs().size(), 5u);
    EXPECT_EQ(runs()[3], e_lines(mac_press_lines("f1")));
    EXPECT_EQ(runs()[4], e_lines(mac_press_lines("f1")));
    EXPECT_EQ(framing.frame_mode(), QString("bounds"));
}

TEST_F(MacDesktop, TimeOutsFailOnlyWhereTheyShould)
{
    // Every run carries an -e argument, so this one rule matches them all.
    answer("-e", "hang");   // every run hangs
    MacWindows slow(MacTimeouts{1, 1, 1, 1, 1});

    slow.hide();   // ignored
    EXPECT_TRUE(slow.hidden());
    EXPECT_EQ(slow.main_title(), "");
    EXPECT_FALSE(slow.click_button("Hull"));
    EXPECT_TRUE(log().contains("INFO   click 'Hull' in the framing window: failed: osascript timed out after 1 seconds"));
    EXPECT_FALSE(slow.stop_framing());
    // Only press reports the time-out by throwing; the calls above give their ordinary negative
    // result. The five calls make the five runs counted next.
    EXPECT_EQ(error_of([&] { slow.press("alt+r"); }), "LightBurnError: osascript timed out after 1 seconds");
    EXPECT_EQ(runs().size(), 5u);
    // Each run was ended at its time-out, not left behind.
    const QList<QByteArray> pids = read_file(dir.filePath("standin/pids")).trimmed().split('\n');
    EXPECT_EQ(pids.size(), 5);
    for (const QByteArray& pid : pids) {
        errno = 0;
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH is checked too,
        // since -1 alone could also mean a process that may not be signalled. A child killed but
        // not yet waited for would still be found here.
        EXPECT_EQ(::kill(pid.toInt(), 0), -1) << pid.constData();
        EXPECT_EQ(errno, ESRCH) << pid.constData();
    }
}

TEST_F(MacDesktop, WithoutOsascriptPressFailsAndTheRestGivesNothing)
{
    qputenv("PATH", dir.filePath("empty").toUtf8());
    EXPECT_TRUE(error_of([&] { mac.press("alt+r"); }).startsWith("LightBurnError: "));
    mac.hide();
    EXPECT_TRUE(mac.hidden());
    EXPECT_EQ(mac.main_title(), "");
    EXPECT_FALSE(mac.click_button("Hull"));
    EXPECT_TRUE(log().contains("INFO   click 'Hull' in the framing window: failed: "));
    EXPECT_FALSE(mac.stop_framing());
}
