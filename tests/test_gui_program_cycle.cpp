// The part cycle with a saved program as the current program: its summary
// lines, its client list handing out serials (a failed one again), its
// device selected before the job is loaded, its job marked and scanned back,
// re-reading it before use, and adding a program file.

#include "support/cycle_fixture.h"
#include "support/decode.h"

#include "app/program_info.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>

using testing_support::read_file;
using testing_support::write_file;

namespace {

// Clicks below look buttons up by their whole label, so the glyphs, the spacing and the dash in
// these two strings must match the screen's text exactly.
const QString NEW_PART = QStringLiteral("▶   NEW PART(S)");
const QString YES = QStringLiteral("YES — LASE IT");

// A LightBurn project: layers (index, name, extra settings) and one 10 mm
// QR spot on the layer with index 1.
QByteArray project(const QStringList& layers)
{
    // The spot's shape has CutIndex 1, so each list of layers passed in needs one made with
    // layer(1, ...); without it the shape would point at a layer the file doesn't define. The last
    // two XForm numbers, 40 and 30, are the spot's translation.
    QString body;
    for (const QString& l : layers) body += l;
    body += QStringLiteral("    <Shape Type=\"Rect\" CutIndex=\"1\" W=\"10\" H=\"10\" Cr=\"0\">\n"
                           "        <XForm>1 0 0 1 40 30</XForm>\n    </Shape>\n");
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<LightBurnProject AppVersion=\"1.7.03\" FormatVersion=\"1\">\n") +
            body + QStringLiteral("</LightBurnProject>\n"))
        .toUtf8();
}

QString layer(int index, const QString& name, const QString& settings = {})
{
    // The index fills %1 on its own; name and settings then go in together, so a percent sign
    // inside either is not taken for a placeholder. Empty settings leave only the index and the
    // name in the layer.
    return QStringLiteral("    <CutSetting type=\"Scan\">\n        <index Value=\"%1\"/>\n"
                          "        <name Value=\"%2\"/>\n%3    </CutSetting>\n")
        .arg(index)
        .arg(name, settings);
}

// Each result is a whole indented line with its newline, so several can be joined with + and
// passed to layer(): setting("maxPower", "30") gives <maxPower Value="30"/>.
QString setting(const char* tag, const QString& value)
{
    return QStringLiteral("        <%1 Value=\"%2\"/>\n").arg(QString::fromLatin1(tag), value);
}

} // namespace

// Puts program files into the test's own home folder. The tests then save device, list or
// adjustments through a short-lived Program on the same path and hand the session a fresh
// Program(path), so what the station shows has been through the saved files and not just through
// memory.
class ProgramCycleTest : public CycleTest {
protected:
    // Writes programs/<name>.lbrn2 with a code layer and a logo layer.
    QString put_program(const QString& name, const QByteArray& data = {})
    {
        // Tests call this before the station has started, so the folder may not be there yet;
        // mkpath also succeeds when it already exists.
        QDir(home.path()).mkpath("programs");
        const QString p = path("programs/" + name + ".lbrn2");
        // Empty data means the default project, so an empty program file can't be made through
        // this helper. The default has passes, power and frequency on the QR layer but only power
        // on the logo, which gives the summaries a layer without a pass count.
        write_file(p, data.isEmpty() ? project({layer(0, "Logo", setting("maxPower", "30")),
                                                 layer(1, "QR", setting("numPasses", "2") + setting("maxPower", "35") +
                                                                    setting("frequency", "30000"))})
                                      : data);
        return p;
    }
};

