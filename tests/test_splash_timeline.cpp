// The splash's timeline on a plain window, stepped with a set clock: when
// the curtain lifts (planned, held back for readiness, up to the limit),
// clicks that skip, the status line, the pieces' fades, the beam's drop,
// layout at different sizes and after a resize, and the failures that must
// never leave the window covered.

#include "support/splash_fixture.h"

#include <QLabel>
#include <QTest>
#include <cmath>
#include <set>

using splash::Splash;

namespace {

// None hands over no readiness test at all, which is not the same as a test that says yes: the
// status line stays empty for None but reads "Ready  ✓" for Always.
enum class Ready { None, Never, Always, At };

// The At test holds clock by reference, so it follows the time as the test sets it, and clock must
// outlive the returned function. The moment itself is copied.
std::function<bool()> readiness(Ready mode, const double& clock, double at = 0)
{
    switch (mode) {
    case Ready::None: return {};
    case Ready::Never: return [] { return false; };
    case Ready::Always: return [] { return true; };
    case Ready::At: return [&clock, at] { return clock >= at; };
    }
    // Reached only by a value outside the enum, since the switch returns for each named one.
    return {};
}

} // namespace

TEST_F(SplashTest, TheCurtainLiftsAtThePlannedTimeOrWhenReadyUpToTheLimit)
{
    struct Case {
        const char* name;
        double seconds;
        Ready ready;
        double ready_at;
        double lift_from;   // the lift starts here, or within 50 ms after
    };
    // The lift takes 0.7 s and ends on the planned second, so it starts at seconds - 0.7: 2 gives
    // 1.3 and 10 gives 9.3. Never ready, the same sum runs on the limit, the larger of 30 and
    // seconds: 29.3 or 39.3. Readiness at 12 s falls between 9.3 and 29.3, so the lift starts
    // right then.
    const Case cases[] = {
        {"2 s, ready: the lift starts while the tag line still fades in", 2, Ready::Always, 0, 1.3},
        {"10 s, no readiness test", 10, Ready::None, 0, 9.3},
        {"10 s, ready at 12 s", 10, Ready::At, 12.0, 12.0},
        {"10 s, never ready: up to the 30 s limit", 10, Ready::Never, 0, 29.3},
        {"40 s, never ready: the limit is the 40 s planned", 40, Ready::Never, 0, 39.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock = 0;
        done_calls = 0;
        ASSERT_TRUE(make(setup(c.seconds, readiness(c.ready, clock, c.ready_at))));
        EXPECT_EQ(sp->max_seconds(), std::max(30.0, c.seconds));
        double lift_at = -1;
        // sp turns null once the splash is deleted, so it is tested before it is used.
        while (sp && !sp->done()) {
            at(clock + 1.0 / 60);
            // The start is asked of the splash, not read from clock: the lift eases in so slowly
            // that the first whole pixel of 860 shows only about 0.07 s later, which would already
            // break the 50 ms allowance below.
            if (lift_at < 0 && sp->curtain() > 0) lift_at = sp->lift_at();
            if (lift_at < 0) {
                ASSERT_EQ(sp->pos().y(), 0) << "at " << clock;
            }
            // Ends the loop if the splash never finishes; the longest case needs 40 s.
            ASSERT_LT(clock, 60.0);
        }
        EXPECT_GE(lift_at, c.lift_from - 1e-9);
        EXPECT_LE(lift_at, c.lift_from + 0.05 + 1e-6);
        // The end is noticed on the first frame at or after it, so it may come up to one step of
        // 1/60 s late.
        EXPECT_NEAR(clock, lift_at + 0.7, 1.0 / 60 + 1e-6);   // the curtain takes 0.7 s
        EXPECT_EQ(done_calls, 1);
        EXPECT_TRUE(sp->isHidden());
        // Deferred deletions wait for the event loop, which this test doesn't run, so they are
        // delivered by hand before sp is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(sp.isNull());
    }
    EXPECT_TRUE(log().contains("INFO Splash finished after 2.0 s\n")) << log().toStdString();
}

// The share of the 0.7 s gone by is cubed and multiplied by the height, and the splash's own
// geometry moves up by the result.
TEST_F(SplashTest, TheCurtainEasesInAndMovesTheWholeSplashUp)
{
    ASSERT_TRUE(make(setup(10, readiness(Ready::Always, clock))));
    at(9.3);
    EXPECT_EQ(sp->curtain(), 0);
    at(9.3 + 0.35);   // halfway through the lift: (1/2)³ of the height
    // 860 × 0.125 = 107.5, cut to 107.
    EXPECT_EQ(sp->curtain(), 107);
    EXPECT_EQ(sp->geometry(), QRect(0, -107, 1440, 860));
    at(9.99);
    // 0.69 / 0.7 cubed is about 0.958, which makes some 823 of the 860 pixels: nearly gone, but
    // not done yet.
    EXPECT_GT(sp->curtain(), 800);
    EXPECT_EQ(done_calls, 0);
    at(10.0);
    EXPECT_EQ(done_calls, 1);
}

// A skip moves the timeline, not the clock. Clicked at 0.3 s, the timeline jumps to 9.3 and stays
// 9.0 s ahead, so the splash ends at 1.0 s on the clock, where the timeline reaches 10.0.
TEST_F(SplashTest, AClickSkipsToTheCurtainEvenWhenNotReadyAndAClickDuringItChangesNothing)
{
    ASSERT_TRUE(make(setup(10, readiness(Ready::Never, clock))));
    at(0.3);
    QTest::mouseClick(sp, Qt::LeftButton, {}, QPoint(700, 400));
    EXPECT_TRUE(sp->skipped());
    EXPECT_NEAR(sp->timeline(), 9.3, 1e-9);
    // The same moment again: a frame has to run after the click before the pieces show their state
    // at 9.3 s.
    at(0.3);
    for (auto p : {Splash::LOGO_PIECE, Splash::DK_PIECE, Splash::TITLE_PIECE, Splash::TAG_PIECE})
        EXPECT_EQ(sp->piece(p).alpha, 1.0) << p;
    EXPECT_FALSE(sp->tip_shown());
    EXPECT_GE(sp->beam_y(), 860);   // the beam is whole
    run_to(0.99);
    EXPECT_FALSE(sp->done());
    EXPECT_GT(sp->curtain(), 0);
    at(1.0);
    EXPECT_EQ(done_calls, 1);

    // During the lift a click leaves the timeline alone.
    clock = 0;
    done_calls = 0;
    ASSERT_TRUE(make(setup(10, readiness(Ready::Always, clock))));
    at(9.5);
    const int curtain = sp->curtain();
    // Taken as a skip, this click would put the timeline back to 9.3 and drop the curtain to 0.
    QTest::mouseClick(sp, Qt::LeftButton, {}, QPoint(700, 400));
    EXPECT_NEAR(sp->timeline(), 9.5, 1e-9);
    EXPECT_EQ(sp->lift_at(), 9.3);
    // The clock stands still for this frame, so the curtain can be compared exactly.
    at(9.5);
    EXPECT_EQ(sp->curtain(), curtain);
    at(9.99);
    EXPECT_FALSE(sp->done());
    at(10.0);
    EXPECT_EQ(done_calls, 1);
}

TEST_F(SplashTest, TheStatusLineReadsTheReadinessFrom1_4Seconds)
{
    struct Case {
        const char* name;
        double seconds;
        Ready ready;
        double t;
        QString expect;
    };
    const Case cases[] = {
        {"before 1.4 s", 10, Ready::Never, 1.39, ""},
        {"not ready", 10, Ready::Never, 1.4, "Starting LightBurn…"},
        {"ready (also with simulate on)", 10, Ready::Always, 1.4, "Ready  ✓"},
        {"no readiness test", 10, Ready::None, 5.0, ""},
        {"2 s: filled in during the lift", 2, Ready::Always, 1.45, "Ready  ✓"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock = 0;
        ASSERT_TRUE(make(setup(c.seconds, readiness(c.ready, clock))));
        run_to(c.t);
        EXPECT_EQ(sp->status_text(), c.expect);
        if (c.seconds == 2) {
            // The 2 s splash starts its lift at 1.3 s, before the status line is due. At 1.45 s
            // the curtain is up by (0.15 / 0.7)³ × 860, about 8 pixels.
            EXPECT_GT(sp->curtain(), 0);
        }
        // These splashes are stopped long before their end, so the test deletes them itself.
        delete sp.data();
    }
    // A text source of the caller's own.
    clock = 0;
    // Readiness turns at 3.0 s, between the two moments checked below, so the caller's function is
    // seen with false and then with true.
    splash::Setup s = setup(10, readiness(Ready::At, clock, 3.0));
    s.status = [](bool ready) { return ready ? QStringLiteral("up") : QStringLiteral("on its way"); };
    ASSERT_TRUE(make(std::move(s)));
    run_to(2.0);
    EXPECT_EQ(sp->status_text(), "on its way");
    run_to(3.5);
    EXPECT_EQ(sp->status_text(), "up");
}

TEST_F(SplashTest, PiecesFadeInOnTheirPhasesAndRise10PixelsInTwentiethSteps)
{
    ASSERT_TRUE(make(setup(10, readiness(Ready::Always, clock))));
    struct Case {
        Splash::Piece piece;
        double start, end;
    };
    const Case cases[] = {{Splash::LOGO_PIECE, 0.55, 1.25},
                          {Splash::DK_PIECE, 0.85, 1.45},
                          {Splash::TITLE_PIECE, 1.0, 1.6},
                          {Splash::TAG_PIECE, 1.25, 1.85}};
    // The distinct alphas each piece went through, and its place at rest, to compare the rising
    // title with later.
    std::map<int, std::set<double>> seen;
    std::map<int, QRect> whole;
    while (clock < 2.0) {
        at(clock + 1.0 / 60);
        for (const Case& c : cases) {
            const auto v = sp->piece(c.piece);
            ASSERT_TRUE(v.present);
            seen[c.piece].insert(v.alpha);
            if (clock <= c.start) {
                EXPECT_EQ(v.alpha, 0.0) << c.piece << " at " << clock;
            }
            if (clock >= c.end) {
                EXPECT_EQ(v.alpha, 1.0) << c.piece << " at " << clock;
            }
            // Alpha moves in whole twentieths, checked without a tolerance; that is also what
            // keeps the set of seen values small.
            EXPECT_EQ(std::fmod(v.alpha * 20, 1.0), 0.0);
        }
    }
    for (const Case& c : cases) {
        // 0/20 to 20/20 makes 21 values. A 0.6 s fade gets about 36 frames, so a smooth one passes
        // well over 10 of them.
        EXPECT_LE(seen[c.piece].size(), 21u);
        EXPECT_GE(seen[c.piece].size(), 10u);   // a smooth fade, not a jump
        // The clock is past 1.85 s here, the end of the last fade, so the pieces have stopped
        // rising.
        whole[c.piece] = sp->piece(c.piece).rect;
    }
    // Halfway through its fade the title stands lower by (1 - alpha) × 10.
    clock = 0;
    ASSERT_TRUE(make(setup(10, readiness(Ready::Always, clock))));
    at(1.1);
    const auto mid = sp->piece(Splash::TITLE_PIECE);
    ASSERT_GT(mid.alpha, 0.0);
    ASSERT_LT(mid.alpha, 1.0);
    // The offset is cut to whole pixels: an alpha of 0.45 would leave 5.5, so 5 pixels lower.
    EXPECT_EQ(mid.rect, whole[Splash::TITLE_PIECE].translated(0, int((1 - mid.alpha) * 10)));
}

TEST_F(SplashTest, TheBeamDropsDownTheMiddleLedByTheTip)
{
    ASSERT_TRUE(make(setup(10, readiness(Ready::Always, clock))));
    double first_tip = -1, last_tip = -1;
    // Lower than any place the beam can start from, so the first comparison passes even if its end
    // is still above the window.
    int last_y = -100000;
    while (clock < 0.8) {
        // Half the usual step, because the tip's times are checked to within 0.02 and 0.03 s.
        at(clock + 1.0 / 120);
        if (sp->tip_shown()) {
            if (first_tip < 0) first_tip = clock;
            last_tip = clock;
            EXPECT_GT(sp->beam_y(), 0);
            EXPECT_LT(sp->beam_y(), 860);
        }
        EXPECT_GE(sp->beam_y(), last_y);
        last_y = sp->beam_y();
    }
    EXPECT_NEAR(first_tip, 0.16, 0.02);
    EXPECT_NEAR(last_tip, 0.50, 0.03);
    EXPECT_GE(sp->beam_y(), 860);
}

TEST_F(SplashTest, LayoutFollowsTheScreenSize)
{
    struct Case {
        int w, h, title, tag;
    };
    // The sizes fit 64 and 19 scaled by the smaller of w / 1440 and h / 860 and cut to whole
    // numbers. 3840x2160 gives 2.51 by its height, so 160 and 47; 1100x700 gives 0.76 by its
    // width, so 48 and 14.
    for (const Case& c : {Case{1440, 860, 64, 19}, Case{3840, 2160, 160, 47}, Case{1100, 700, 48, 14}}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.w).arg(c.h).toStdString());
        root->resize(c.w, c.h);
        QCoreApplication::processEvents();
        clock = 0;
        ASSERT_TRUE(make(setup(10, readiness(Ready::Always, clock))));
        // Past the last fade, so the rectangles are the resting ones, with no rise left in them.
        at(2.0);
        EXPECT_EQ(sp->canvas_size(), QSize(c.w, c.h));
        EXPECT_EQ(sp->title_font_size(), c.title);
        EXPECT_EQ(sp->tag_font_size(), c.tag);
        const QRect logo = sp->piece(Splash::LOGO_PIECE).rect, dk = sp->piece(Splash::DK_PIECE).rect,
                    title = sp->piece(Splash::TITLE_PIECE).rect, tag = sp->piece(Splash::TAG_PIECE).rect;
        // The logo's middle at 27 % of the height; the rows below it in order,
        // each centred on the middle column (the title row as a whole).
        EXPECT_NEAR(logo.center().y(), int(0.27 * c.h), 1);
        EXPECT_NEAR(logo.center().x(), c.w / 2, 1);
        EXPECT_NEAR(tag.center().x(), c.w / 2, 1);
        // The DK piece and the title share a row but differ in height, so the logo must clear
        // whichever reaches higher.
        EXPECT_LT(logo.bottom(), std::min(dk.top(), title.top()));
        EXPECT_LT(dk.center().x(), title.center().x());
        EXPECT_LT(dk.left(), c.w / 2);
        EXPECT_GT(title.right(), c.w / 2);
        EXPECT_LT(dk.bottom(), tag.top());
        EXPECT_LT(title.center().y(), tag.top());
        delete sp.data();
    }
    EXPECT_TRUE(log().contains("INFO Splash shown at 1440x860 (0.0 s after start)\n")) << log().toStdString();
}

