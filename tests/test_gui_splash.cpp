// The real station started with its opening splash: the sign-in screen is
// built underneath, the window stays pinned while the splash is up, and
// after the lift (or a click that skips to it) the station is in front and
// usable.

#include "splash/splash.h"
#include "support/station_fixture.h"

#include <QTest>

namespace {

splash::Splash* the_splash(QWidget* w)
{
    splash::Splash* sp = w->findChild<splash::Splash*>();
    return sp && !sp->done() ? sp : nullptr;
}

} // namespace

TEST_F(StationTest, StartUpWithTheSplashStillReachesTheSignInScreen)
{
    cfg["splash_seconds"] = 2;
    start();
    EXPECT_TRUE(log().contains("INFO Splash: 2 s, logo True, font True"));
    splash::Splash* sp = the_splash(st.get());
    ASSERT_TRUE(sp);
    EXPECT_TRUE(st->splash_active());
#ifndef Q_OS_MACOS
    EXPECT_TRUE(st->pinned_on_top());
#endif
    EXPECT_EQ(sp->geometry(), st->rect());
    EXPECT_TRUE(sp->drawn());
    // Covered, but built: the sign-in screen waits underneath.
    EXPECT_TRUE(shows("WHO'S RUNNING THE LASER?"));
    EXPECT_EQ(st->childAt(st->width() / 2, st->height() / 2), sp);

    ASSERT_TRUE(testing_support::wait_until([&] { return !st->splash_active(); }, 30000));
    EXPECT_TRUE(testing_support::wait_until([&] { return !st->pinned_on_top(); }, 5000));
    gui::settle();
    EXPECT_EQ(the_splash(st.get()), nullptr);
    EXPECT_TRUE(log().contains(QRegularExpression("INFO Splash shown at \\d+x\\d+ \\(\\d+\\.\\d s after start\\)\n")));
    EXPECT_TRUE(log().contains(QRegularExpression("INFO Splash finished after 2\\.\\d s\n")));
    ASSERT_TRUE(click(QStringLiteral("🔒  ADMIN")));
    EXPECT_TRUE(shows("Admin password"));
}

TEST_F(StationTest, AClickOnTheSplashSkipsToTheLift)
{
    cfg["splash_seconds"] = 60;   // far longer than this test waits
    start();
    splash::Splash* sp = the_splash(st.get());
    ASSERT_TRUE(sp);
    QTest::mouseClick(sp, Qt::LeftButton, {}, sp->rect().center());
    ASSERT_TRUE(testing_support::wait_until([&] { return !st->splash_active(); }, 20000));
    // The skip moved the timeline on to the lift, so it ends at 60 s.
    EXPECT_TRUE(log().contains("INFO Splash finished after 60.0 s\n")) << log().toStdString();
}
