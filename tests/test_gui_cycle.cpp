// The part cycle on the real window against the stand-in LightBurn over real
// UDP: LightBurn started by the station, the job loaded and run, the marked
// part decoded and scanned back, refusals and TRY AGAIN, simulate mode, and
// the home and confirm screens.

#include "support/cycle_fixture.h"
#include "support/decode.h"

#include "common/platform_name.h"
#include "qr_job/job_file.h"

#include <QDate>
#include <QFileInfo>
#include <QImage>
#include <QSet>

using testing_support::decode;

namespace {

// The captions are spelled as the window shows them, arrows and spacing included. Below,
// stage_buttons() is compared with them by equality, so a new wording on a button has to be
// repeated here.
const QString NEW_PART = QStringLiteral("▶   NEW PART(S)");
const QString YES = QStringLiteral("YES — LASE IT");
const QString TEST_PART = QStringLiteral("LASER DONE  →  TEST PART");
const QString NEXT_PART = QStringLiteral("NEXT PART  ▶");

// What the stand-in marked for a job: its drawing beside the job file.
QImage marked_image(const QString& job)
{
    // Swaps the job's ending for the drawing's: jobs/QVR123456789.lbrn2 gives
    // jobs/QVR123456789.png. A missing drawing yields a null image instead of an error, which is
    // why the caller tests isNull() before decoding.
    return QImage(job.chopped(int(QStringLiteral(".lbrn2").size())) + QStringLiteral(".png"));
}

} // namespace