TEST_F(SplashTest, AResizeLaysOutAgainFromTheKeptHoneycomb)
{
    ASSERT_TRUE(make(setup(10, readiness(Ready::Always, clock))));
    // Chosen inside the title's fade (1.0 to 1.6 s), so a layout that restarted or finished the
    // fade would show in the alpha.
    at(1.2);
    const double title_alpha = sp->piece(Splash::TITLE_PIECE).alpha;
    ASSERT_GT(title_alpha, 0.0);
    ASSERT_LT(title_alpha, 1.0);
    EXPECT_EQ(sp->honeycomb_draws(), 1);

    root->resize(1200, 760);
    QCoreApplication::processEvents();
    EXPECT_EQ(sp->geometry(), QRect(0, 0, 1200, 760));
    EXPECT_EQ(sp->canvas_size(), QSize(1200, 760));
    EXPECT_EQ(sp->layouts(), 2);
    // 1200x760 fits inside the honeycomb drawn for 1440x860, so only the layout is done again.
    EXPECT_EQ(sp->honeycomb_draws(), 1);
    at(1.2);   // the pieces come back at their alpha of the moment
    EXPECT_EQ(sp->piece(Splash::TITLE_PIECE).alpha, title_alpha);
    EXPECT_NEAR(sp->piece(Splash::TAG_PIECE).rect.center().x(), 600, 1);

    root->resize(1600, 960);   // outgrows the honeycomb
    QCoreApplication::processEvents();
    EXPECT_EQ(sp->layouts(), 3);
    EXPECT_EQ(sp->honeycomb_draws(), 2);
}

