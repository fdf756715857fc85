// The setup screen on the real window: every way in and back, the program
// list, adding a program (and refusing a file that is not one), a
// program's settings and layer adjusters carried into the job, deleting
// with confirmation, the Quick Serialize settings with the bed centre, the
// code type and error correction (their toggles showing what is saved,
// however they are changed), and where LightBurn is.

#include "support/setup_fixture.h"

#include "app/program_info.h"
#include "app/screens/setup_controls.h"
#include "lightburn/lightburn.h"

#include <QAccessible>
#include <QFileInfo>
#include <QTemporaryDir>

using testing_support::read_file;
using testing_support::wait_until;
using testing_support::write_file;

namespace {
const QString QS = QStringLiteral("Quick Serialize (built-in)");
const QString USE = QStringLiteral("USE THIS PROGRAM");
const QString NEW_PART = QStringLiteral("▶   NEW PART(S)");
} // namespace

TEST_F(SetupTest, EveryWayInAndItsWayBack)
{
    // No program current but programs in the folder: sign-in leads here, on the first.
    put_program("Bracket");
    put_program("Plate");
    start_signed_in();
    ASSERT_NE(setup(), nullptr);
    EXPECT_EQ(setup()->selected(), path("programs/Bracket.lbrn2"));
    EXPECT_EQ(text_of("program_title"), "Bracket");
    for (const QString& b : {QS, QString("Bracket"), QString("Plate"), QString("+  ADD PROGRAM")})
        EXPECT_TRUE(stage_buttons().contains(b)) << b.toStdString();

    // Tapping Quick Serialize shows its panel; nothing becomes current.
    ASSERT_TRUE(click(QS));
    EXPECT_EQ(setup()->selected(), "");
    EXPECT_TRUE(shows("CODE SIZE"));
    EXPECT_FALSE(session().program().has_value());

    // USE THIS PROGRAM on Plate makes it current and goes home.
    ASSERT_TRUE(click("Plate"));
    ASSERT_TRUE(click(USE));
    ASSERT_TRUE(session().program().has_value());
    EXPECT_EQ(session().program()->name(), "Plate");
    EXPECT_TRUE(shows("Load part(s) into the fixture"));
    EXPECT_TRUE(log().contains("Program: Plate (adjusted {}, device '')"));
    EXPECT_TRUE(read_file(path("station_state.json")).contains("Plate.lbrn2"));

    // CHANGE PROGRAM opens on the current program; leaving by the footer keeps it.
    ASSERT_TRUE(click("CHANGE PROGRAM"));
    EXPECT_EQ(setup()->selected(), path("programs/Plate.lbrn2"));
    ASSERT_TRUE(click("Bracket"));
    ASSERT_TRUE(click("Setup"));
    EXPECT_EQ(setup()->selected(), path("programs/Plate.lbrn2"));
    EXPECT_EQ(session().program()->name(), "Plate");

    // ADJUST SETTINGS on the confirm screen: the program preselected, the
    // part in hand kept, and USE THIS PROGRAM returns to it.
    st->show_home();
    gui::settle();
    ASSERT_TRUE(click(NEW_PART));
    const QString serial = *st->cycle().serial();
    ASSERT_TRUE(click("ADJUST SETTINGS"));
    EXPECT_EQ(setup()->selected(), path("programs/Plate.lbrn2"));
    ASSERT_TRUE(click(USE));
    EXPECT_TRUE(shows("OK TO LASE?"));
    EXPECT_EQ(st->cycle().serial(), serial);

    // Signed out, the setup screen is the sign-in screen.
    st->log_out();
    gui::settle();
    st->show_setup();
    gui::settle();
    EXPECT_EQ(setup(), nullptr);
    EXPECT_TRUE(stage_buttons().contains("Anna"));
}