TEST_F(ProgramCycleTest, TheSummaryTellsLayersDeviceListAdjustmentsAndScanTest)
{
    cfg["simulate"] = true;
    // Each layer tests one gap: A has no settings, QR only power, C only frequency (20500 shown as
    // 20.5kHz). D and E lie past the third layer and must not appear in the summary.
    const QString five = put_program("Five", project({layer(0, "A"), layer(1, "QR", setting("maxPower", "12.5")),
                                                      layer(2, "C", setting("frequency", "20500")), layer(3, "D"),
                                                      layer(4, "E")}));
    const QString plate = put_program("Plate");
    {
        // The device is given with stray spaces and expected back as "Fiber 300". The power of 40
        // is for layer index 1 and replaces the 35 from the file, which is what makes the summary
        // say ADJUSTED.
        Program p(plate);
        p.set_device("  Fiber 300 ");
        p.set_value("1", "power", 40);
        p.set_scan_test(false);
        const QString csv = path("client.csv");
        // The first line is a heading and is not counted, so the list holds four numbers: the
        // later note calls B2 "#2 of 4".
        write_file(csv, "Serial\nA1\nB2\nC3\nD4\n");
        p.set_csv(csv);
    }
    start_station();
    session().set_program(Program(five));
    sign_in_operator();
    // Only the first three layers; 1 pass when a layer has none.
    EXPECT_EQ(text_of("program_detail"), "A: 1×   QR: 1× 12.5%   C: 1× 20.5kHz");

    session().set_program(Program(plate));
    // Hands out A1 and marks it lased directly in the register, without the screens. That leaves
    // three of the four numbers and makes B2 the next one.
    db().mark_lased(db().next_from_list({"A1", "B2", "C3", "D4"}).value);
    st->show_home();
    gui::settle();
    EXPECT_TRUE(shows("Plate"));
    EXPECT_EQ(text_of("program_detail"), "Logo: 1× 30%   QR: 2× 40% 30kHz   ·   device Fiber 300   ·   CSV list: 3 left"
                                         "   ·   ADJUSTED   ·   NO SCAN TEST");
    EXPECT_FALSE(stage_buttons().contains("VERIFY PART"));

    // The confirm screen names the program and its settings without extras.
    ASSERT_TRUE(click(NEW_PART));
    EXPECT_EQ(*st->cycle().serial(), "B2");
    // "Left" still includes the number just handed out: only A1 is lased, so 4 - 1 = 3 although B2
    // is already reserved.
    EXPECT_EQ(text_of("serial_note"), "✓  Next number from client.csv  ·  #2 of 4  ·  3 left");
    EXPECT_EQ(text_of("row_program"), "Plate");
    EXPECT_EQ(text_of("row_code"), "QR Code");
    EXPECT_EQ(text_of("row_settings"), "Logo: 1× 30%   QR: 2× 40% 30kHz   ·   ADJUSTED");
    EXPECT_EQ(stage_buttons(), (QStringList{YES, "NO", "ADJUST SETTINGS"}));
    EXPECT_EQ(part("B2").program, "Plate");

    // An unreadable list shows in the summary; taking a serial from it fails.
    write_file(path("programs/Plate.serials.csv"), "\xff\xfe bad");
    st->show_home();
    gui::settle();
    EXPECT_TRUE(text_of("program_detail").contains("   ·   CSV list unreadable")) << text_of("program_detail").toStdString();
    ASSERT_TRUE(click(NEW_PART));
    EXPECT_TRUE(shows("SOMETHING NEEDS ATTENTION"));
    EXPECT_FALSE(st->cycle().serial().has_value());
}

TEST_F(ProgramCycleTest, AFailedListValueComesBackOnTheNextPart)
{
    cfg["simulate"] = true;
    // The steps below move on by their own clicks; a next part started by a timer would take a
    // number from the list in between.
    cfg["verify"]["auto_next_seconds"] = 0;
    const QString plate = put_program("Plate");
    {
        Program p(plate);
        // No heading here: the first line is already a serial, so all three lines count.
        write_file(path("lot.txt"), "LOT-1\nLOT-2\nLOT-3\n");
        p.set_csv(path("lot.txt"));
    }
    start_station();
    session().set_program(Program(plate));
    sign_in_operator();
    EXPECT_TRUE(text_of("program_detail").endsWith("   ·   CSV list: 3 left")) << text_of("program_detail").toStdString();

    struct Step {
        const char* serial;
        const char* note;
        bool good_scan;
    };
    // The order matters, as each row builds on the register left by the one before. "Left" is 3
    // minus the parts that passed: LOT-1 passes, so LOT-2 shows 2; LOT-2 fails, so its second try
    // still shows 2; once that passes, LOT-3 shows 1.
    const Step steps[] = {
        {"LOT-1", "✓  Next number from lot.txt  ·  #1 of 3  ·  3 left", true},
        {"LOT-2", "✓  Next number from lot.txt  ·  #2 of 3  ·  2 left", false},
        {"LOT-2", "↻  Same number again (its last part failed)  ·  #2 of 3  ·  2 left", true},
        {"LOT-3", "✓  Next number from lot.txt  ·  #3 of 3  ·  1 left", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.note);
        st->show_home();
        gui::settle();
        ASSERT_TRUE(click(NEW_PART));
        ASSERT_TRUE(st->cycle().serial().has_value());
        EXPECT_EQ(*st->cycle().serial(), step.serial);
        EXPECT_EQ(text_of("serial_note"), step.note);
        ASSERT_TRUE(click(YES));
        ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; }, 5000));
        ASSERT_TRUE(click("LASER DONE  →  TEST PART"));
        // LOT-9 is not in the list, so it can't match the part's serial and the scan test must
        // fail.
        scan(step.good_scan ? QString(step.serial) : QStringLiteral("LOT-9"));
        EXPECT_EQ(text_of("result_word"), step.good_scan ? "PASS" : "FAIL");
        const QString again = QStringLiteral("↻  %1 will be used again on the next part").arg(step.serial);
        // Checked in both directions: the promise to reuse the number must show after a failure
        // and must be absent after a pass.
        EXPECT_EQ(shows(again), !step.good_scan);
    }
    // The list is used up: NEXT PART gets the register's message, and the
    // banner offers no TRY AGAIN for the part that is done.
    ASSERT_TRUE(click("NEXT PART  ▶"));
    EXPECT_TRUE(shows("SOMETHING NEEDS ATTENTION"));
    EXPECT_FALSE(st->cycle().serial().has_value());
    EXPECT_EQ(stage_buttons(), QStringList{"HOME"});
    ASSERT_TRUE(click("HOME"));
    EXPECT_TRUE(text_of("program_detail").endsWith("   ·   CSV list: 0 left")) << text_of("program_detail").toStdString();
}

