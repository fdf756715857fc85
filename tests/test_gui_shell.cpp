// The window's frame on the real station: layout factor, RECENT PARTS and
// the day's counts, the station state file, the error banner and the
// screen-error path, the full-screen toggle, the client logo's sizes, the
// shell's buttons and quitting.

#include "support/station_fixture.h"

#include "app/client_logo.h"
#include "config/settings.h"

#include "common/errors.h"
#include "common/run_bg.h"

#include <QImage>
#include <QPointer>
#include <QKeyEvent>
#include <QLayout>
#include <QTimer>
#include <QRegularExpression>
#include <cmath>

// Checks the frame around the station's screens. Sizes, number texts and colours are compared with
// tables, without a window; the other tests start the whole station, drive it by clicks, keys and
// direct calls, and compare the labels, the log and the files it leaves. Changes to cfg come
// before start(), and a second start() on the same home folder plays a restart. Errors thrown in
// button handlers, key handlers and queued callbacks are all expected on the same banner, with an
// entry in the log.
TEST(LayoutFactor, FollowsTheScreenUnlessUiScaleIsAPositiveNumberAndNeverPassesTen)
{
    struct Case {
        double w, h;
        json ui_scale;
        double factor;
    };
    // The automatic values match the smaller of w / 1440 and h / 860, rounded to steps of 0.05 and
    // kept within 0.8 to 2.5: 768 / 860 = 0.893 gives 0.9, and 1440 / 860 = 1.674 gives 1.65.
    const Case cases[] = {
        {1440, 860, "auto", 1.0},
        {1920, 1080, "auto", 1.25},    // min(1.333, 1.256)
        {1366, 768, "auto", 0.9},      // 0.893
        {2560, 1440, "auto", 1.65},    // 3840 × 2160 at 150 %: 1.674
        {800, 600, "auto", 0.8},       // clamped up
        {7680, 4320, "auto", 2.5},     // clamped down
        {1920, 1080, 3, 3.0},          // the clamp is for the automatic factor only
        {1920, 1080, 1e300, 10.0},     // a number that would overflow every size
        {1920, 1080, 10.5, 10.0},
        {1920, 1080, 0.7, 0.7},
        {1920, 1080, "1.5", 1.25},     // a number written as text means auto
        {1920, 1080, 0, 1.25},
        {1920, 1080, -2, 1.25},
        {1920, 1080, nullptr, 1.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ui_scale.dump() + " " + std::to_string(c.w));
        json tree = config::defaults();
        tree["ui_scale"] = c.ui_scale;
        // Going through Settings tests the reading of ui_scale together with the factor, so a
        // value of the wrong type is covered as well.
        EXPECT_NEAR(Kit::layout_factor(c.w, c.h, Settings(tree).ui_scale()), c.factor, 1e-9);
    }
}