// One long run on a single station: start-up, a full part, two parts scanned early, then stepping
// aside for LightBurn. The steps build on each other, since each part begins from the screen the
// one before it left.
TEST_F(CycleTest, TheStationStartsLightBurnThenEachPartIsLasedScannedAndRecorded)
{
    // LightBurn's preferences know two devices; its title names the one in use.
    QDir(user_home.path()).mkpath(".config/LightBurn");
    // The two devices differ in size so that the choice shows: picking the wrong one would give
    // 110 mm and a centre of (55, 55) instead of 300 mm and (150, 150).
    testing_support::write_file(QDir(user_home.path()).filePath(".config/LightBurn/prefs.ini"),
                                R"({"DeviceList": [{"name": "Fiber 110", "width": 110, "height": 110},
                                                   {"name": "Fiber 300", "width": 300, "height": 300}]})");
    cfg["lightburn"]["exe_path"] = standin->exe().toStdString();
    cfg["verify"]["auto_next_seconds"] = 0;
    standin->export_env(1.0);
    start_station();
    // The last part of the title, Fiber 300, is what picks the second of the two devices in the
    // preferences.
    windows->set_main_title("untitled - LightBurn 1.7 - Fiber 300");
    sign_in_operator();

    // The start-up attempt ends with LightBurn answering (the first
    // heartbeat may have told the pill already).
    ASSERT_TRUE(wait_for([&] { return bool(st->supervisor().up()); }, 20000));
    ASSERT_TRUE(wait_for([&] { return pill() == "●  LIGHTBURN READY"; })) << pill().toStdString();
    EXPECT_EQ(standin->pids().size(), 1);
    // The field size comes from LightBurn's device, into the settings file too.
    ASSERT_TRUE(wait_for([&] { return st->supervisor().device().has_value(); }));
    // new_window_calls() gives the calls made since it was last asked, so these three belong to
    // start-up and the check after the first job sees that job's call alone.
    EXPECT_EQ(new_window_calls(), (QStringList{"hide", "keep_hidden 15", "main_title"}));
    EXPECT_EQ(st->supervisor().device()->name, "Fiber 300");
    // Read back from disk, not from the running settings, so that the size is known to have been
    // saved.
    const json saved = read_json_file(path("config.json"));
    EXPECT_EQ(saved["workspace"]["width_mm"], 300);
    EXPECT_EQ(saved["workspace"]["height_mm"], 300);
    EXPECT_TRUE(log().contains("Field size from LightBurn device 'Fiber 300': 300 x 300 mm (centre 150, 150)"));
    EXPECT_TRUE(shows("Load part(s) into the fixture"));
    EXPECT_EQ(text_of("lightburn_warning"), QString());

    // The heartbeat is driven by hand below, to see it skip during a job.
    st->supervisor().heartbeat_timer()->stop();

    // One part all the way: confirm, lase, the marked code scanned back.
    ASSERT_TRUE(click(NEW_PART));
    // The optional is tested before it is dereferenced, as reading an empty one is undefined
    // behaviour.
    ASSERT_TRUE(st->cycle().serial().has_value());
    const QString first = *st->cycle().serial();
    EXPECT_EQ(text_of("serial"), first);
    EXPECT_EQ(text_of("serial_note"), "✓  Checked against database — never used before");
    EXPECT_EQ(text_of("row_position"), "Centre of bed  (150, 150) mm");
    // The row is already RESERVED while the operator is still being asked, so the serial is taken
    // before YES is pressed. NO later turns such a row into CANCELLED.
    EXPECT_EQ(part(first).status, "RESERVED");
    EXPECT_EQ(part(first).operator_, "Anna");
    EXPECT_EQ(part(first).program, "Quick Serialize");

    // Drops the pings of the start-up so that the commands of this one job can be compared as an
    // exact list further down.
    standin->clear_log();
    ASSERT_TRUE(click(YES));
    // Checked without waiting: the click itself has to bring up this screen, before any answer
    // from LightBurn.
    EXPECT_EQ(title(), "SENDING TO LIGHTBURN…");
    ASSERT_TRUE(wait_for([&] { return title() == "LASING…"; })) << title().toStdString() << log().toStdString();
    EXPECT_TRUE(st->cycle().lasing());
    EXPECT_EQ(stage_buttons(), QStringList{TEST_PART});
    st->supervisor().heartbeat();   // START holds the link: no ping now
    ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; })) << title().toStdString();
    EXPECT_FALSE(st->cycle().lasing());
    EXPECT_TRUE(text_of("lasing_timer").startsWith("Took  ")) << text_of("lasing_timer").toStdString();
    EXPECT_TRUE(shows("Take the part out and test it\nwith the scanner."));

    const QString job = QDir(home.path()).filePath("jobs/" + first + ".lbrn2");
    // The single PING comes before the load. Had the heartbeat called by hand during LASING… sent
    // one too, it would stand as a second PING after START and break the comparison.
    EXPECT_EQ(standin->commands(), (QStringList{"PING", "FORCELOAD:" + job, "START"}));
    EXPECT_EQ(new_window_calls(), QStringList{"keep_hidden 3"});
    EXPECT_EQ(part(first).status, "LASED");
    EXPECT_TRUE(part(first).lased_at.has_value());
    EXPECT_TRUE(log().contains("Lased " + first + " (job " + job + ")"));

    const QImage marked = marked_image(job);
    ASSERT_FALSE(marked.isNull()) << "the stand-in left no drawing of " << job.toStdString();
    const auto read = decode(marked);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.text, first);

    ASSERT_TRUE(click(TEST_PART));
    EXPECT_TRUE(shows("SCAN THE QR CODE NOW"));
    EXPECT_TRUE(shows("waiting for scanner…"));
    scan(read.text);
    EXPECT_EQ(text_of("result_word"), "PASS");
    EXPECT_EQ(text_of("result_reason"), "Code read and matches");
    EXPECT_EQ(part(first).status, "PASS");
    EXPECT_EQ(part(first).scanned, first);

    // The operator scans while the laser still runs: the result stands and
    // LightBurn's late answer only adds the time of lasing.
    struct Early {
        bool good;
        const char* status;
    };
    // The failing part goes first, then the passing one. Both rounds open with NEXT PART on the
    // result screen of the part before, so the order of screens holds for either result.
    for (const Early& c : {Early{false, "FAIL"}, Early{true, "PASS"}}) {
        SCOPED_TRACE(c.status);
        ASSERT_TRUE(click(NEXT_PART));
        const QString s = *st->cycle().serial();
        ASSERT_TRUE(click(YES));
        ASSERT_TRUE(wait_for([&] { return title() == "LASING…"; })) << title().toStdString();
        ASSERT_TRUE(click(TEST_PART));
        // The wrong code has the shape of a generated serial, QVR and nine digits, but belongs to
        // another part.
        const QString typed = c.good ? s : QStringLiteral("QVR000000000");
        scan(typed);
        // Guards the point of this round. If the one-second job were already over, the checks
        // below would only repeat the ordinary order of lasing first and scanning second.
        ASSERT_TRUE(st->cycle().lasing()) << "the scan should come before LightBurn's answer";
        EXPECT_EQ(text_of("result_word"), c.status);
        if (!c.good) {
            EXPECT_EQ(text_of("result_reason"), "Scanner read  QVR000000000");
        }
        EXPECT_EQ(part(s).status, c.status);
        // Status and time of lasing are separate facts: a part can already be PASS or FAIL with no
        // lased_at, because the time is filled in only by LightBurn's answer.
        EXPECT_FALSE(part(s).lased_at.has_value());

        // A set lased_at is the sign that the late answer has arrived. Waiting for it also keeps
        // the next round from starting on top of this job.
        ASSERT_TRUE(wait_for([&] { return part(s).lased_at.has_value(); }));
        // The late answer must not put the row back to LASED, or the scan result would be lost.
        EXPECT_EQ(part(s).status, c.status);
        EXPECT_EQ(part(s).scanned, typed);
        EXPECT_EQ(text_of("result_word"), c.status);   // the screen stays
    }

    // SHOW LIGHTBURN: the station steps aside until it is clicked back.
    ASSERT_TRUE(wait_for([&] { return !st->cycle().lasing(); }));
    // Called for its effect, with the result dropped: it uses up the window calls recorded so far.
    new_window_calls();
    ASSERT_TRUE(click("Show LightBurn"));
    ASSERT_TRUE(wait_for([&] { return st->supervisor().shown() && st->isMinimized(); }));
    ASSERT_TRUE(wait_for([&] { return windows->calls().contains("show front"); }));
    // Stands for the operator clicking the station back. Restoring the minimised window is what
    // makes the supervisor leave the shown state and hide LightBurn again.
    st->showNormal();
    ASSERT_TRUE(wait_for([&] { return !st->supervisor().shown(); }));
    EXPECT_TRUE(wait_for([&] { return windows->calls().contains("hide"); }));
    EXPECT_TRUE(log().contains("Station back in front"));
}