TEST_F(ProgramCycleTest, TheProgramsDeviceIsSelectedAndItsJobMarkedWithTheSerial)
{
    const QString plate = put_program("Plate");
    Program(plate).set_device("Fiber 300");
    ASSERT_TRUE(standin->start(0.2));
    start_station();
    session().set_program(Program(plate));
    sign_in_operator();
    ASSERT_TRUE(wait_for([&] { return pill() == "●  LIGHTBURN READY"; }, 20000)) << pill().toStdString();
    // The exact command list below would break on a stray heartbeat PING. So wait until start-up
    // is over, stop the timer, and only then clear the log.
    st->supervisor().heartbeat_timer()->stop();
    standin->clear_log();

    ASSERT_TRUE(click(NEW_PART));
    const QString s = *st->cycle().serial();
    ASSERT_TRUE(click(YES));
    ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; })) << title().toStdString();
    const QString job = path("jobs/" + s + ".lbrn2");
    EXPECT_EQ(standin->commands(), (QStringList{"PING", "LASER:Fiber 300", "FORCELOAD:" + job, "START"}));
    EXPECT_TRUE(log().contains("Selected LightBurn device 'Fiber 300': OK"));
    EXPECT_EQ(part(s).program, "Plate");

    // The spot became the serial's code; the program's own file is unchanged.
    const QImage marked(job.chopped(6) + ".png");
    // Dropping the 6 characters of ".lbrn2" gives the job's path without its suffix; the picture
    // of the marked code lies beside the job under the same name.
    ASSERT_FALSE(marked.isNull());
    const auto read = testing_support::decode(marked);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.text, s);
    // Repeats put_program's default project word for word; change the two together.
    EXPECT_EQ(read_file(plate), project({layer(0, "Logo", setting("maxPower", "30")),
                                         layer(1, "QR", setting("numPasses", "2") + setting("maxPower", "35") +
                                                            setting("frequency", "30000"))}));
}

TEST_F(ProgramCycleTest, TheProgramIsReadAgainBeforeUseAndKeptWhenItsFileIsGone)
{
    cfg["simulate"] = true;
    const QString plate = put_program("Plate");
    start_station();
    session().set_program(Program(plate));
    sign_in_operator();
    EXPECT_TRUE(stage_buttons().contains("VERIFY PART"));
    // Text codes are never scanned, whatever the program says.
    ctx().settings().put("qr.type", "text");
    EXPECT_FALSE(scan_test_on(ctx()));
    ctx().settings().put("qr.type", "qr");
    EXPECT_TRUE(scan_test_on(ctx()));

    // A setting saved elsewhere (the setup screens) counts at the next use.
    Program(plate).set_scan_test(false);
    st->show_home();
    gui::settle();
    EXPECT_FALSE(stage_buttons().contains("VERIFY PART"));
    EXPECT_FALSE(scan_test_on(ctx()));

    // A program file that went away: the one in memory keeps working.
    QFile::remove(plate);
    st->show_home();
    gui::settle();
    EXPECT_TRUE(shows("Plate"));
    EXPECT_TRUE(log().contains("Could not reload program " + plate));
    ASSERT_TRUE(click(NEW_PART));
    ASSERT_TRUE(click(YES));
    ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; }, 5000)) << title().toStdString();
    // The job could only be built from the program held in memory, as its file was removed before
    // NEW PART was clicked.
    EXPECT_TRUE(QFileInfo::exists(path("jobs/" + *st->cycle().serial() + ".lbrn2")));
}