TEST(ShortNumber, SixSignificantDigitsNoTrailingZerosAndAFullStop)
{
    // 1.234567 has seven significant digits, so the last one is rounded away to give 1.23457.
    const std::pair<double, const char*> cases[] = {
        {30, "30"}, {12.5, "12.5"}, {0.05, "0.05"}, {20.5, "20.5"}, {5.0, "5"}, {1.234567, "1.23457"}, {-2.5, "-2.5"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(Kit::short_number(v), QString(text)) << v;
}

TEST(ClientLogoSizes, FitTheHeaderAndTheAdminScreen)
{
    struct Case {
        int w, h;
        QSize header, admin;
    };
    // The expected sizes keep the proportions inside 260 × 58 for the header and 360 × 90 for the
    // admin screen. 100 × 400 is bound by its height: 100 × 58 / 400 = 14.5, expected as 14. Small
    // logos are enlarged, as 1 × 1 shows.
    const Case cases[] = {
        {1200, 60, {260, 13}, {360, 18}},    // saved from 2000 × 100
        {100, 400, {14, 58}, {22, 88}},
        {1200, 200, {260, 43}, {360, 60}},
        {300, 100, {174, 58}, {270, 90}},
        {1, 1, {58, 58}, {90, 90}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(header_logo_size(c.w, c.h), c.header) << c.w << "x" << c.h;
        EXPECT_EQ(admin_logo_size(c.w, c.h), c.admin) << c.w << "x" << c.h;
    }
}

TEST(GlowLine, FadesFromTheBackgroundToRedInTheMiddle)
{
    // Slice 30 is the red peak and the colours mirror around it, so 15 and 45 lie equally far from
    // it and must match.
    EXPECT_EQ(GlowLine::slice_color(0), pal::BG);
    EXPECT_EQ(GlowLine::slice_color(30), pal::RED);
    EXPECT_EQ(GlowLine::slice_color(15), GlowLine::slice_color(45));
    EXPECT_EQ(GlowLine::slice_color(15).name(), QString("#731c23"));   // t = 0.5
}

TEST_F(StationTest, StartUpBuildsTheShellAndLogsTheScreenAndSplash)
{
    start();
    EXPECT_EQ(st->windowTitle(), QString("Quorvel Drevo Kalmerix"));
    // With a factor of exactly 1.0 the two px() checks below show the rounding alone, not the
    // scaling.
    EXPECT_DOUBLE_EQ(st->kit().factor(), 1.0);
    EXPECT_EQ(st->kit().px(18.5), 18);   // halves to even
    EXPECT_EQ(st->kit().px(19.5), 20);
    EXPECT_TRUE(st->isFullScreen());
    EXPECT_FALSE(st->pinned_on_top());   // splash_seconds 0: no pinning
    EXPECT_TRUE(QDir(home.path()).exists("jobs"));
    EXPECT_TRUE(QDir(home.path()).exists("programs"));
    EXPECT_TRUE(QFileInfo::exists(path("serials.db")));
    EXPECT_EQ(st->shell().stats->text(), QString("TODAY   0 lased   ·   0 pass   ·   0 fail"));
    for (const char* b : {"Exit", "Clear", "Setup", "Log", "Show LightBurn"})
        EXPECT_TRUE(gui::button(st.get(), b)) << b;
    EXPECT_FALSE(gui::button(st.get(), "Log out"));   // only while someone is signed in
    EXPECT_TRUE(shows("DREVO KALMERIX"));
    EXPECT_TRUE(shows("GENERATE  ·  ENGRAVE  ·  VERIFY"));
    EXPECT_TRUE(shows("RECENT PARTS"));
    EXPECT_TRUE(shows("Click the top bar (or F11) to switch full screen / window"));
    EXPECT_TRUE(log().contains("INFO Splash: 0 s, logo True, font True"));
    // The screen size is left open because it depends on where the test runs; the layout scale may
    // be written as 1 or 1.0.
    EXPECT_TRUE(log().contains(QRegularExpression("INFO Screen \\d+x\\d+, dpi scale 1.0, layout scale 1(\\.0)?\n")));
}

TEST_F(StationTest, AHugeUiScaleStartsAtTheLargestFactor)
{
    // 1e300 once overflowed every size and hung the start.
    cfg["ui_scale"] = 1e300;
    start();
    EXPECT_EQ(st->kit().factor(), 10.0);
    EXPECT_EQ(st->kit().px(12), 120);
    // Reaching the sign-in page shows that the start ran to its end even at the largest factor.
    EXPECT_TRUE(shows("Sign in"));
    EXPECT_TRUE(log().contains(QRegularExpression("layout scale 10(\\.0)?\n")));
}

TEST_F(StationTest, RecentPartsListsTheNewest12AndClearHidesTheOlderOnesAcrossRestarts)
{
    start();
    // Twenty parts in four equal groups by i % 4: 0 stays reserved, 1 is lased, 2 is lased and
    // passes, 3 is lased and fails. Passed and failed parts count as lased too, hence 15 lased, 5
    // pass and 5 fail in the day's line.
    for (int i = 0; i < 20; ++i) {
        const QString s = db().new_serial(1000, QString("Maximilianus14"));
        if (i % 4 == 1) db().mark_lased(s);
        if (i % 4 == 2) {
            db().mark_lased(s);
            db().mark_result(s, true, s);
        }
        if (i % 4 == 3) {
            db().mark_lased(s);
            db().mark_result(s, false, "junk");
        }
    }
    st->refresh_side();
    gui::settle();
    const auto rows = db().recent(12);
    // The texts come back as one flat list, so row i of the register is found at 3i, 3i + 1 and 3i
    // + 2.
    QStringList shown = gui::texts(st->shell().recent_box);
    ASSERT_EQ(shown.size(), 36);   // serial, operator, status per row
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(shown[3 * i], rows[i].serial);
        EXPECT_EQ(shown[3 * i + 1], QString("Maximilian"));   // first 10 characters
        EXPECT_EQ(shown[3 * i + 2], rows[i].status);
        // The row is reached through the parent of its serial label; the status is the last label
        // in that row.
        QLabel* status = gui::label(st->shell().recent_box, rows[i].serial)->parentWidget()->findChildren<QLabel*>().last();
        EXPECT_EQ(status->palette().color(QPalette::WindowText), pal::status_color(rows[i].status));
    }
    EXPECT_EQ(st->shell().stats->text(), QString("TODAY   15 lased   ·   5 pass   ·   5 fail"));

    ASSERT_TRUE(click("Clear"));
    EXPECT_TRUE(gui::texts(st->shell().recent_box).isEmpty());
    // Clearing deletes no parts: it remembers the newest id, here 20, and the list then shows
    // later ids only. The day's counts do not depend on it and stay the same.
    EXPECT_EQ(session().recent_after(), 20);
    // Compared byte for byte, so a change in key order or spacing of the state file fails here
    // too.
    EXPECT_EQ(testing_support::read_file(path("station_state.json")),
              QByteArray(R"({"program": "", "recent_after": 20})"));
    EXPECT_TRUE(log().contains("INFO Recent parts list cleared (after part id 20)"));
    EXPECT_EQ(st->shell().stats->text(), QString("TODAY   15 lased   ·   5 pass   ·   5 fail"));

    // This part gets an id above 20, so it is listed although the list was cleared.
    const QString fresh = db().new_serial();
    st->refresh_side();
    gui::settle();
    EXPECT_EQ(gui::texts(st->shell().recent_box), (QStringList{fresh, "RESERVED"}));   // no operator, no name

    start();   // a restart keeps the list cleared
    EXPECT_EQ(session().recent_after(), 20);
    EXPECT_EQ(gui::texts(st->shell().recent_box), (QStringList{fresh, "RESERVED"}));
}

TEST_F(StationTest, TheStateFileIsReadForgivinglyAndNeverRewrittenOnStart)
{
    struct Case {
        QByteArray file;
        std::int64_t recent_after;
        QString program;
    };
    QDir(home.path()).mkpath("programs");
    // The file named by the "../config.json" case really exists, so that case shows a path leading
    // out of the programs folder being turned down, not merely a missing file.
    testing_support::write_file(path("config.json"), "{}");
    testing_support::write_file(path("programs/plate.lbrn2"), "<LightBurnProject/>");
    // Each field falls back by itself: a number written as text still counts ("12" gives 12), null
    // or "x" gives 0, and a program whose file is gone gives none while its recent_after is kept.
    // A file that is not a JSON object gives both defaults.
    const Case cases[] = {
        {R"({"program": "plate.lbrn2", "recent_after": 7})", 7, "plate.lbrn2"},
        {R"({"program": "gone.lbrn2", "recent_after": "12"})", 12, ""},
        {R"({"program": "../config.json", "recent_after": null})", 0, ""},
        {R"({"recent_after": "x"})", 0, ""},
        {R"([1, 2])", 0, ""},
        {"not json", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        testing_support::write_file(path("station_state.json"), c.file);
        start();
        EXPECT_EQ(session().recent_after(), c.recent_after);
        EXPECT_EQ(session().program() ? QFileInfo(session().program()->path()).fileName() : QString(), c.program);
        // Even a damaged file must keep its exact bytes through a start; falling back to defaults
        // happens in memory only.
        EXPECT_EQ(testing_support::read_file(path("station_state.json")), c.file);
    }
}

TEST_F(StationTest, AnErrorInAButtonHandlerShowsTheBannerAndLogsScreenError)
{
    start();
    db().add_operator("Bob");
    st->show_login();
    gui::settle();
    ASSERT_TRUE(click("Bob"));
    const QString before = st->shell().operator_lbl->text();

    // The button is added to the live stage and its handler throws, so the exception leaves
    // through a real click, as it would from a screen's own button.
    stage()->layout()->addWidget(
        st->kit().big_button(stage(), "BOOM", [] { throw RuntimeError("The laser door is open"); }));
    gui::settle();
    ASSERT_TRUE(click("BOOM"));
    EXPECT_TRUE(shows("⚠"));
    EXPECT_TRUE(shows("SOMETHING NEEDS ATTENTION"));
    EXPECT_TRUE(shows("RuntimeError: The laser door is open\n\nDetails are in station.log"));
    EXPECT_EQ(stage_buttons(), QStringList{"HOME"});
    // Two entries are expected: the error with its type and message, and the text that was put
    // before the operator.
    EXPECT_TRUE(log().contains("ERROR Screen error\nRuntimeError: The laser door is open\n"));
    EXPECT_TRUE(log().contains("ERROR Shown to operator: RuntimeError: The laser door is open"));
    // The rest of the window and the fields stay as they were.
    EXPECT_EQ(session().operator_name(), QString("Bob"));
    EXPECT_EQ(st->shell().operator_lbl->text(), before);

    // Bob is still signed in after the error, so HOME leads to the loading page and not to
    // sign-in.
    ASSERT_TRUE(click("HOME"));
    EXPECT_TRUE(shows("Load part(s) into the fixture"));
}

TEST_F(StationTest, AFailingRegisterReachesTheBannerNotACrash)
{
    start();
    // With the register closed, the lookup behind the ADMIN button throws, which gives a real
    // failure instead of a staged one.
    db().close();
    ASSERT_TRUE(click("🔒  ADMIN"));
    EXPECT_TRUE(shows("SOMETHING NEEDS ATTENTION"));
    EXPECT_TRUE(log().contains("ERROR Screen error"));
    // Queued callbacks of background work take the same path.
    bg::post([] { throw ValueError("late failure"); });
    // The posted callback runs only once the event loop does; without this call the banner would
    // still show the earlier error.
    gui::settle();
    EXPECT_TRUE(shows("ValueError: late failure\n\nDetails are in station.log"));
}

TEST_F(StationTest, TheBannerOffersWhatFitsItsMessageAndTheSerialInHand)
{
    start();
    const QString hint = "LightBurn may be waiting on a message box. Press SHOW LIGHTBURN, deal with it,\n"
                         "then click the station on the taskbar and press TRY AGAIN.";
    struct Case {
        const char* message;
        bool serial;
        QStringList buttons;
    };
    // "LightBurn" in the message, in upper or lower case, adds SHOW LIGHTBURN and the hint; a
    // serial in hand adds TRY AGAIN; HOME is there in every case.
    const Case cases[] = {
        {"Disk full", false, {"HOME"}},
        {"LightBurn did not answer", false, {"SHOW LIGHTBURN", "HOME"}},
        {"NO ANSWER FROM LIGHTBURN", false, {"SHOW LIGHTBURN", "HOME"}},
        {"Disk full", true, {"TRY AGAIN", "HOME"}},
        {"lightburn is gone", true, {"SHOW LIGHTBURN", "TRY AGAIN", "HOME"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // One station serves all the cases, so the serial in hand is set or dropped each time and
        // does not carry over from the case before.
        if (c.serial)
            ASSERT_TRUE(st->cycle().reserve());
        else
            st->cycle().drop();
        st->error_banner(c.message);
        gui::settle();
        EXPECT_TRUE(shows(c.message));
        EXPECT_EQ(shows(hint), c.buttons.contains("SHOW LIGHTBURN"));
        EXPECT_EQ(stage_buttons(), c.buttons);
    }
}

TEST_F(StationTest, HeaderClicksAndF11ToggleTheWindowWithADebounce)
{
    start();
    ASSERT_TRUE(st->isFullScreen());
    QLabel* title = gui::label(st->shell().header, "DREVO KALMERIX");
    ASSERT_TRUE(title);

    // Two clicks in quick succession toggle once.
    QTest::mouseClick(title, Qt::LeftButton);
    // This click lands on the bar itself and the first one on its label, so both places are
    // covered. If both clicks counted, the window would be back in full screen and the next check
    // would fail.
    QTest::mouseClick(st->shell().header, Qt::LeftButton);
    gui::settle();
    EXPECT_FALSE(st->isFullScreen());
    EXPECT_TRUE(st->windowed());
    EXPECT_TRUE(log().contains("INFO Regular window: "));

    // The automatic calls leave the operator's window alone.
    st->_apply_fullscreen();
    st->take_front();
    EXPECT_FALSE(st->isFullScreen());

    // Some 0.5 s later a click toggles again; F11 does the same.
    QTest::qWait(450);
    QTest::mouseClick(st->shell().header, Qt::LeftButton);
    EXPECT_TRUE(st->isFullScreen());
    EXPECT_FALSE(st->windowed());
    QTest::qWait(450);
    QTest::keyClick(st.get(), Qt::Key_F11);
    EXPECT_FALSE(st->isFullScreen());

    // A click on a header button is the button's, not a toggle.
    db().add_operator("Anna");
    st->show_login();
    gui::settle();
    sign_in("Anna");
    // The wait lets the debounce run out. Without it, a click wrongly passed on to the header
    // would be swallowed and the check below could not notice it.
    QTest::qWait(450);
    ASSERT_TRUE(click("Log out"));
    EXPECT_FALSE(st->isFullScreen());
}

TEST_F(StationTest, WithFullScreenOffTheStationStartsAsAWindowAndF11StillSwitches)
{
    cfg["fullscreen"] = false;
    start();
    EXPECT_FALSE(st->isFullScreen());
    // The setting decides only how the window starts; F11 must still reach full screen from there.
    QTest::keyClick(st.get(), Qt::Key_F11);
    EXPECT_TRUE(st->isFullScreen());
}

TEST_F(StationTest, TakeFrontPinsBrieflyUnlessTheSplashIsUp)
{
    start();
    // The pin is temporary: it must be on straight after the call and gone again within 2 s
    // without further calls.
    st->take_front();
    EXPECT_TRUE(st->pinned_on_top());
    EXPECT_TRUE(testing_support::wait_until([&] { return !st->pinned_on_top(); }, 2000));

    st->_splash_begin();
    st->take_front();
    // While the splash is up the pin must outlast this wait; it may go only after _splash_done().
    QTest::qWait(300);
    EXPECT_TRUE(st->pinned_on_top());
    st->_splash_done();
    EXPECT_FALSE(st->splash_active());
    EXPECT_TRUE(testing_support::wait_until([&] { return !st->pinned_on_top(); }, 2000));
}

TEST_F(StationTest, TheShellsSetupButtonLeadsToSetupOnceSignedIn)
{
    start();
    db().add_operator("Bob");
    // Signed out, Setup and home lead back to sign-in.
    ASSERT_TRUE(click("Setup"));
    EXPECT_TRUE(shows("Sign in"));

    // Bob was added after the start; his button is found on the sign-in page that the Setup click
    // led to.
    ASSERT_TRUE(click("Bob"));
    ASSERT_TRUE(click("Setup"));
    EXPECT_TRUE(shows("WHICH PROGRAM ARE WE RUNNING?"));
    ASSERT_TRUE(click("USE THIS PROGRAM"));
    EXPECT_TRUE(shows("Load part(s) into the fixture"));
}

TEST_F(StationTest, ClientLogoIsShrunkToFitWhenSetAndAnUnreadableFileKeepsThePreviousOne)
{
    start();
    struct Case {
        QSize source, saved, header;
    };
    // The stored copy is shrunk to fit 1200 × 400 with its proportions kept: 2000 × 100 becomes
    // 1200 × 60 and 900 × 900 becomes 400 × 400, while 100 × 400 already fits and stays. The
    // header size is then worked out from that copy.
    const Case cases[] = {
        {{2000, 100}, {1200, 60}, {260, 13}},
        {{100, 400}, {100, 400}, {14, 58}},
        {{900, 900}, {400, 400}, {58, 58}},
    };
    for (const Case& c : cases) {
        // Neither this format nor JPG carries transparency, so the alpha channel checked below
        // must come from the station's own conversion.
        QImage img(c.source, QImage::Format_RGB32);
        img.fill(Qt::red);
        const QString src = path("logo.jpg");
        ASSERT_TRUE(img.save(src, "JPG"));
        st->set_client_logo(src);
        QImage saved(ctx().paths().client_logo);
        EXPECT_EQ(saved.size(), c.saved);
        EXPECT_TRUE(saved.hasAlphaChannel());
        const auto shown = st->shell().client_logo_box->findChildren<QLabel*>();
        // Exactly one label: a new logo has to replace the one before it, not join it in the box.
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0]->pixmap().size(), c.header);
    }
    testing_support::write_file(path("broken.png"), "not a picture");
    EXPECT_THROW(st->set_client_logo(path("broken.png")), StationError);
    // 400 × 400 is the copy from the last good case, so the unreadable file has not overwritten
    // it.
    EXPECT_EQ(QImage(ctx().paths().client_logo).size(), QSize(400, 400));
}

TEST_F(StationTest, ExitClosesTheRegisterAndTheWindow)
{
    start();
    ASSERT_TRUE(click("Exit"));
    EXPECT_TRUE(st->quitting());
    EXPECT_FALSE(st->isVisible());
    // The window is hidden but the station object still exists, so the register can be asked once
    // more; its refusal shows that Exit closed it.
    EXPECT_THROW(db().operators(), StationError);
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
TEST_F(StationTest, TheLogButtonLeavesFullScreenAndReportsAViewerThatWontStart)
{
    start();
    const QByteArray saved_path = qgetenv("PATH");
    qputenv("PATH", home.path().toUtf8());   // no xdg-open to be found
    // The result is kept and asserted only after PATH is restored. PATH belongs to the whole
    // process, and an ASSERT here would return early and leave it changed for later tests.
    const bool clicked = click("Log");
    qputenv("PATH", saved_path);
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(st->windowed());
    EXPECT_FALSE(st->isFullScreen());
    // Found by its opening words, because the reason after the colon comes from the system and can
    // differ.
    const QString message = gui::texts(stage()).filter("Could not open ").value(0);
    EXPECT_TRUE(message.startsWith("Could not open " + path("station.log") + ": ")) << message.toStdString();
    EXPECT_EQ(stage_buttons(), QStringList{"HOME"});
}
#endif

namespace {

// A screen that takes every key and ticks a timer, as the scan check does.
class KeyScreen : public Screen {
public:
    // The text and the tick count belong to the test and are held by reference, so they can be
    // read after the screen is destroyed. Both must outlive the screen.
    KeyScreen(const ScreenEnv& env, QString& typed, int& ticks) : Screen(env), typed_(typed)
    {
        every(5, [&ticks] { ++ticks; });
    }
    bool key(QKeyEvent* e) override
    {
        // Return stands for a failing handler; other keys add their text and are reported as
        // taken.
        if (e->key() == Qt::Key_Return) throw ValueError("scanner hiccup");
        typed_ += e->text();
        return true;
    }

private:
    QString& typed_;
};

} // namespace

TEST_F(StationTest, AScreensKeysAndTimersGoWithTheScreen)
{
    start();
    QString typed;
    int ticks = 0;
    // The QPointer turns null when the screen is deleted, which lets the test see its end without
    // touching a dead object.
    QPointer<Screen> screen = st->enter<KeyScreen>(pal::PANEL, typed, ticks);
    gui::settle();

    // Keys typed anywhere in the window reach the screen once each.
    QTest::keyClicks(st->shell().header, "QVR1");
    QTest::keyClicks(st.get(), "23");
    EXPECT_EQ(typed, QString("QVR123"));
    EXPECT_TRUE(testing_support::wait_until([&] { return ticks > 0; }, 2000));
    // An error in the handler takes the screen-error path.
    QTest::keyClick(st.get(), Qt::Key_Return);
    gui::settle();
    EXPECT_TRUE(shows("ValueError: scanner hiccup\n\nDetails are in station.log"));

    // The banner replaced the screen: its keys and its timer went with it.
    EXPECT_TRUE(screen.isNull());
    const int seen = ticks;
    // 40 ms is several periods of the 5 ms timer, so a timer that had survived its screen would
    // have raised the count.
    QTest::qWait(40);
    EXPECT_EQ(ticks, seen);
    QTest::keyClicks(st.get(), "45");
    EXPECT_EQ(typed, QString("QVR123"));
}

TEST_F(StationTest, SwitchesAndSegmentedSelectorsAreRealNamedControls)
{
    start();
    st->clear_stage();
    Kit& kit = st->kit();
    QVBoxLayout* col = kit.centred_column(stage());
    std::vector<bool> flips;
    Switch* sw = kit.switch_button(stage(), "ACCESS", false, 12, pal::TEXT, [&](bool on) { flips.push_back(on); });
    std::vector<QString> picks;
    auto* seg = new Segmented({"QR", "Micro QR", "Data Matrix", "Text"}, "QR",
                              {pal::PANEL_2, pal::RED, pal::RED_DARK, pal::EDGE, pal::MUTED, pal::WHITE},
                              kit.font(14, Weight::Bold), kit.px(40), kit.px(8), stage());
    seg->setAccessibleName("Code type");
    seg->changed = [&](const QString& v) { picks.push_back(v); };
    col->addWidget(sw);
    col->addWidget(seg);
    gui::settle();

    ASSERT_TRUE(click("ACCESS"));
    ASSERT_TRUE(click("ACCESS"));
    EXPECT_EQ(flips, (std::vector<bool>{true, false}));

    ASSERT_TRUE(click("Data Matrix"));
    ASSERT_TRUE(click("Data Matrix"));   // already selected: no change
    seg->set_value("Text");              // set from code: no callback
    ASSERT_TRUE(click("QR"));
    // Four steps give two callbacks: the repeated click and the value set from code are both
    // missing from the list.
    EXPECT_EQ(picks, (std::vector<QString>{"Data Matrix", "QR"}));
    EXPECT_EQ(seg->value(), QString("QR"));
    // The buttons are counted one by one, since value() alone would not show a second button left
    // checked.
    int checked = 0;
    for (FlatButton* b : seg->buttons()) checked += b->isChecked();
    EXPECT_EQ(checked, 1);
}

TEST_F(StationTest, TheCodePreviewIsFramedAndKeepsItsImage)
{
    start();
    st->clear_stage();
    QVBoxLayout* col = st->kit().centred_column(stage());
    QrCanvas* c = st->kit().qr_canvas(stage(), "QVR123456789", 200, CodeLook{});
    col->addWidget(c);
    gui::settle();
    EXPECT_EQ(c->size(), 200);
    EXPECT_EQ(c->margin(), 28);
    // The width is the code plus a margin on both sides: 200 + 2 × 28 = 256.
    EXPECT_EQ(c->width(), 256);
    EXPECT_EQ(c->image().size(), QSize(200, 200));
    const QImage drawn = c->grab().toImage();
    // The sampled points follow from that size: x = 128 is the middle of 256, clear of the corner
    // brackets, and (30, 30) lies 2 pixels inside the code, which begins at 28.
    EXPECT_EQ(drawn.pixelColor(4, 4), pal::RED);          // a bracket's corner, 4 in
    EXPECT_EQ(drawn.pixelColor(4 + 20, 4), pal::RED);     // along its arm
    EXPECT_EQ(drawn.pixelColor(128, 12), pal::PANEL);     // the stage's fill between brackets
    EXPECT_EQ(drawn.pixelColor(30, 30), QColor(Qt::white));   // the code's quiet zone
}

TEST_F(StationTest, AnInvalidSerialPrefixStopsTheStartAndLeavesNothingBehind)
{
    cfg["serial_prefix"] = "AB";
    // The exception must reach the caller of start(), with no banner in between, because there is
    // no finished window to show one.
    EXPECT_THROW(start(), ValueError);
    // The failed window left no error hook behind: a late callback error is
    // only logged.
    bg::post([] { throw RuntimeError("after the failed start"); });
    // Runs the queued callback now that the failed window is gone; a hook left behind would send
    // the error to a window that no longer exists.
    gui::settle();
    EXPECT_TRUE(log().contains("ERROR Screen error\nRuntimeError: after the failed start"));
}