TEST_F(CycleTest, ARefusedJobLeavesThePartReservedAndTryAgainLasesItAnew)
{
    // LightBurn is already running before the station starts, and answers, but turns down files.
    // The failure is thus in loading the job, not in the connection.
    ASSERT_TRUE(standin->start(0.2, /*refuse_files=*/true));
    start_station();
    sign_in_operator();
    ASSERT_TRUE(wait_for([&] { return pill() == "●  LIGHTBURN READY"; }, 20000)) << pill().toStdString();

    ASSERT_TRUE(click(NEW_PART));
    const QString s = *st->cycle().serial();
    ASSERT_TRUE(click(YES));
    ASSERT_TRUE(wait_for([&] { return shows("SOMETHING NEEDS ATTENTION"); }));
    EXPECT_EQ(text_of("banner_message"), "LightBurn refused the file: ERROR: file refused");
    EXPECT_EQ(stage_buttons(), (QStringList{"SHOW LIGHTBURN", "TRY AGAIN", "HOME"}));
    // START was never sent, so nothing can have been marked. The row stays RESERVED and TRY AGAIN
    // can use the same serial.
    EXPECT_EQ(part(s).status, "RESERVED");
    EXPECT_FALSE(st->cycle().lasing());

    // LightBurn is put right; TRY AGAIN writes, loads and runs the job anew.
    standin->end_all();
    standin->clear_log();
    ASSERT_TRUE(standin->start(0.2));
    ASSERT_TRUE(click("TRY AGAIN"));
    ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; })) << title().toStdString();
    EXPECT_EQ(part(s).status, "LASED");
    const QStringList sent = standin->commands();
    // Searched for, not compared as a whole list, because the heartbeat timer still runs in this
    // test and may add pings.
    EXPECT_TRUE(sent.contains("FORCELOAD:" + QDir(home.path()).filePath("jobs/" + s + ".lbrn2"))) << sent.join(" | ").toStdString();
    // value() returns an empty string for an index out of range, so an empty list fails the
    // comparison instead of crashing the test.
    EXPECT_EQ(sent.value(sent.size() - 1), "START");
}