TEST_F(SplashTest, StaysAboveWidgetsTheWindowAddsMeanwhile)
{
    ASSERT_TRUE(make(setup(10, readiness(Ready::Always, clock))));
    auto* later = new QLabel(QStringLiteral("a screen built later"), root.get());
    later->show();
    // Qt stacks a new child above its older siblings. This makes sure the label really covers the
    // splash before the next frame has to raise it.
    ASSERT_EQ(root->childAt(QPoint(5, 5)), later);
    at(0.5);
    EXPECT_EQ(root->childAt(QPoint(5, 5)), sp.data());
}

TEST_F(SplashTest, FailuresNeverLeaveTheWindowCovered)
{
    // An unreadable logo: no splash, and the completion at once.
    const QString bad = dir.filePath(QStringLiteral("logo.png"));
    testing_support::write_file(bad, "not a png");
    splash::Setup s = setup();
    s.logo_path = bad;
    EXPECT_EQ(make(std::move(s)), nullptr);
    EXPECT_EQ(done_calls, 1);
    EXPECT_EQ(root->findChild<Splash*>(), nullptr);
    EXPECT_TRUE(log().contains("ERROR Could not show the splash screen\n")) << log().toStdString();

    // A frame that fails: logged, and the splash ends.
    done_calls = 0;
    bool fail = false;
    // The test throws from inside a frame once fail is set; the good frame at 1.0 s first shows
    // that the splash was running until then.
    ASSERT_TRUE(make(setup(10, [&fail]() -> bool {
        if (fail) throw std::runtime_error("readiness broke");
        return false;
    })));
    at(1.0);
    fail = true;
    at(1.1);
    EXPECT_EQ(done_calls, 1);
    EXPECT_TRUE(sp->isHidden());
    EXPECT_TRUE(log().contains("ERROR Splash screen\n")) << log().toStdString();
    // A further tick after the failure must not report the completion a second time.
    at(1.2);
    EXPECT_EQ(done_calls, 1);

    // A window that never gets a size: nothing drawn, but the lift still
    // comes and the log says so.
    done_calls = 0;
    clock = 0;
    root->resize(40, 30);
    QCoreApplication::processEvents();
    ASSERT_TRUE(make(setup(10, readiness(Ready::Always, clock))));
    run_to(10.0);
    EXPECT_FALSE(sp->drawn());
    EXPECT_EQ(done_calls, 1);
    EXPECT_TRUE(log().contains("INFO Splash finished after 10.0 s (it was never drawn: the window had no size)\n"))
        << log().toStdString();
}

TEST_F(SplashTest, MissingPiecesAndFontStillShowTheSplash)
{
    splash::Setup s = setup(10, readiness(Ready::Always, clock));
    // An empty path means no logo and the splash goes on without it, unlike a logo file that is
    // there but can't be read, which stops the splash.
    s.logo_path.clear();
    s.font_path = dir.filePath(QStringLiteral("no such font.ttf"));
    ASSERT_TRUE(make(std::move(s)));
    at(2.0);
    EXPECT_FALSE(sp->piece(Splash::LOGO_PIECE).present);
    EXPECT_TRUE(sp->piece(Splash::DK_PIECE).present);
    const auto title = sp->piece(Splash::TITLE_PIECE);
    EXPECT_EQ(title.alpha, 1.0);
    EXPECT_GT(title.rect.width(), 300);   // the default font drew it
    // Still on the DK piece's row; the 8 pixels leave room for the default font's different
    // proportions.
    EXPECT_NEAR(title.rect.center().y(), sp->piece(Splash::DK_PIECE).rect.center().y(), 8);
}