TEST_F(SetupTest, WithoutProgramsOnlyQuickSerializeIsListed)
{
    start_signed_in();
    EXPECT_TRUE(shows("Load part(s) into the fixture"));   // no programs: sign-in goes home
    open_setup();
    EXPECT_EQ(setup()->selected(), "");
    EXPECT_TRUE(shows("Quick Serialize (built-in)"));
    EXPECT_TRUE(stage_buttons().contains(QS));
    EXPECT_FALSE(stage_buttons().contains("🗑  Delete program"));
}

TEST_F(SetupTest, AProgramIsAddedAdjustedAndItsJobCarriesTheAdjustmentAndTheSerial)
{
    start_signed_in();
    open_setup();
    const QString source = path("Bracket.lbrn2");
    write_file(source, plate());
    picks << source;
    ASSERT_TRUE(click("+  ADD PROGRAM"));
    EXPECT_EQ(asked.last(), "Choose a LightBurn program");
    const QString added = path("programs/Bracket.lbrn2");
    EXPECT_EQ(read_file(added), read_file(source));
    EXPECT_EQ(setup()->selected(), added);
    EXPECT_EQ(text_of("check_line"), "✓  1 QR spot(s) on a QR layer   ·   1 {SERIAL} text(s)");
    EXPECT_EQ(color_of("check_line"), pal::GREEN);
    EXPECT_FALSE(session().program().has_value());   // adding does not make it current

    // Power and frequency of the QR layer (index 1), one step up each.
    ASSERT_TRUE(click_in("adjust_1_power", "+"));
    ASSERT_TRUE(click_in("adjust_1_frequency", "+"));
    EXPECT_EQ(text_of("value", named("adjust_1_power")), "36 %");
    EXPECT_EQ(text_of("note", named("adjust_1_power")), "program: 35");
    EXPECT_EQ(text_of("value", named("adjust_1_frequency")), "31 kHz");
    EXPECT_EQ(text_of("note", named("adjust_1_passes")), "as saved");
    const json state = json::parse(read_file(path("programs/Bracket.station.json")).toStdString());
    EXPECT_EQ(state["adjust"]["1"]["power"], 36);
    EXPECT_EQ(state["adjust"]["1"]["frequency"], 31);

    // The device waits for USE THIS PROGRAM, which stores it trimmed.
    set_field("LIGHTBURN DEVICE", "  Fiber Rotary  ");
    EXPECT_EQ(Program(added).device(), "");
    ASSERT_TRUE(click(USE));
    EXPECT_EQ(Program(added).device(), "Fiber Rotary");
    EXPECT_EQ(session().program()->name(), "Bracket");

    // A part: the job holds the adjusted power, the frequency in Hz and the serial.
    ASSERT_TRUE(click(NEW_PART));
    const QString serial = *st->cycle().serial();
    ASSERT_TRUE(click("YES — LASE IT"));
    const QString job = path("jobs/" + serial + ".lbrn2");
    ASSERT_TRUE(wait_until([&] { return !st->cycle().lasing(); }, 10000));
    const QByteArray text = read_file(job);
    EXPECT_TRUE(text.contains("<maxPower Value=\"36\" />")) << text.toStdString();
    EXPECT_TRUE(text.contains("<frequency Value=\"31000\" />")) << text.toStdString();
    EXPECT_TRUE(text.contains(("SN " + serial).toUtf8())) << text.toStdString();
    EXPECT_EQ(read_file(added), read_file(source));   // the program's own file is never written
}