TEST_F(CycleTest, WithoutLightBurnThePillTurnsOfflineAndHomeSaysWhy)
{
    // Not installed, and a path to something that can't be run. Either way
    // the start-up attempt ends (the splash waits for that) and home says why.
    testing_support::write_file(path("not-a-program"), "text");
    struct Case {
        QString exe_path;
        QString warning;
    };
    // The two cases need different warnings: one says that LightBurn can't be found, the other has
    // a file that exists but is plain text, so all the station can say is that nothing answers.
    const Case cases[] = {
        {"", "⚠  " + LightBurn::CANT_FIND},
        {path("not-a-program"), "⚠  LightBurn isn't answering the station."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe_path.toStdString());
        cfg["lightburn"]["exe_path"] = c.exe_path.toStdString();
        start_station();
        sign_in_operator();
        // The short limit catches the passing state: the pill has to say it is connecting before
        // it goes offline.
        ASSERT_TRUE(wait_for([&] { return pill() == "●  CONNECTING TO LIGHTBURN…"; }, 2000)) << pill().toStdString();
        ASSERT_TRUE(wait_for([&] { return pill() == "●  LIGHTBURN OFFLINE"; }, 20000)) << pill().toStdString();
        // up() is true here although the pill says offline. It tells that the start-up attempt has
        // ended, so don't read it as LightBurn being reachable.
        EXPECT_TRUE(st->supervisor().up());
        // Home is drawn anew, since it was first shown while the attempt was still going on and
        // the outcome wasn't known.
        st->show_home();
        gui::settle();
        EXPECT_EQ(text_of("lightburn_warning"), c.warning);
        EXPECT_TRUE(stage_buttons().contains("OPEN / SHOW LIGHTBURN"));
        EXPECT_TRUE(windows->calls().isEmpty());
    }
}

TEST_F(CycleTest, SimulateModeLasesWithoutAnyTrafficToLightBurn)
{
    ASSERT_TRUE(standin->start(0.2));
    standin->clear_log();
    cfg["simulate"] = true;
    start_station();
    sign_in_operator();
    ASSERT_TRUE(wait_for([&] { return pill() == "●  SIMULATION MODE"; }, 3000)) << pill().toStdString();
    // Both forms are accepted, no timer at all or one that isn't running. The pointer is tested
    // first because it may be null.
    EXPECT_FALSE(st->supervisor().heartbeat_timer() && st->supervisor().heartbeat_timer()->isActive());

    ASSERT_TRUE(click(NEW_PART));
    const QString s = *st->cycle().serial();
    ASSERT_TRUE(click(YES));
    EXPECT_EQ(title(), "SENDING TO LIGHTBURN…");
    ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; }, 5000)) << title().toStdString();
    EXPECT_EQ(part(s).status, "LASED");
    // Simulate mode leaves out LightBurn, not the preparation: the job file is still written and
    // the row still goes to LASED.
    EXPECT_TRUE(QFileInfo::exists(QDir(home.path()).filePath("jobs/" + s + ".lbrn2")));
    EXPECT_TRUE(standin->commands().isEmpty()) << standin->commands().join(" | ").toStdString();
    EXPECT_TRUE(windows->calls().isEmpty()) << windows->calls().join(" | ").toStdString();
}

