// The setup screen's serial pages on the real window: the serial format
// (boxes, year, length, VARY BY, start) whose preview is what the register
// then hands out, and a program's serial source (a client list with its
// column, header row and use; back to generated serials), with the files
// and lists it refuses.

#include "support/setup_fixture.h"

#include <QComboBox>
#include <QDate>
#include <QFileInfo>

using testing_support::read_file;
using testing_support::wait_until;
using testing_support::write_file;

namespace {
const QString NEW_PART = QStringLiteral("▶   NEW PART(S)");
const QString USE = QStringLiteral("USE THIS PROGRAM");
const QString YY = QString::number(QDate::currentDate().year() % 100).rightJustified(2, QLatin1Char('0'));
} // namespace

class SerialFormatTest : public SetupTest {
protected:
    void open_format()
    {
        cfg["qr"]["type"] = "text";
        start_signed_in();
        open_setup("");
        ASSERT_TRUE(click("SERIAL FORMAT…"));
        ASSERT_TRUE(shows("SERIAL FORMAT"));
    }
    QString preview() const { return text_of("format_preview"); }
    QString message() const { return text_of("format_message"); }
    // Lases the part in hand (simulated) and comes back home.
    void lase_and_home()
    {
        ASSERT_TRUE(click("YES — LASE IT"));
        ASSERT_TRUE(wait_until([&] { return !st->cycle().lasing(); }, 10000));
        st->show_home();
        gui::settle();
    }
};

TEST_F(SerialFormatTest, CountingByFiveFromHundredHandsOutWhatThePreviewShows)
{
    open_format();
    EXPECT_TRUE(preview().endsWith("\n1,000,000 possible  ·  random")) << preview().toStdString();
    EXPECT_TRUE(preview().startsWith("QV" + YY + "######   →   QV" + YY)) << preview().toStdString();

    ASSERT_TRUE(click("5"));
    set_field("START AT", "100");
    const QString expected = "QV" + YY + "######   →   QV" + YY + "000100,  QV" + YY + "000105,  QV" + YY +
                             "000110 …\n1,000,000 possible  ·  counting by 5 from 100";
    EXPECT_EQ(preview(), expected);
    ASSERT_TRUE(click("SAVE FORMAT"));
    const json f = config_json()["serial_format"];
    EXPECT_EQ(f["vary"], 5);
    EXPECT_EQ(f["start"], 100);
    EXPECT_EQ(f["boxes"], json::array({"Q", "V", "{Y}", "{Y}", "", "", "", "", "", ""}));
    EXPECT_TRUE(log().contains("Serial format QV" + YY + "######, vary 5, start 100"));
    EXPECT_TRUE(text_of("format_line").endsWith("QV" + YY + "######"));

    // The first two parts are the preview's first two serials.
    ASSERT_TRUE(click(USE));
    ASSERT_TRUE(click(NEW_PART));
    EXPECT_EQ(*st->cycle().serial(), "QV" + YY + "000100");
    lase_and_home();
    ASSERT_TRUE(click(NEW_PART));
    EXPECT_EQ(*st->cycle().serial(), "QV" + YY + "000105");
}

TEST_F(SerialFormatTest, BoxesHoldOneUpperCaseCharacterAndLengthAndYearRedraw)
{
    open_format();
    QLineEdit* box = field("Box 5");
    ASSERT_NE(box, nullptr);
    const char* typed[][2] = {{"q", "Q"}, {"w", "W"}, {" ", ""}, {"7", "7"}};
    for (const auto& t : typed) {
        gui::type(box, t[0]);
        gui::settle();
        EXPECT_EQ(box->text(), t[1]) << t[0];
    }
    EXPECT_TRUE(preview().startsWith("QV" + YY + "7#####")) << preview().toStdString();
    EXPECT_TRUE(field("Box 3")->isReadOnly());   // a year box

    // YEAR off and on again: the first pair of empty boxes in use.
    ASSERT_TRUE(click("✕  REMOVE YEAR"));
    EXPECT_TRUE(preview().startsWith("QV##7#####")) << preview().toStdString();
    ASSERT_TRUE(click("📅  YEAR (YY)"));
    EXPECT_TRUE(preview().startsWith("QV" + YY + "7#####")) << preview().toStdString();

    // Shorter: the first boxes go out of use and are stored empty.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(click("−"));
    EXPECT_EQ(text_of("format_length"), "4");
    EXPECT_TRUE(field("Box 1")->isReadOnly());
    EXPECT_TRUE(preview().startsWith("####   →   ")) << preview().toStdString();
    ASSERT_TRUE(click("SAVE FORMAT"));
    EXPECT_EQ(config_json()["serial_format"]["boxes"], json::array({"", "", "", "", "", "", "", "", "", ""}));
    EXPECT_EQ(config_json()["serial_format"]["length"], 4);
}

