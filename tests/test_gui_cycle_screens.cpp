// Pictures of the part cycle's screens for looking at them: runs only when
// STATION_SCREENSHOTS names a folder, on a real display, e.g. with
// STATION_SCREENSHOTS=/tmp/shots and QT_QPA_PLATFORM=xcb under
// xvfb-run -a -s "-screen 0 1440x860x24" build/tests/test_gui_cycle_screens

#include "support/cycle_fixture.h"
#include "support/screenshots.h"

class CycleScreens : public Screenshots<CycleTest> {
protected:
    void SetUp() override
    {
        Screenshots::SetUp();
        cfg["simulate"] = true;
        cfg["verify"]["auto_next_seconds"] = 3;
    }
};

TEST_F(CycleScreens, HomeConfirmLasingScanPassAndFail)
{
    start_station();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(st.get()));
    sign_in_operator();
    shot("c01_home");
    ASSERT_TRUE(click("▶   NEW PART(S)"));
    shot("c02_confirm");
    ASSERT_TRUE(click("YES — LASE IT"));
    shot("c03_sending", 300);
    ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; }, 5000));
    // The lasing stage as LightBurn runs the job (simulate mode skips it).
    st->show_lasing("lasing");
    shot("c04_lasing", 1200);
    st->show_lasing("done");
    shot("c05_done");
    ASSERT_TRUE(click("LASER DONE  →  TEST PART"));
    scan("QVR12", false);
    shot("c06_scan", 1500);
    scan(QString());
    shot("c07_fail");
    ASSERT_TRUE(click("SCAN AGAIN"));
    scan(*st->cycle().serial());
    shot("c08_pass");
    ctx().settings().put("simulate", false);
    st->supervisor().set_status(false);
    st->show_home();
    shot("c09_home_lightburn_offline");
    // A part's lase failed after the operator moved on: told above the stage.
    st->late_failure("QVR123456789", "LightBurn would not start the job: ERROR: job stopped");
    shot("c10_late_failure_notice");
}

// The module size on the confirm screen, its amber warning, and a job the
// self-check refused.
TEST_F(CycleScreens, ConfirmModuleWarningAndCheckRefusal)
{
    cfg["qr"]["size_mm"] = 2.5;
    start_station();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(st.get()));
    sign_in_operator();
    ASSERT_TRUE(click("▶   NEW PART(S)"));
    shot("c11_confirm_module_warning");

    // A program: its settings line, the smallest spot's module and the warning.
    QDir(home.path()).mkpath("programs");
    QString shapes;
    for (int i = 0; i < 3; ++i)
        shapes += QStringLiteral("    <Shape Type=\"Rect\" CutIndex=\"1\" W=\"%1\" H=\"%1\" Cr=\"0\">\n"
                                 "        <XForm>1 0 0 1 %2 30</XForm>\n    </Shape>\n")
                      .arg(i == 2 ? 2.8 : 8)
                      .arg(20 + 20 * i);
    testing_support::write_file(
        path("programs/Bracket.lbrn2"),
        ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LightBurnProject AppVersion=\"1.7.03\" FormatVersion=\"1\">\n"
         "    <CutSetting type=\"Scan\">\n        <index Value=\"0\"/>\n        <name Value=\"Logo\"/>\n"
         "        <maxPower Value=\"30\"/>\n    </CutSetting>\n"
         "    <CutSetting type=\"Scan\">\n        <index Value=\"1\"/>\n        <name Value=\"QR\"/>\n"
         "        <maxPower Value=\"35\"/>\n        <numPasses Value=\"2\"/>\n    </CutSetting>\n" +
         shapes + "</LightBurnProject>\n")
            .toUtf8());
    ASSERT_TRUE(click("NO"));
    session().set_program(Program(path("programs/Bracket.lbrn2")));
    st->show_home();
    ASSERT_TRUE(click("▶   NEW PART(S)"));
    shot("c12_confirm_program_module_warning");

    ctx().settings().put("qr.size_mm", 0);
    session().set_program(std::nullopt);
    ASSERT_TRUE(click("NO"));
    ASSERT_TRUE(click("▶   NEW PART(S)"));
    ASSERT_TRUE(click("YES — LASE IT"));
    ASSERT_TRUE(wait_for([&] { return gui::shows(st.get(), "SOMETHING NEEDS ATTENTION"); }, 5000));
    shot("c13_banner_check_refused");
}
