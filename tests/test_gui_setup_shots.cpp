// Pictures of every page of the setup screen, for looking at: run under a
// real X server with SETUP_SHOTS set to a folder, e.g.
//   SETUP_SHOTS=/tmp/shots xvfb-run -s "-screen 0 1440x860x24" env QT_QPA_PLATFORM=xcb build/tests/test_gui_setup_shots
// Without SETUP_SHOTS the test does nothing.

#include "support/setup_fixture.h"

#include <QScreen>

using testing_support::write_file;

// Fills a station with programs of different kinds (twelve layers under a long name, a CSV serial
// list, a file that is not XML), walks the setup screen through them and saves a PNG of the window
// at each stop. Its only checks are that the buttons it needs can be clicked; the pictures
// themselves are for a person to judge.
TEST_F(SetupTest, PicturesOfEveryPage)
{
    const QString out = qEnvironmentVariable("SETUP_SHOTS");
    if (out.isEmpty()) GTEST_SKIP() << "SETUP_SHOTS not set";
    QDir().mkpath(out);
    cfg["ui_scale"] = nullptr;   // follow the screen
    cfg["simulate"] = true;

    QStringList twelve;
    const char* kinds[] = {"Logo", "QR", "Outline", "Fill", "Text", "Hatch"};
    // The settings vary by index so the rows differ: layer 0 gets a pulse width, layer 1 speed and
    // frequency, layer 2 neither, layer 3 both. Power climbs from 20 to 31.
    for (int i = 0; i < 12; ++i)
        twelve << layer(i, QStringLiteral("%1 %2").arg(kinds[i % 6]).arg(i + 1),
                        setting("numPasses", "1") + setting("maxPower", QString::number(20 + i)) +
                            (i % 2 ? setting("speed", "1000") + setting("frequency", "30000") : QString()) +
                            (i % 3 == 0 ? setting("MOPAPulseWidth", "200") : QString()));
    const QString big = put_program("Customer ACME Hydraulics — manifold block rev C, laser mark with QR and serial text",
                                    project(twelve, spot_and_text()));
    put_program("Bracket");
    put_program("Very long program name for the left column list that will not fit");
    const QString listed = put_program("Plate");
    QByteArray list = "Name,Serial\n";
    for (int i = 1; i <= 40; ++i) list += "Part " + QByteArray::number(i) + ",SN-" + QByteArray::number(1000 + i) + "\n";
    write_file(path("client serials.csv"), list);
    Program(listed).set_csv(path("client serials.csv"));
    write_file(path("programs/Broken.lbrn2"), "not xml at all");

    start_signed_in();
    // The window size starts each file name, so runs at different sizes can share one folder.
    const QString tag = QStringLiteral("%1x%2").arg(st->width()).arg(st->height());
    auto shot = [&](const QString& name) {
        gui::settle();
        QTest::qWait(50);
        st->grab().save(QDir(out).filePath(tag + "_" + name + ".png"));
    };
    open_setup(big);
    shot("program_12_layers");
    open_setup(listed);
    shot("program_csv");
    open_setup("Broken");
    shot("program_error");
    open_setup("");
    shot("quick_qr");
    // Text leads on to the serial format page; BACK further down returns to the quick page.
    ASSERT_TRUE(click("Text"));
    shot("format");
    ASSERT_TRUE(click("Custom"));
    shot("format_custom");
    ASSERT_TRUE(click("BACK"));
    shot("quick_text");
    open_setup(big);
    ASSERT_TRUE(click("🗑  Delete program"));
    shot("delete");
}