TEST_F(CycleTest, ConfirmShowsTheCodeSettingsAndNoCancelsThePart)
{
    cfg["simulate"] = true;
    start_station();
    sign_in_operator();
    EXPECT_EQ(text_of("program_detail"), "5 × 5 mm code, centred on the bed");
    EXPECT_EQ(stage_buttons(),
              (QStringList{NEW_PART, "🔴   RED LIGHT  (check alignment first)", "VERIFY PART", "CHANGE PROGRAM"}));

    ASSERT_TRUE(click(NEW_PART));
    const QString s = *st->cycle().serial();
    EXPECT_TRUE(s.startsWith("QVR"));
    EXPECT_EQ(s.size(), 12);
    EXPECT_EQ(text_of("row_code"), "QR Code");
    EXPECT_EQ(text_of("row_size"), "5 × 5 mm");
    // With no LightBurn device read, the bed keeps its configured size, and its centre is (55,
    // 55), half of 110 mm each way.
    EXPECT_EQ(text_of("row_position"), "Centre of bed  (55, 55) mm");
    EXPECT_TRUE(shows("OK TO LASE?"));
    EXPECT_EQ(stage_buttons(), (QStringList{YES, "NO"}));
    auto* canvas = stage()->findChild<QrCanvas*>();
    ASSERT_TRUE(canvas);
    // The preview is decoded instead of merely found, so the picture the operator approves is
    // known to carry this very serial.
    EXPECT_EQ(decode(canvas->image()).text, s);

    ASSERT_TRUE(click("NO"));
    EXPECT_EQ(part(s).status, "CANCELLED");
    EXPECT_FALSE(st->cycle().serial().has_value());
    EXPECT_TRUE(shows("Load part(s) into the fixture"));
    ASSERT_TRUE(click(NEW_PART));
    // A generated serial isn't offered again after NO. Counted serials behave differently: there a
    // cancelled value comes back at the next claim.
    EXPECT_NE(*st->cycle().serial(), s);
}

TEST_F(CycleTest, TextCodesComeFromTheSerialFormatAndSkipTheScan)
{
    cfg["simulate"] = true;
    cfg["qr"]["type"] = "text";
    cfg["qr"]["text_height_mm"] = 4;
    cfg["serial_format"]["vary"] = 1;
    start_station();
    sign_in_operator();
    // The last two digits of the year, padded with a zero: 2031 gives 31 and 2107 gives 07.
    // Without the padding the expected format would be one character short in such years.
    const QString year = QString::number(QDate::currentDate().year() % 100).rightJustified(2, '0');
    EXPECT_EQ(text_of("program_detail"), "Text QV" + year + "######, 4 mm tall, centred on the bed");
    EXPECT_FALSE(stage_buttons().contains("VERIFY PART"));

    ASSERT_TRUE(click(NEW_PART));
    const QString s = *st->cycle().serial();
    EXPECT_TRUE(s.startsWith("QV" + year)) << s.toStdString();
    // Only the beginning and the end of the note are checked; the text between the two dots is
    // left open.
    EXPECT_TRUE(text_of("serial_note").startsWith("✓  Format QV" + year + "######  ·  "))
        << text_of("serial_note").toStdString();
    EXPECT_TRUE(text_of("serial_note").endsWith("  ·  checked against database"));
    EXPECT_EQ(text_of("row_code"), "Text");
    EXPECT_EQ(text_of("row_size"), "4 mm tall");

    ASSERT_TRUE(click(YES));
    ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; }, 5000)) << title().toStdString();
    EXPECT_TRUE(shows("Take the part(s) out and load\nthe next one(s)."));
    ASSERT_TRUE(click("LASER DONE  →  NEXT PART(S)"));
    EXPECT_TRUE(shows("Load part(s) into the fixture"));
    EXPECT_TRUE(log().contains("Done (no scan test): " + s));
    // With no scan test the row ends at LASED, as there is no PASS or FAIL to record.
    EXPECT_EQ(part(s).status, "LASED");
}