TEST_F(SerialFormatTest, RefusedFormatsSayWhyAndSaveNothing)
{
    open_format();
    const QByteArray before = config_file();

    // Every box filled: every serial would be the same.
    for (int i = 5; i <= 10; ++i) gui::type(field(QStringLiteral("Box %1").arg(i)), "A");
    gui::settle();
    EXPECT_EQ(message(), "Leave at least one box empty, or every serial would be the same.");
    EXPECT_EQ(color_of("format_preview"), pal::RED);
    ASSERT_TRUE(click("SAVE FORMAT"));
    EXPECT_TRUE(shows("SERIAL FORMAT"));
    EXPECT_EQ(config_file(), before);

    // YEAR with no two empty boxes side by side.
    ASSERT_TRUE(click("✕  REMOVE YEAR"));
    gui::type(field("Box 3"), "B");
    gui::type(field("Box 4"), "C");
    ASSERT_TRUE(click("📅  YEAR (YY)"));
    EXPECT_EQ(message(), "YEAR needs two empty boxes side by side.");
    set_field("Box 10", "");

    // Step and start that are not whole numbers of the allowed range.
    ASSERT_TRUE(click("Custom"));
    const char* numbers[][2] = {{"0", "1"}, {"2", "-1"}, {"2", "ten"}, {"1.5", "1"}};
    for (const auto& n : numbers) {
        set_field("STEP", n[0]);
        set_field("START AT", n[1]);
        EXPECT_EQ(message(), "Step and start must be whole numbers (step 1 or more).") << n[0] << " " << n[1];
        ASSERT_TRUE(click("SAVE FORMAT"));
        EXPECT_EQ(config_file(), before);
    }
    // One empty box: counting reaches 0 to 9. A start beyond (however
    // large, start + step no longer fits a number) is refused; a step
    // beyond leaves one serial.
    struct Beyond {
        const char *step, *start, *message, *examples;
    };
    const Beyond beyond[] = {
        {"1", "10", "START AT must be below 10: the format has that many numbers.", nullptr},
        {"3", "9223372036854775807", "START AT must be below 10: the format has that many numbers.", nullptr},
        {"9223372036854775807", "9", "", "QVBCAAAAA9 …"},
        {"4", "1", "", "QVBCAAAAA1,  QVBCAAAAA5,  QVBCAAAAA9 …"},
    };
    for (const Beyond& b : beyond) {
        set_field("STEP", b.step);
        set_field("START AT", b.start);
        EXPECT_EQ(message(), b.message) << b.step << " " << b.start;
        if (b.examples) {
            EXPECT_TRUE(preview().contains(QString("   →   ") + b.examples)) << preview().toStdString();
            continue;
        }
        ASSERT_TRUE(click("SAVE FORMAT"));
        EXPECT_EQ(message(), b.message);
        EXPECT_EQ(config_file(), before);
    }
    set_field("STEP", " 3 ");
    set_field("START AT", "0");
    EXPECT_EQ(message(), "");
    ASSERT_TRUE(click("BACK"));
    EXPECT_EQ(config_file(), before);
}

TEST_F(SerialFormatTest, AStoredStepOfThreeOpensAsCustom)
{
    cfg["serial_format"]["vary"] = 3;
    cfg["serial_format"]["start"] = "7";
    open_format();
    EXPECT_EQ(static_cast<Segmented*>(named("vary_by"))->value(), "Custom");
    EXPECT_EQ(field("STEP")->text(), "3");
    EXPECT_EQ(field("START AT")->text(), "7");
    EXPECT_TRUE(preview().endsWith("counting by 3 from 7")) << preview().toStdString();
}