TEST_F(SetupTest, AFileThatIsNotAProjectIsRefusedAndNothingIsCopied)
{
    start_signed_in();
    open_setup();
    const QString cases[][2] = {{"Notes.lbrn2", "just some notes"}, {"Other.lbrn2", "<?xml version=\"1.0\"?><svg/>"}};
    for (const auto& c : cases) {
        const QString source = path(c[0]);
        write_file(source, c[1].toUtf8());
        picks << source;
        ASSERT_TRUE(click("+  ADD PROGRAM"));
        EXPECT_TRUE(shows("SOMETHING NEEDS ATTENTION")) << c[0].toStdString();
        auto* msg = stage()->findChild<QLabel*>("banner_message");
        ASSERT_NE(msg, nullptr);
        EXPECT_TRUE(msg->text().startsWith("Could not add " + c[0] + ": ")) << msg->text().toStdString();
        EXPECT_TRUE(list_programs(path("programs")).isEmpty());
        open_setup();
    }
    // A cancelled dialog adds nothing and stays.
    ASSERT_TRUE(click("+  ADD PROGRAM"));
    EXPECT_NE(setup(), nullptr);
    EXPECT_TRUE(list_programs(path("programs")).isEmpty());
}

TEST_F(SetupTest, AdjustersStepWithinTheirLimitsAndResetDropsThem)
{
    const QString p = put_program(
        "Limits", project({layer(1, "QR Mark",
                                 setting("numPasses", "1") + setting("maxPower", "100") + setting("speed", "1000") +
                                     setting("frequency", "20000") + setting("MOPAPulseWidth", "200")),
                           layer(2, "Edge", setting("maxPower", "0.5"))},
                          spot_and_text()));
    start_signed_in();
    ASSERT_EQ(setup()->selected(), p);
    struct Case {
        const char* box;
        const char* button;
        int times;
        const char* shown;
        const char* note;
    };
    const Case cases[] = {
        {"adjust_1_passes", "−", 1, "1", "as saved"},
        {"adjust_1_power", "+", 1, "100 %", "as saved"},
        {"adjust_2_power", "−", 1, "0 %", "program: 0.5"},
        {"adjust_1_speed", "+", 3, "1030 mm/s", "program: 1000"},
        {"adjust_1_pulse", "+", 2, "202 ns", "program: 200"},
        {"adjust_1_frequency", "−", 25, "0 kHz", "program: 20"},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < c.times; ++i) ASSERT_TRUE(click_in(c.box, c.button)) << c.box;
        EXPECT_EQ(text_of("value", named(c.box)), c.shown) << c.box;
        EXPECT_EQ(text_of("note", named(c.box)), c.note) << c.box;
        auto* value = named(c.box)->findChild<QLabel*>("value");
        EXPECT_EQ(value->palette().color(QPalette::WindowText) == pal::AMBER, QString(c.note) != "as saved") << c.box;
    }
    // Back down to the program's own speed: the key leaves the state file.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(click_in("adjust_1_speed", "−"));
    EXPECT_EQ(text_of("note", named("adjust_1_speed")), "as saved");
    EXPECT_FALSE(Program(p).state()["adjust"]["1"].contains("speed"));

    // RESET TO PROGRAM drops every adjustment, and keeps device and scan test.
    set_field("LIGHTBURN DEVICE", "Fiber 300");
    ASSERT_TRUE(click(USE));
    open_setup(p);
    ASSERT_TRUE(click("Scan test after lasing"));
    EXPECT_FALSE(Program(p).scan_test());
    ASSERT_TRUE(click("RESET TO PROGRAM"));
    EXPECT_FALSE(Program(p).adjusted());
    EXPECT_EQ(Program(p).device(), "Fiber 300");
    EXPECT_FALSE(Program(p).scan_test());
    for (const char* box : {"adjust_1_power", "adjust_2_power", "adjust_1_frequency", "adjust_1_pulse"})
        EXPECT_EQ(text_of("note", named(box)), "as saved") << box;
    EXPECT_TRUE(log().contains("Limits scan test: False"));
}

