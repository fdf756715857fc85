// Pictures of the red light's screens for looking at them: runs only when
// STATION_SCREENSHOTS names a folder, on a real display, e.g. with
// STATION_SCREENSHOTS=/tmp/shots and QT_QPA_PLATFORM=xcb under
// xvfb-run -a -s "-screen 0 1440x860x24" build/tests/test_gui_redlight_screens

#include "support/cycle_fixture.h"
#include "support/screenshots.h"

#include "app/redlight.h"

class RedLightScreens : public Screenshots<CycleTest> {
protected:
    void SetUp() override
    {
        Screenshots::SetUp();
        cfg["simulate"] = true;
    }

    bool settled() { return st->redlight().active() && !st->redlight().busy() && st->redlight().job_current(); }

    void save_stop_key(const QString& key)
    {
        ASSERT_TRUE(click(st->findChild<QAbstractButton*>("stop_key")->accessibleName()));
        QLineEdit* e = gui::entry(stage(), "escape");
        ASSERT_NE(e, nullptr);
        e->clear();
        type_and(key, "SAVE", e);
    }
};

TEST_F(RedLightScreens, LoadingFramingMovedStopKeyAndLongTexts)
{
    start_station();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(st.get()));
    sign_in_operator();
    ASSERT_TRUE(gui::click(st.get(), "🔴   RED LIGHT  (check alignment first)"));
    shot("r01_loading", 0);
    ASSERT_TRUE(wait_for([&] { return settled() && st->redlight().framing(); }));
    shot("r02_bounds");
    ASSERT_TRUE(click("▶"));
    ASSERT_TRUE(click("▲"));
    ASSERT_TRUE(click("+  BIGGER"));
    shot("r03_updating", 0);
    ASSERT_TRUE(wait_for([&] { return settled(); }));
    ASSERT_TRUE(click("Custom"));
    shot("r04_moved_custom_step");

    // A start that fails: its note under the stop row.
    ASSERT_TRUE(click("STOP RED LIGHT"));
    ASSERT_TRUE(wait_for([&] { return !st->redlight().framing(); }));
    ctx().settings().put("simulate", false);
    windows->set_press_error("LightBurn's window was not found");
    ASSERT_TRUE(click("CONTOUR"));
    ASSERT_TRUE(wait_for([&] { return !st->redlight().busy(); }));
    shot("r05_failed_start");
    windows->set_press_error("");
    ctx().settings().put("simulate", true);

    // The stop-key screen with a refused key, and with a very long one.
    ASSERT_TRUE(click(st->findChild<QAbstractButton*>("stop_key")->accessibleName()));
    QLineEdit* e = gui::entry(stage(), "escape");
    e->clear();
    type_and("win+x", "SAVE", e);
    shot("r06_stop_key_refused");
    e->clear();
    type_and("alt+r, click:" + QString(40, 'W') + "-x", "SAVE", e);
    shot("r07_stop_key_long_refusal");
    ASSERT_TRUE(click("BACK"));

    QString longest = "alt+shift+r";
    for (int i = 0; i < 25; ++i) longest += ", click:Contour";
    save_stop_key(longest);
    shot("r08_long_stop_key_off");
    ASSERT_TRUE(click("HULL"));
    ASSERT_TRUE(wait_for([&] { return settled() && st->redlight().framing(); }));
    shot("r09_long_stop_key_on");
}