class SerialSourceTest : public SetupTest {
protected:
    QString prog;
    void SetUp() override
    {
        SetupTest::SetUp();
        prog = put_program("Plate");
    }
    QString status() const { return text_of("source_status"); }
    QByteArray state() const { return read_file(path("programs/Plate.station.json")); }
    QComboBox* columns() const { return stage()->findChild<QComboBox*>(); }
};

TEST_F(SerialSourceTest, AListWithAHeaderGivesTheFirstValueOfItsSerialColumn)
{
    start_signed_in();
    ASSERT_EQ(setup()->selected(), prog);
    EXPECT_TRUE(shows("Station makes them:  QVR + 9 random digits, never repeated."));

    const QString list = path("client.csv");
    write_file(list, "Name,Serial\nAnn,S-001\nBob,S-002\nCid,S-003\n");
    picks << list;
    ASSERT_TRUE(click("From CSV list"));
    EXPECT_EQ(asked.last(), "Choose the client's serial number list");
    EXPECT_TRUE(QFileInfo::exists(path("programs/Plate.serials.csv")));
    EXPECT_TRUE(shows("📄  client.csv"));
    EXPECT_EQ(columns()->currentIndex(), 1);
    EXPECT_EQ(text_of("column_preview"), "First values:  S-001,  S-002,  S-003  …");
    EXPECT_EQ(status(), "Next: S-001   ·   0 of 3 used   ·   3 left");
    EXPECT_EQ(color_of("source_status"), pal::AMBER);   // 20 or fewer left

    // Another column, the header row off, and back.
    QTest::keyClick(columns(), Qt::Key_Up);
    gui::settle();
    EXPECT_EQ(status(), "Next: Ann   ·   0 of 3 used   ·   3 left");
    ASSERT_TRUE(click("Header row"));
    EXPECT_EQ(status(), "Next: Name   ·   0 of 4 used   ·   4 left");
    ASSERT_TRUE(click("Header row"));
    QTest::keyClick(columns(), Qt::Key_Down);
    gui::settle();
    EXPECT_EQ(status(), "Next: S-001   ·   0 of 3 used   ·   3 left");

    ASSERT_TRUE(click(USE));
    ASSERT_TRUE(click(NEW_PART));
    EXPECT_EQ(*st->cycle().serial(), "S-001");
    ASSERT_TRUE(click("YES — LASE IT"));
    ASSERT_TRUE(wait_until([&] { return !st->cycle().lasing(); }, 10000));
    open_setup();
    EXPECT_EQ(status(), "Next: S-002   ·   1 of 3 used   ·   2 left");

    // Back to generated serials; the list stays beside the program, idle,
    // and an adjustment and the scan test set just before are kept.
    ASSERT_TRUE(click("Scan test after lasing"));
    ASSERT_TRUE(click_in("adjust_1_power", "+"));
    ASSERT_TRUE(click("Generated"));
    EXPECT_EQ(Program(prog).value("1", "power"), 36);
    EXPECT_FALSE(Program(prog).scan_test());
    EXPECT_TRUE(shows("Station makes them:  QVR + 9 random digits, never repeated."));
    EXPECT_TRUE(QFileInfo::exists(path("programs/Plate.serials.csv")));
    EXPECT_TRUE(log().contains("Plate serials: generated"));
    st->show_home();
    gui::settle();
    ASSERT_TRUE(click(NEW_PART));
    EXPECT_TRUE(st->cycle().serial()->startsWith("QVR")) << st->cycle().serial()->toStdString();
}