TEST_F(SetupTest, DeletingAsksFirstAndTheCurrentProgramFallsBackToQuickSerialize)
{
    const QString a = put_program("Alpha");
    const QString b = put_program("Beta");
    start();
    session().set_program(Program(b));
    db().add_operator("Anna");
    st->show_login();
    gui::settle();
    ASSERT_TRUE(click("Anna"));
    open_setup(a);

    // KEEP IT goes back with the program selected; a non-current one goes alone.
    ASSERT_TRUE(click("🗑  Delete program"));
    EXPECT_TRUE(shows("Delete “Alpha”?"));
    ASSERT_TRUE(click("KEEP IT"));
    EXPECT_EQ(setup()->selected(), a);
    ASSERT_TRUE(click("🗑  Delete program"));
    ASSERT_TRUE(click("YES, DELETE"));
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(session().program()->name(), "Beta");
    EXPECT_EQ(setup()->selected(), b);

    // Deleting the current one: Quick Serialize becomes current.
    ASSERT_TRUE(click("🗑  Delete program"));
    ASSERT_TRUE(click("YES, DELETE"));
    EXPECT_FALSE(session().program().has_value());
    EXPECT_EQ(setup()->selected(), "");
    EXPECT_TRUE(log().contains("Program deleted: " + b));
    EXPECT_FALSE(read_file(path("station_state.json")).contains("Beta"));
}

TEST_F(SetupTest, QuickSerializeSizeStepsWithinItsLimitsAndIsSavedAtOnce)
{
    struct Case {
        const char* type;
        double from;
        const char* button;
        const char* shown;
        const char* key;
        double stored;
    };
    const Case cases[] = {
        {"qr", 3, "−", "3 × 3 mm", "size_mm", 3},
        {"qr", 100, "+", "100 × 100 mm", "size_mm", 100},
        {"qr", 5.5, "+", "6.5 × 6.5 mm", "size_mm", 6.5},
        {"text", 1, "−", "1 mm", "text_height_mm", 1},
        {"text", 2.25, "+", "3.2 mm", "text_height_mm", 3.2},
    };
    for (const Case& c : cases) {
        cfg["qr"]["type"] = c.type;
        cfg["qr"]["size_mm"] = c.from;
        cfg["qr"]["text_height_mm"] = c.from;
        start_signed_in();
        open_setup("");
        ASSERT_TRUE(click(c.button)) << c.shown;
        EXPECT_EQ(text_of("size_value"), c.shown);
        EXPECT_EQ(config_json()["qr"][c.key], c.stored) << c.shown;
    }
}

TEST_F(SetupTest, TheBedCentreTakesTypedNumbersAndRefusesOthersWithoutSaving)
{
    // LightBurn's device unknown: the field size is only the file's guess.
    cfg["workspace"]["width_mm"] = 110;
    cfg["workspace"]["height_mm"] = 110;
    start_signed_in();
    open_setup("");
    EXPECT_EQ(text_of("bed_note"),
              "AUTO: middle of the field size in config.json (110 × 110 mm). Type the centre if it's different.");

    // Refused: nothing written, the reason on the screen in red.
    const QByteArray before = config_file();
    const char* refused[][3] = {
        {"abc", "40", "Type numbers, e.g. 64.5"},
        {"64.5", "", "Type numbers, e.g. 64.5"},
        {"1,2,3", "40", "Type numbers, e.g. 64.5"},
        {"-5", "40", "The centre can't be below 0 mm."},
        {"50", "-0.5", "The centre can't be below 0 mm."},
    };
    for (const auto& r : refused) {
        set_field("X", r[0]);
        set_field("Y", r[1]);
        ASSERT_TRUE(click("SAVE CENTER"));
        EXPECT_EQ(text_of("bed_note"), r[2]) << r[0] << " " << r[1];
        EXPECT_EQ(color_of("bed_note"), pal::RED);
        EXPECT_EQ(config_file(), before);
    }

    // A comma is a decimal point here.
    set_field("X", "64,5");
    set_field("Y", " 40 ");
    ASSERT_TRUE(click("SAVE CENTER"));
    EXPECT_EQ(config_json()["workspace"]["center_x"], 64.5);
    EXPECT_EQ(config_json()["workspace"]["center_y"], 40);
    EXPECT_EQ(ctx().settings().bed_center(), std::make_pair(64.5, 40.0));
    EXPECT_EQ(field("X")->text(), "64.5");
    const QString unknown = "Typed in. The laser field is unknown (LightBurn's device was not found): make sure the "
                            "centre is on it. AUTO uses the middle of the field size in config.json (110 × 110 mm).";
    EXPECT_EQ(text_of("bed_note"), unknown);
    EXPECT_EQ(color_of("bed_note"), pal::AMBER);
    EXPECT_TRUE(log().contains("Bed center set to 64.5, 40 mm"));

    // Beyond the guessed field: taken (the real field may well be larger).
    set_field("X", "150");
    set_field("Y", "500");
    ASSERT_TRUE(click("SAVE CENTER"));
    EXPECT_EQ(config_json()["workspace"]["center_x"], 150);
    EXPECT_EQ(config_json()["workspace"]["center_y"], 500);
    EXPECT_EQ(text_of("bed_note"), unknown);

    ASSERT_TRUE(click("AUTO"));
    EXPECT_TRUE(config_json()["workspace"]["center_x"].is_null());
    EXPECT_TRUE(log().contains("Bed center: AUTO (55, 55)"));
    EXPECT_EQ(field("X")->text(), "55");
}

