// Pictures of the screens of a station run for real: parts left at the
// laser on the home screen, the export and the sign-in without a register.
// Runs only when STATION_SCREENSHOTS names a folder, on a real display, e.g.
// STATION_SCREENSHOTS=/tmp/shots QT_QPA_PLATFORM=xcb
// xvfb-run -a -s "-screen 0 1440x860x24" build/tests/test_gui_ops_screens

#include "support/station_fixture.h"
#include "support/screenshots.h"

class OpsScreens : public Screenshots<StationTest> {};

TEST_F(OpsScreens, HeldPartsExportAndNoRegister)
{
    start();
    db().add_operator("Anna");
    const QString a = db().new_serial(1000, QString("Anna"));
    const QString b = db().new_serial(1000, QString("Anna"));
    st.reset();
    gui::settle();
    testing_support::write_file(path("at_laser.json"),
                                QString("{\"at_laser\": [\"%1\", \"%2\"]}").arg(a, b).toUtf8());
    start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(st.get()));
    sign_in("Anna");
    shot("20_home_held_operator");
    st->log_out();
    sign_in_admin();
    st->show_home();
    shot("21_home_held_admin");

    st->show_export();
    shot("22_export");

    cfg["register"]["url"] = "postgresql://station@127.0.0.1:1/station?connect_timeout=2";
    start();
    shot("23_signin_no_register");
}