TEST_F(ProgramCycleTest, APartLasedAfterAnotherProgramWasChosenIsRecordedUnderThatProgram)
{
    cfg["simulate"] = true;
    const QString plate = put_program("Plate");
    // Only has to exist on disk, so that the setup screen offers it to be clicked.
    put_program("Bracket");
    start_station();
    session().set_program(Program(plate));
    sign_in_operator();
    struct Case {
        const char* chosen;     // on the setup screen, after ADJUST SETTINGS
        const char* recorded;   // the register's program of the part
    };
    const Case cases[] = {{"Bracket", "Bracket"}, {"Quick Serialize (built-in)", "Quick Serialize"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        // The case before left another program current, so each one starts again from Plate.
        session().set_program(Program(plate));
        st->show_home();
        gui::settle();
        ASSERT_TRUE(click(NEW_PART));
        const QString s = *st->cycle().serial();
        // The reservation already records a program. Changing it afterwards keeps the serial, and
        // the lased part must end up under the program used for it; the built-in one is recorded
        // without its "(built-in)" ending.
        EXPECT_EQ(part(s).program, "Plate");
        ASSERT_TRUE(click("ADJUST SETTINGS"));
        ASSERT_TRUE(click(c.chosen));
        ASSERT_TRUE(click("USE THIS PROGRAM"));
        EXPECT_TRUE(shows("OK TO LASE?"));
        EXPECT_EQ(st->cycle().serial(), s);
        ASSERT_TRUE(click(YES));
        ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; }, 5000)) << title().toStdString();
        EXPECT_EQ(part(s).status, "LASED");
        EXPECT_EQ(part(s).program, c.recorded);
    }
}

TEST_F(ProgramCycleTest, AddingAProgramCopiesItWithItsTimesOrSaysWhyNot)
{
    cfg["simulate"] = true;
    start_station();
    sign_in_operator();

    const QString source = path("Bracket.lbrn2");
    write_file(source, project({layer(1, "QR")}));
    // Three days back, so a copy stamped with the time of copying can't pass for one that kept the
    // source's time.
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    {
        // setFileTime needs an open file. The scope closes it before the station copies it.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    const auto added = st->_add_program_file(source);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(*added, path("programs/Bracket.lbrn2"));
    EXPECT_EQ(read_file(*added), read_file(source));
    // Compared in whole seconds, because a file system may not keep the milliseconds of
    // currentDateTime().
    EXPECT_EQ(QFileInfo(*added).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    EXPECT_TRUE(log().contains("Program added: " + *added));

    // A replacement keeps the program's own settings beside it.
    Program(*added).set_device("Fiber 300");
    // The extra layer makes the content differ from the first copy, so the comparison below proves
    // the file was really replaced.
    write_file(source, project({layer(1, "QR"), layer(2, "Outline")}));
    ASSERT_TRUE(st->_add_program_file(source).has_value());
    EXPECT_EQ(read_file(*added), read_file(source));
    EXPECT_EQ(Program(*added).device(), "Fiber 300");

    struct Case {
        QString picked;
        QString banner_start;
    };
    // Well-formed XML with the wrong root element, so it is refused for not being a project rather
    // than for being unreadable.
    write_file(path("notes.lbrn2"), "<notes/>");
    const Case cases[] = {
        {path("notes.lbrn2"), "Could not add notes.lbrn2: notes.lbrn2 is not a LightBurn project"},
        {*added, "Could not add Bracket.lbrn2: "},   // already there: can't copy onto itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picked.toStdString());
        // Taken anew for each case: a refused add must leave the installed program byte for byte
        // as it was, even when that program is itself the file picked.
        const QByteArray before = read_file(*added);
        EXPECT_FALSE(st->_add_program_file(c.picked).has_value());
        gui::settle();
        EXPECT_TRUE(text_of("banner_message").startsWith(c.banner_start)) << text_of("banner_message").toStdString();
        EXPECT_EQ(read_file(*added), before);
        EXPECT_FALSE(QFileInfo::exists(path("programs/notes.lbrn2")));
    }
}