TEST_F(SetupTest, CodeTypeErrorCorrectionAndScanTestAreSavedAsTheyChange)
{
    cfg["qr"]["type"] = "micro";
    cfg["qr"]["error_correction"] = "H";
    start_signed_in();
    open_setup("");
    // Micro QR offers L, M and Q; a stored H shows as Q and stays in the file.
    auto* ecc = static_cast<Segmented*>(named("error_correction"));
    ASSERT_NE(ecc, nullptr);
    EXPECT_EQ(ecc->value(), "Q");
    EXPECT_FALSE(stage_buttons().contains("H"));
    ASSERT_TRUE(click("M"));
    EXPECT_EQ(config_json()["qr"]["error_correction"], "M");
    EXPECT_TRUE(log().contains("Error correction: M"));

    ASSERT_TRUE(click("Data Matrix"));
    EXPECT_EQ(config_json()["qr"]["type"], "datamatrix");
    EXPECT_TRUE(shows("Data Matrix has built-in error correction."));
    EXPECT_EQ(named("error_correction"), nullptr);

    ASSERT_TRUE(click("Scan test after lasing"));
    EXPECT_EQ(config_json()["verify"]["scan_test"], false);
    EXPECT_TRUE(log().contains("Quick Serialize scan test: False"));

    // Text opens the serial format page at once; BACK returns to setup.
    ASSERT_TRUE(click("Text"));
    EXPECT_EQ(config_json()["qr"]["type"], "text");
    EXPECT_TRUE(shows("SERIAL FORMAT"));
    ASSERT_TRUE(click("BACK"));
    EXPECT_TRUE(shows("TEXT HEIGHT"));
    EXPECT_TRUE(shows("Scan test: off while the code type is Text (nothing to scan)."));
    EXPECT_TRUE(text_of("format_line").startsWith("Serial format:  "));
    EXPECT_FALSE(session().program().has_value());
}

