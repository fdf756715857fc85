// The scan check on the real window: the scanner's keys typed into it, the
// judging against the expected serial or the register, the time-out, and
// the result screen's buttons and count-down.

#include "support/cycle_fixture.h"

namespace {

const QString NEW_PART = QStringLiteral("▶   NEW PART(S)");
const QString FAIL_PART = QStringLiteral("✕  FAIL PART  (won't scan)");

class ScanTest : public CycleTest {
protected:
    void SetUp() override
    {
        CycleTest::SetUp();
        cfg["simulate"] = true;   // no LightBurn needed to scan
        cfg["verify"]["auto_next_seconds"] = 0;
    }

    // A fresh part in hand and the scan check waiting for it.
    QString scan_check_for_new_part()
    {
        st->show_home();
        gui::settle();
        EXPECT_TRUE(click(NEW_PART));
        const QString s = st->cycle().serial().value_or(QString());
        st->show_verify(s);
        gui::settle();
        return s;
    }

    QString result() const { return text_of("result_word"); }
    QString reason() const { return text_of("result_reason"); }
};

} // namespace

TEST_F(ScanTest, TheScannersKeysAreJudgedAgainstTheExpectedSerial)
{
    start_station();
    sign_in_operator();

    // keys(s) gives what the scanner types for serial s; Enter follows.
    struct Case {
        const char* name;
        std::function<void(const QString&)> keys;
        std::function<QString(const QString&)> read;   // the scanned text recorded
        bool pass;
        std::function<QString(const QString&)> why;
    };
    auto same = [](const QString& s) { return s; };
    auto matches = [](const QString&) { return QStringLiteral("Code read and matches"); };
    const Case cases[] = {
        {"exact", [this](const QString& s) { scan(s); }, same, true, matches},
        {"lower case",
         [this](const QString& s) { scan(s.toLower()); },
         [](const QString& s) { return s.toLower(); }, false,
         [](const QString& s) { return "Scanner read  " + s.toLower(); }},
        {"blanks around", [this](const QString& s) { scan("  " + s + " "); }, same, true, matches},
        {"one character more",
         [this](const QString& s) { scan(s + "X"); },
         [](const QString& s) { return s + "X"; }, false,
         [](const QString& s) { return "Scanner read  " + s + "X"; }},
        {"a slip taken back with Backspace",
         [this](const QString& s) {
             scan(s + "Z", false);
             QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window(), Qt::Key_Backspace);
             scan(QString());
         },
         same, true, matches},
        {"Enter on nothing first, keys without characters between",
         [this](const QString& s) {
             QWidget* w = QApplication::focusWidget() ? QApplication::focusWidget() : window();
             QTest::keyClick(w, Qt::Key_Return);
             QTest::keyClick(w, Qt::Key_Enter);
             EXPECT_TRUE(window()->findChild<QLabel*>("scan_readout"));
             QTest::keyClicks(w, s.left(4));
             QTest::keyClick(w, Qt::Key_Shift);
             QTest::keyClick(w, Qt::Key_Tab);
             QTest::keyClick(w, Qt::Key_F1);
             QTest::keyClick(w, Qt::Key_Left);
             scan(s.mid(4));
         },
         same, true, matches},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString s = scan_check_for_new_part();
        ASSERT_TRUE(shows("SCAN THE QR CODE NOW"));
        EXPECT_TRUE(shows(s));   // "Expecting  " and the serial
        EXPECT_EQ(stage_buttons(), (QStringList{FAIL_PART, "BACK"}));
        c.keys(s);
        ASSERT_EQ(result(), c.pass ? "PASS" : "FAIL");
        EXPECT_EQ(reason(), c.why(s));
        EXPECT_TRUE(shows(s));
        const PartRow row = part(s);
        EXPECT_EQ(row.status, c.pass ? "PASS" : "FAIL");
        EXPECT_EQ(row.scanned, c.read(s));
        EXPECT_TRUE(row.verified_at.has_value());
        EXPECT_TRUE(log().contains(QStringLiteral("Verify %1: %2 (scanned '%3')")
                                       .arg(s, c.pass ? "PASS" : "FAIL", c.read(s))));
    }

    // The readout shows what has been typed.
    const QString s = scan_check_for_new_part();
    scan("QVR12", false);
    EXPECT_EQ(text_of("scan_readout"), "QVR12");
    // FAIL PART records a failure with nothing read.
    ASSERT_TRUE(click(FAIL_PART));
    EXPECT_EQ(result(), "FAIL");
    EXPECT_EQ(reason(), "No read from the scanner");
    EXPECT_EQ(part(s).scanned, "");
    // SCAN AGAIN expects the same serial, and a PASS overwrites the FAIL.
    ASSERT_TRUE(click("SCAN AGAIN"));
    EXPECT_TRUE(shows(s));
    scan(s);
    EXPECT_EQ(result(), "PASS");
    EXPECT_EQ(part(s).status, "PASS");
    // NEXT PART reserves the next serial at once.
    ASSERT_TRUE(click("NEXT PART  ▶"));
    EXPECT_TRUE(shows("OK TO LASE?"));
    ASSERT_TRUE(st->cycle().serial().has_value());
    EXPECT_NE(*st->cycle().serial(), s);
}