// Both sets of rules are passed in as a flag, so Windows names are checked on any system. A name
// that needs no change stays plain; an altered one gets a tilde and eight hex digits. For example,
// A:1 becomes A_1~370b9816 on Windows, which keeps it apart from the serial A_1, whose file is
// plain A_1.
TEST(CycleJobFile, TheFileNameKeepsTheJobInTheJobsFolderAndNeverNamesADevice)
{
    struct Case {
        const char* serial;
        const char* posix;     // the file's name elsewhere
        const char* windows;   // under Windows' rules
    };
    // For device names the part before the first dot counts, with trailing spaces ignored, so NUL
    // .1 gets a leading underscore while COM10 and XCON don't. Lower case alone brings the hash
    // under both rules: abc and ABC would otherwise meet in a folder that ignores case.
    const Case cases[] = {
        {"QVR123456789", "QVR123456789.lbrn2", "QVR123456789.lbrn2"},
        // An altered name carries its serial's hash.
        {"LOT/7\\A", "LOT_7_A~da84259d.lbrn2", "LOT_7_A~da84259d.lbrn2"},
        {"../up", ".._up~8c722b8a.lbrn2", ".._up~8c722b8a.lbrn2"},
        {"A:B*C?D\"E<F>G|H", "A:B*C?D\"E<F>G|H.lbrn2", "A_B_C_D_E_F_G_H~9458f986.lbrn2"},
        {"A:1", "A:1.lbrn2", "A_1~370b9816.lbrn2"},
        {"A_1", "A_1.lbrn2", "A_1.lbrn2"},
        // Lower case and letters beyond ASCII, which folders may fold.
        {"abc", "abc~ba7816bf.lbrn2", "abc~ba7816bf.lbrn2"},
        {"ABC", "ABC.lbrn2", "ABC.lbrn2"},
        {"Stra\u00dfe", "Stra\u00dfe~58a3778c.lbrn2", "Stra\u00dfe~58a3778c.lbrn2"},
        {"a~b", "a~b~941528e5.lbrn2", "a~b~941528e5.lbrn2"},
        // Device names, in any case and with anything after a dot.
        {"CON", "CON.lbrn2", "_CON~a3dbc4b6.lbrn2"},
        {"nul", "nul~99e62427.lbrn2", "_nul~99e62427.lbrn2"},
        {"Aux.7", "Aux.7~fe27bd6b.lbrn2", "_Aux.7~fe27bd6b.lbrn2"},
        {"PRN", "PRN.lbrn2", "_PRN~5c31b1c1.lbrn2"},
        {"COM1", "COM1.lbrn2", "_COM1~6eac394b.lbrn2"},
        {"lpt9.x", "lpt9.x~2dccf890.lbrn2", "_lpt9.x~2dccf890.lbrn2"},
        {"NUL .1", "NUL .1.lbrn2", "_NUL .1~f281bb4e.lbrn2"},
        {"COM\u00b9", "COM\u00b9~844eb874.lbrn2", "_COM\u00b9~844eb874.lbrn2"},
        // Names that only start like one.
        {"CONSOLE", "CONSOLE.lbrn2", "CONSOLE.lbrn2"},
        {"COM10", "COM10.lbrn2", "COM10.lbrn2"},
        {"XCON", "XCON.lbrn2", "XCON.lbrn2"},
    };
    for (const Case& c : cases) {
        const QString serial = QString::fromUtf8(c.serial);
        EXPECT_EQ(job_file_name(serial, false), QString::fromUtf8(c.posix)) << c.serial;
        EXPECT_EQ(job_file_name(serial, true), QString::fromUtf8(c.windows)) << c.serial;
    }
    // The station's own rules are the system's.
    EXPECT_EQ(job_file_name("COM1"), job_file_name("COM1", windows_file_names()));
}