TEST_F(SetupTest, TogglesShowWhatIsSavedHoweverTheyChange)
{
    start_signed_in();
    open_setup("");
    // As a screen reader works them: through the accessible toggle action,
    // without a click.
    auto button = [&](const QString& name) {
        QAbstractButton* b = gui::button(stage(), name);
        EXPECT_NE(b, nullptr) << name.toStdString();
        return b;
    };
    auto toggle = [&](const QString& name) {
        QAbstractButton* b = button(name);
        if (!b) return;
        QAccessibleActionInterface* act = QAccessible::queryAccessibleInterface(b)->actionInterface();
        ASSERT_NE(act, nullptr) << name.toStdString();
        ASSERT_TRUE(act->actionNames().contains(QAccessibleActionInterface::toggleAction())) << name.toStdString();
        act->doAction(QAccessibleActionInterface::toggleAction());
        gui::settle();
    };
    auto checked = [&](const QString& name) {
        QAbstractButton* b = button(name);
        return b && QAccessible::queryAccessibleInterface(b)->state().checked;
    };
    auto saved = [&](const char* section, const char* key) {
        const json file = json::parse(config_file().toStdString(), nullptr, false);
        return file.is_object() && file.contains(section) ? file[section].value(key, json()) : json();
    };

    // Data Matrix toggled: saved, and the screen follows (no error correction).
    toggle("Data Matrix");
    EXPECT_EQ(ctx().settings().code_type(), "datamatrix");
    EXPECT_EQ(saved("qr", "type"), "datamatrix");
    EXPECT_TRUE(shows("Data Matrix has built-in error correction."));
    EXPECT_TRUE(checked("Data Matrix"));
    EXPECT_FALSE(checked("QR Code"));
    EXPECT_TRUE(log().contains("Code type: datamatrix"));
    // The chosen one toggled again stays chosen: one is always selected.
    toggle("Data Matrix");
    EXPECT_TRUE(checked("Data Matrix"));
    EXPECT_EQ(saved("qr", "type"), "datamatrix");

    // Checked from outside, by a program rather than a person.
    QAbstractButton* qr = button("QR Code");
    ASSERT_NE(qr, nullptr);
    qr->setChecked(true);
    gui::settle();
    EXPECT_EQ(saved("qr", "type"), "qr");
    EXPECT_TRUE(shows("ERROR CORRECTION  (H = toughest)"));
    EXPECT_TRUE(checked("QR Code"));

    // Error correction: saved where the screen is not drawn again.
    toggle("H");
    EXPECT_EQ(saved("qr", "error_correction"), "H");
    EXPECT_TRUE(checked("H"));
    EXPECT_FALSE(checked("M"));
    auto* ecc = static_cast<Segmented*>(named("error_correction"));
    ASSERT_NE(ecc, nullptr);
    EXPECT_EQ(ecc->value(), "H");

    // The scan-test switch, off and on again.
    toggle("Scan test after lasing");
    EXPECT_EQ(saved("verify", "scan_test"), false);
    EXPECT_FALSE(checked("Scan test after lasing"));
    toggle("Scan test after lasing");
    EXPECT_EQ(saved("verify", "scan_test"), true);
    EXPECT_TRUE(checked("Scan test after lasing"));

    // Drawn again from the file, the screen shows what was saved.
    open_setup("");
    EXPECT_TRUE(checked("QR Code"));
    EXPECT_TRUE(checked("H"));
    EXPECT_TRUE(checked("Scan test after lasing"));
}

TEST_F(SetupTest, TheLightBurnLocationMustBeAProgram)
{
    cfg["lightburn"]["exe_path"] = "";
    start();
    sign_in_admin();
    open_setup("");
    EXPECT_EQ(text_of("lightburn_where"), "⚠ not found");

    // A picked file that is not a program: said on the screen, nothing stored.
    const QByteArray before = config_file();
    const QString notes = path("notes.txt");
    write_file(notes, "not a program");
    picks << notes << path("missing/LightBurn");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(click("Find…"));
        EXPECT_TRUE(text_of("lightburn_message").contains("is not a program. Pick LightBurn.exe."))
            << text_of("lightburn_message").toStdString();
        EXPECT_EQ(config_file(), before);
        EXPECT_EQ(ctx().lightburn().exe_path(), "");
    }
    EXPECT_EQ(asked.last(), "Choose LightBurn.exe");

    // A program: stored in the settings and the link, shown by its name.
    QDir(home.path()).mkpath("LightBurn");
    const QString exe = path("LightBurn/LightBurn");
    write_file(exe, "#!/bin/sh\n");
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    picks << exe;
    ASSERT_TRUE(click("Find…"));
    EXPECT_EQ(text_of("lightburn_where"), "✓ LightBurn");
    EXPECT_EQ(config_json()["lightburn"]["exe_path"], exe.toStdString());
    EXPECT_EQ(ctx().lightburn().exe_path(), exe);
    EXPECT_TRUE(log().contains("LightBurn location set to " + exe));

    // Cancelled: nothing changes.
    const QByteArray now = config_file();
    ASSERT_TRUE(click("Find…"));
    EXPECT_EQ(config_file(), now);
}