TEST_F(ScanTest, TheTimeOutJudgesWhateverWasTyped)
{
    cfg["verify"]["timeout_seconds"] = 0.5;
    start_station();
    sign_in_operator();

    QString s = scan_check_for_new_part();
    ASSERT_TRUE(wait_for([&] { return !result().isEmpty(); }, 5000));
    EXPECT_EQ(result(), "FAIL");
    EXPECT_EQ(reason(), "No read from the scanner");

    // Half a serial typed when the time runs out counts as the read.
    s = scan_check_for_new_part();
    scan(s.left(5), false);
    ASSERT_TRUE(wait_for([&] { return !result().isEmpty(); }, 5000));
    EXPECT_EQ(result(), "FAIL");
    EXPECT_EQ(reason(), "Scanner read  " + s.left(5));
    EXPECT_EQ(part(s).scanned, s.left(5));

    // No time-out: the scan check waits.
    ctx().settings().put("verify.timeout_seconds", 0);
    s = scan_check_for_new_part();
    QTest::qWait(700);
    EXPECT_TRUE(shows("SCAN THE QR CODE NOW"));
    EXPECT_EQ(part(s).status, "RESERVED");
    // BACK with a serial expected returns to the finished lasing screen.
    ASSERT_TRUE(click("BACK"));
    EXPECT_EQ(title(), "✓  COMPLETED");
}

TEST_F(ScanTest, VerifyPartChecksAnyPartAgainstTheRegister)
{
    start_station();
    sign_in_operator();
    const QString lased = db().new_serial();
    db().mark_lased(lased);
    const QString cancelled = db().new_serial();
    db().mark_cancelled(cancelled);

    struct Case {
        QString scanned;
        bool pass;
        const char* why;
        std::optional<QString> status_after;   // nullopt: not in the register
    };
    const Case cases[] = {
        {lased, true, "Valid serial in database", QStringLiteral("PASS")},
        {cancelled, false, "Not a serial from this station", QStringLiteral("FAIL")},
        {"NOT-A-SERIAL", false, "Not a serial from this station", std::nullopt},
        {lased, true, "Valid serial in database", QStringLiteral("PASS")},   // scanned again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scanned.toStdString());
        st->show_home();
        gui::settle();
        ASSERT_TRUE(click("VERIFY PART"));
        EXPECT_TRUE(shows("Any part — will be checked against the database"));
        EXPECT_EQ(stage_buttons(), QStringList{"BACK"});
        scan(c.scanned);
        EXPECT_EQ(result(), c.pass ? "PASS" : "FAIL");
        EXPECT_EQ(reason(), c.why);
        EXPECT_TRUE(shows(c.scanned));
        const auto row = db().get(c.scanned);
        EXPECT_EQ(row.has_value(), c.status_after.has_value());
        if (row && c.status_after) {
            EXPECT_EQ(row->status, *c.status_after);
        }
    }
    // SCAN AGAIN stays in the any-part mode; BACK there leads home.
    ASSERT_TRUE(click("SCAN AGAIN"));
    EXPECT_TRUE(shows("Any part — will be checked against the database"));
    ASSERT_TRUE(click("BACK"));
    EXPECT_TRUE(shows("Load part(s) into the fixture"));
}

TEST_F(ScanTest, TheResultCountsDownToHome)
{
    cfg["verify"]["auto_next_seconds"] = 2;
    start_station();
    sign_in_operator();
    const QString s = scan_check_for_new_part();
    scan(s);
    ASSERT_EQ(result(), "PASS");
    EXPECT_EQ(text_of("auto_next"), "Ready for the next part in 2…");
    ASSERT_TRUE(wait_for([&] { return text_of("auto_next") == "Ready for the next part in 1…"; }, 3000));
    ASSERT_TRUE(wait_for([&] { return shows("Load part(s) into the fixture"); }, 3000));
    EXPECT_FALSE(st->cycle().serial().has_value());

    // A button that leaves the screen stops the count-down.
    ctx().settings().put("verify.auto_next_seconds", 1);
    const QString t = scan_check_for_new_part();
    scan(t);
    EXPECT_EQ(text_of("auto_next"), "Ready for the next part in 1…");
    ASSERT_TRUE(click("SCAN AGAIN"));
    QTest::qWait(1300);
    EXPECT_TRUE(shows("SCAN THE QR CODE NOW"));
}