TEST_F(SerialSourceTest, TheStatusLineTellsRepeatsAndPlenty)
{
    struct Case {
        QByteArray list;
        QString status;
        QColor color;
    };
    QByteArray thirty = "Serial\n";
    for (int i = 1; i <= 30; ++i) thirty += "T" + QByteArray::number(i) + "\n";
    const Case cases[] = {
        {thirty, "Next: T1   ·   0 of 30 used   ·   30 left", pal::GREEN},
        {thirty + "T1\nT2\n", "Next: T1   ·   0 of 30 used   ·   30 left   ·   ⚠ 2 repeated number(s) in the file are used once",
         pal::AMBER},
    };
    for (const Case& c : cases) {
        write_file(path("list.csv"), c.list);
        Program(prog).set_csv(path("list.csv"));
        start_signed_in();
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(color_of("source_status"), c.color) << c.status.toStdString();
    }
}

TEST_F(SerialSourceTest, BadListsAndColumnsAreRefusedAndChangeNothing)
{
    write_file(path("good.csv"), "Serial\nA1\nB2\n");
    Program(prog).set_csv(path("good.csv"));
    start_signed_in();
    const QByteArray state_before = state();
    const QByteArray copy_before = read_file(path("programs/Plate.serials.csv"));
    const QByteArray config_before = config_file();

    struct Case {
        const char* file;
        QByteArray data;
        const char* says;
    };
    const Case cases[] = {
        {"latin1.csv", "Serial\nM\xfcller-1\n", "Could not read that CSV file: "},
        {"empty.csv", "", "Could not read that CSV file: That CSV file is empty"},
        {"blank.csv", "\n \n\n", "Could not read that CSV file: That CSV file is empty"},
    };
    for (const Case& c : cases) {
        write_file(path(c.file), c.data);
        picks << path(c.file);
        ASSERT_TRUE(click("Load new list…")) << c.file;
        auto* msg = stage()->findChild<QLabel*>("banner_message");
        ASSERT_NE(msg, nullptr) << c.file;
        EXPECT_TRUE(msg->text().startsWith(c.says)) << msg->text().toStdString();
        EXPECT_EQ(state(), state_before) << c.file;
        EXPECT_EQ(read_file(path("programs/Plate.serials.csv")), copy_before) << c.file;
        open_setup(prog);
    }

    // A column the list lacks (a hand-edited state file): said on the screen.
    json s = json::parse(state_before.toStdString());
    s["serials"]["column"] = 7;
    write_file(path("programs/Plate.station.json"), QByteArray::fromStdString(s.dump(2)));
    const QByteArray edited = state();
    open_setup(prog);
    EXPECT_EQ(status(), "⚠  The list has no column 8. Pick the column that holds the serial numbers.");
    EXPECT_EQ(color_of("source_status"), pal::RED);
    EXPECT_EQ(state(), edited);

    // A column without values: refused where it was picked.
    write_file(path("two.csv"), "Serial,Note\nA1,\nB2,\n");
    Program(prog).set_csv(path("two.csv"));
    open_setup(prog);
    const QByteArray two = state();
    QTest::keyClick(columns(), Qt::Key_Down);
    gui::settle();
    EXPECT_TRUE(status().startsWith("⚠  Column 2 of two.csv holds no serial numbers")) << status().toStdString();
    EXPECT_EQ(state(), two);
    EXPECT_EQ(columns()->currentIndex(), 0);   // the column shown is the one kept

    // A header row that would leave no serials: refused, and the box shows
    // the list's rows as they are kept again.
    write_file(path("one.csv"), "A1\n");
    Program(prog).set_csv(path("one.csv"));
    open_setup(prog);
    const QByteArray one = state();
    QAbstractButton* header = gui::button(stage(), "Header row");
    ASSERT_NE(header, nullptr);
    ASSERT_FALSE(header->isChecked());
    ASSERT_TRUE(click("Header row"));
    EXPECT_TRUE(status().startsWith("⚠  Column 1 of one.csv holds no serial numbers")) << status().toStdString();
    EXPECT_FALSE(header->isChecked());
    EXPECT_EQ(state(), one);

    EXPECT_EQ(config_file(), config_before);
    EXPECT_FALSE(db().get("A1").has_value());
    // Cancelling the dialog from the generator leaves the generator.
    ASSERT_TRUE(click("Generated"));
    ASSERT_TRUE(click("From CSV list"));
    EXPECT_TRUE(shows("Station makes them:  QVR + 9 random digits, never repeated."));
}