TEST(LightBurnLocation, EachSystemTakesItsOwnKindOfProgramAndAMacAppMayEndInASlash)
{
    using setup_ui::System;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkpath("LightBurn.app/Contents/MacOS");
    QDir(dir.path()).mkpath("Programs");
    const QString app = dir.filePath("LightBurn.app");
    const QString notes = dir.filePath("notes.txt");
    write_file(notes, "not a program");
    auto program = [&](const QString& name) {
        const QString p = dir.filePath(name);
        write_file(p, "#!/bin/sh\n");
        QFile::setPermissions(p, QFile::permissions(p) | QFileDevice::ExeOwner);
        return p;
    };
    const QString exe = program("LightBurn.exe");
    const QString bin = program("LightBurn");
    struct Case {
        QString picked;
        System system;
        std::optional<QString> kept;
    };
    const Case cases[] = {
        {app, System::Mac, app},
        {app + "/", System::Mac, app},   // as a folder dialog may hand it over
        {app + "//", System::Mac, app},
        {dir.filePath("Programs/"), System::Mac, std::nullopt},
        {notes, System::Mac, std::nullopt},
        {dir.filePath("Missing.app/"), System::Mac, std::nullopt},
        {exe, System::Windows, exe},
        {bin, System::Windows, std::nullopt},
        {app + "/", System::Windows, std::nullopt},
        {bin, System::Other, bin},
        {notes, System::Other, std::nullopt},
        {app + "/", System::Other, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(setup_ui::lightburn_program(c.picked, c.system), c.kept)
            << c.picked.toStdString() << " on " << int(c.system);
}

TEST_F(SetupTest, AnOperatorSeesWhereLightBurnIsButCantChangeIt)
{
    QDir(home.path()).mkpath("LightBurn");
    const QString exe = path("LightBurn/LightBurn");
    write_file(exe, "#!/bin/sh\n");
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    cfg["lightburn"]["exe_path"] = exe.toStdString();
    start_signed_in();   // Anna, an operator
    open_setup("");
    EXPECT_EQ(text_of("lightburn_where"), "✓ LightBurn");
    EXPECT_EQ(text_of("lightburn_path"), QDir::toNativeSeparators(exe));
    EXPECT_EQ(text_of("lightburn_admin_only"), "Only the admin can change it.");
    EXPECT_EQ(gui::button(stage(), "Find…"), nullptr);

    // Reached another way (a handler left from the admin's session), the
    // change is refused and nothing is stored.
    const QByteArray before = config_file();
    const QString other = path("other-program");
    write_file(other, "#!/bin/sh\n");
    QFile::setPermissions(other, QFile::permissions(other) | QFileDevice::ExeOwner);
    try {
        setup_ui::set_lightburn_location(ctx(), other);
        ADD_FAILURE() << "an operator changed the LightBurn location";
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), "Only the admin can change where LightBurn is.");
    }
    EXPECT_EQ(config_file(), before);
    EXPECT_EQ(ctx().lightburn().exe_path(), exe);
    EXPECT_TRUE(log().contains("WARNING LightBurn location not changed: Anna is not the admin"));
    EXPECT_TRUE(asked.isEmpty());
}