// Checks the names against each other instead of against fixed texts, so it still holds if the way
// of altering names changes.
TEST(CycleJobFile, NoTwoSerialsShareAFileInAFolderThatIgnoresCaseOrNormalisesNames)
{
    // Serials a client list may hold side by side, whose plain names a
    // Windows or macOS folder (or a share) would take for one file.
    const QStringList serials = {"abc", "ABC", "Abc", "A:1", "A_1", "A/1", "A\\1", "_CON", "CON",
                                 QString::fromUtf8("\u00e9"), QString::fromUtf8("e\u0301"),
                                 QString::fromUtf8("STRASSE"), QString::fromUtf8("Stra\u00dfe"),
                                 QString::fromUtf8("\u212a1"), "K1", "k1"};
    for (const bool windows : {false, true}) {
        // A new set for each rule set: names have to differ within one system, not between the
        // two.
        QSet<QString> folded;
        for (const QString& serial : serials) {
            const QString name = job_file_name(serial, windows);
            // A slash or backslash left in the name would send the job into a subfolder or out of
            // the jobs folder; A/1 and A\1 are the serials that try this.
            EXPECT_FALSE(name.contains('/') || name.contains('\\')) << serial.toStdString();
            // What a folder that ignores case and normalises names keeps.
            const QString kept = name.normalized(QString::NormalizationForm_D).toCaseFolded().toUpper();
            // The fold is harsher than plain upper case. Straße turns into STRASSE, the Kelvin
            // sign into K, and a composed é into e with a separate accent, so these pairs differ
            // only by the hash in their names.
            EXPECT_FALSE(folded.contains(kept)) << serial.toStdString() << " shares " << name.toStdString();
            folded.insert(kept);
        }
    }
}

TEST_F(CycleTest, TheScanSwitchTurnsAndSaysWhyTextCodesAreNotScanned)
{
    cfg["simulate"] = true;
    start_station();
    Kit& kit = st->kit();
    st->clear_stage();
    kit.stage_column(stage());   // the switch goes into the stage's column
    std::vector<bool> changes;
    // The callback adds to a local list, so each report of the switch is kept in order along with
    // its new state.
    Switch* sw = kit.scan_switch(stage(), ctx().settings().is_text(), true, [&](bool on) { changes.push_back(on); });
    gui::settle();
    ASSERT_TRUE(sw);
    EXPECT_TRUE(sw->isChecked());
    EXPECT_TRUE(shows("Off = just lase, no scanning (the part is logged as LASED)."));
    ASSERT_TRUE(click("Scan test after lasing"));
    ASSERT_TRUE(click("Scan test after lasing"));
    // The switch starts on, so two clicks give off and then on. Exactly two entries also show that
    // building it with a starting value reports no change.
    EXPECT_EQ(changes, (std::vector<bool>{false, true}));

    ctx().settings().put("qr.type", "text");
    st->clear_stage();
    kit.stage_column(stage());
    // For text codes no switch is made and the result is null, so a caller has to test it before
    // use. The stage is rebuilt first because the code type is handed over when the switch is
    // built.
    EXPECT_EQ(kit.scan_switch(stage(), ctx().settings().is_text(), true, [&](bool on) { changes.push_back(on); }),
              nullptr);
    gui::settle();
    EXPECT_TRUE(shows("Scan test: off while the code type is Text (nothing to scan)."));
    EXPECT_FALSE(gui::button(st.get(), "Scan test after lasing"));
}
