// Pictures of the screens for looking at them: runs only when
// STATION_SCREENSHOTS names a folder, on a real display, e.g. with
// STATION_SCREENSHOTS=/tmp/shots and QT_QPA_PLATFORM=xcb under
// xvfb-run -a -s "-screen 0 1440x860x24" build/tests/test_gui_screens

#include "support/station_fixture.h"
#include "support/screenshots.h"

#include <QImage>
#include <QPainter>

// Walks one station through sign-in, PIN, admin and error banner screens, taking a numbered
// picture at each stop. The steps share one window and one register, so each picture depends on
// the state left by those before it.
class Screens : public Screenshots<StationTest> {};

TEST_F(Screens, SignInPinAdminAndBanner)
{
    start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(st.get()));
    shot("01_signin_fresh");

    db().add_operator("Anna", "1234");
    db().add_operator("Bob");
    db().add_operator("Carl");
    db().add_operator("Maximilianus Longname");
    db().set_active("Carl", false);
    // Gives the register a mix of part states: 0 is cancelled, 1 and 2 stay lased, and 3 to 5 also
    // get a result, true only for 4. Odd numbers go to Anna, even ones to the long name.
    for (int i = 0; i < 6; ++i) {
        const QString s = db().new_serial(1000, QString(i % 2 ? "Anna" : "Maximilianus Longname"));
        if (i >= 1) db().mark_lased(s);
        if (i >= 3) db().mark_result(s, i % 2 == 0, s);
        if (i == 0) db().mark_cancelled(s);
    }
    QImage logo(900, 240, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it is cleared before drawing.
    logo.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // save.
        QPainter p(&logo);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(40, 140, 220));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(10, 10, 880, 220), 40, 40);
        p.setPen(Qt::white);
        QFont f("DejaVu Sans");
        f.setPixelSize(120);
        f.setBold(true);
        p.setFont(f);
        p.drawText(logo.rect(), Qt::AlignCenter, "ACME");
    }
    logo.save(path("acme.png"));
    st->set_client_logo(path("acme.png"));
    st->refresh_side();
    st->show_login();
    shot("02_signin_operators");

    ASSERT_TRUE(click("Anna"));
    type_and("99", "SIGN IN");
    shot("03_pin_wrong");

    ASSERT_TRUE(click("BACK"));
    sign_in_admin();
    ASSERT_TRUE(click("ADMIN"));
    st->show_admin("✓  Anna added");
    shot("04_admin");

    // Looks for the button inside Anna's own row, since other operators' rows can carry the same
    // caption.
    ASSERT_TRUE(gui::click(gui::label(stage(), "Anna")->parentWidget(), "PIN…"));
    gui::settle();
    shot("05_set_pin");

    st->confirm_delete_user("Bob");
    shot("06_delete");

    // Puts a part in hand for the first banner; it is dropped afterwards, so the second banner is
    // pictured without one.
    ASSERT_TRUE(st->cycle().reserve());
    st->error_banner("RuntimeError: LightBurn did not answer on port 19841\n\nDetails are in station.log");
    shot("07_banner");
    st->cycle().drop();

    st->error_banner("OSError: Could not read the picture logo.bmp\n\nDetails are in station.log");
    shot("08_banner_plain");
}
