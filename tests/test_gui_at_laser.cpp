// Parts at the laser when the station goes. The real station window in a
// process of its own is killed (SIGKILL) while the slowed stand-in LightBurn
// runs its job; at every later start the part stays held (its value is not
// handed out by a counting claim) and the home screen offers to settle it:
// its code scanned with VERIFY PART, or the admin's MARK LASED or RELEASE.
// Exit while a job runs asks first. A damaged file stops no start, but it is
// moved aside and list and counting claims wait until the admin has checked
// the last parts.

#include "support/cycle_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>

using testing_support::read_file;

namespace {

const QString NEW_PART = QStringLiteral("▶   NEW PART(S)");
const QString YES = QStringLiteral("YES — LASE IT");

// Copies the app folder's files (not its subfolders) into another folder.
void copy_folder(const QString& from, const QString& to)
{
    for (const QString& name : QDir(from).entryList(QDir::Files)) {
        QFile::remove(QDir(to).filePath(name));
        ASSERT_TRUE(QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name))) << name.toStdString();
    }
}

json at_laser_file(const QString& home)
{
    return json::parse(read_file(QDir(home).filePath("at_laser.json")).toStdString());
}

} // namespace

class AtLaserTest : public CycleTest {
protected:
    void SetUp() override
    {
        CycleTest::SetUp();
        // Counted serials KL001, KL002, …: a value not lased comes back.
        cfg["qr"]["type"] = "text";
        cfg["serial_format"]["boxes"] = json::array({"", "", "", "", "", "K", "L", "", "", ""});
        cfg["serial_format"]["length"] = 5;
        cfg["serial_format"]["vary"] = 1;
        cfg["serial_format"]["start"] = 1;
        cfg["lightburn"]["exe_path"] = standin->exe().toStdString();
    }

    // A station on a copy of the app folder, without LightBurn.
    Station& start_in(const QString& folder)
    {
        st.reset();
        gui::settle();
        json c = cfg;
        c["simulate"] = true;
        st = std::make_unique<Station>(c, folder);
        gui::settle();
        return *st;
    }

    // The serial NEW PART(S) reserves now; the part is then cancelled (NO).
    QString next_claim()
    {
        EXPECT_TRUE(click(NEW_PART));
        const QString s = st->cycle().serial().value_or(QString());
        EXPECT_TRUE(click("NO"));
        return s;
    }

    QStringList held_shown() const
    {
        QStringList out;
        for (QLabel* l : stage()->findChildren<QLabel*>("held_serial"))
            if (l->isVisibleTo(stage())) out << l->text();
        return out;
    }
};

TEST_F(AtLaserTest, AStationKilledMidJobHoldsThePartUntilItIsSettled)
{
    // The real station in its own process lases KL001 on a LightBurn that
    // takes a minute, and is killed once START has been sent.
    write_json_file(path("config.json"), cfg);
    standin->export_env(60.0);
    QProcess station;
    station.setProgram(QStringLiteral(STATION_AT_LASER));
    station.setArguments({home.path(), QString::number(standin->cmd_port()), QString::number(standin->reply_port()),
                          standin->name()});
    station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    station.start();
    QString sent;
    ASSERT_TRUE(wait_for(
        [&] {
            sent += QString::fromUtf8(station.readAllStandardOutput());
            return sent.contains('\n') || station.state() == QProcess::NotRunning;
        },
        60000))
        << log().toStdString();
    ASSERT_TRUE(sent.startsWith("SENT ")) << sent.toStdString() << log().toStdString();
    const QString serial = sent.mid(5).trimmed();
    EXPECT_EQ(serial, "KL001");
    ASSERT_TRUE(wait_for([&] { return standin->commands().contains("START"); }, 60000))
        << standin->commands().join(" | ").toStdString();
    station.kill();   // SIGKILL: nothing of the station's own runs
    ASSERT_TRUE(station.waitForFinished(10000));
    EXPECT_EQ(station.exitStatus(), QProcess::CrashExit);
    standin->end_all();

    // What the killed station left: the part named at the laser, its row
    // still RESERVED and unlased.
    EXPECT_EQ(at_laser_file(home.path()), json({{"at_laser", {"KL001"}}}));
    {
        SerialDB db(path("serials.db"), QStringLiteral("QVR"));
        const auto row = db.get(serial);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->status, "RESERVED");
        EXPECT_FALSE(row->lased_at.has_value());
    }

    // Started again (twice: unsettled, the hold survives a start), the part
    // stays held and the home screen says so, to operators and the admin.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        start_in(home.path());
        EXPECT_EQ(ctx().held().unsettled(), QStringList{serial});
        EXPECT_TRUE(db().is_held(serial));
        sign_in_operator();
        EXPECT_EQ(held_shown(), QStringList{serial});
        EXPECT_TRUE(stage_buttons().contains("VERIFY PART"));   // though text codes skip the scan
        EXPECT_FALSE(stage_buttons().contains("MARK LASED"));
        EXPECT_FALSE(stage_buttons().contains("RELEASE"));
        EXPECT_EQ(next_claim(), "KL002");
        EXPECT_TRUE(log().contains("WARNING Part KL001 was at the laser when the station closed: held until it is "
                                   "settled"));
    }

    // Settled three ways, each on a copy of the folder as the kill left it.
    struct Case {
        const char* how;
        const char* status;   // KL001's row afterwards
        bool lased;
        const char* next;     // what NEW PART(S) reserves afterwards
        const char* log;
    };
    const Case cases[] = {
        {"VERIFY PART", "PASS", true, "KL002", "INFO Settled KL001: its code was scanned, so it is marked (by Anna)"},
        {"MARK LASED", "LASED", true, "KL002", "INFO Settled KL001: marked as lased (by admin)"},
        {"RELEASE", "CANCELLED", false, "KL001", "INFO Settled KL001: not marked, released (by admin)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        QTemporaryDir copy;
        copy_folder(home.path(), copy.path());
        start_in(copy.path());
        if (QString(c.how) == "VERIFY PART") {
            sign_in_operator();
            ASSERT_TRUE(click("VERIFY PART"));
            scan(serial);
            EXPECT_TRUE(shows("PASS")) << gui::texts(stage()).join(" | ").toStdString();
            EXPECT_TRUE(shows("Valid serial in database"));
            ASSERT_TRUE(click("HOME"));
        } else {
            sign_in_admin();
            st->show_home();
            gui::settle();
            EXPECT_EQ(held_shown(), QStringList{serial});
            ASSERT_TRUE(click(c.how));
        }
        EXPECT_EQ(held_shown(), QStringList());
        EXPECT_FALSE(db().is_held(serial));
        const PartRow row = part(serial);
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.lased_at.has_value(), c.lased);
        EXPECT_EQ(at_laser_file(copy.path()), json({{"at_laser", json::array()}}));
        EXPECT_EQ(next_claim(), c.next);
        EXPECT_TRUE(log().contains(c.log));   // the test's log, whatever the folder
        // Settled stays settled.
        start_in(copy.path());
        EXPECT_TRUE(ctx().held().unsettled().isEmpty());
    }
}

TEST_F(AtLaserTest, APartWhoseLightBurnDiedDuringStartStaysHeldInDoubt)
{
    ASSERT_TRUE(standin->start(60.0));
    start_station();
    sign_in_operator();
    ASSERT_TRUE(click(NEW_PART));
    const QString a = st->cycle().serial().value_or(QString());
    EXPECT_EQ(a, "KL001");
    ASSERT_TRUE(click(YES));
    ASSERT_TRUE(wait_for([&] { return standin->commands().contains("START"); }, 60000)) << log().toStdString();
    standin->end_all();
    ASSERT_TRUE(wait_for([&] { return shows("SOMETHING NEEDS ATTENTION"); }, 30000)) << title().toStdString();

    // The banner says the part may be marked; TRY AGAIN stays (same part).
    EXPECT_TRUE(text_of("banner_doubt").startsWith(a + " may already be marked, so it stays held."))
        << text_of("banner_doubt").toStdString();
    EXPECT_EQ(stage_buttons(), (QStringList{"SHOW LIGHTBURN", "TRY AGAIN", "HOME"}));
    EXPECT_EQ(at_laser_file(home.path()), json({{"at_laser", {"KL001"}}}));
    EXPECT_TRUE(log().contains("WARNING Part KL001 is in doubt (START was sent): held until it is settled"));

    // The operator gives up: the part is listed to be settled, and the
    // next part gets the next value, not this one.
    ASSERT_TRUE(click("HOME"));
    EXPECT_EQ(held_shown(), QStringList{a});
    EXPECT_TRUE(stage_buttons().contains("VERIFY PART"));
    EXPECT_EQ(next_claim(), "KL002");
    EXPECT_EQ(held_shown(), QStringList{a});
    EXPECT_EQ(part(a).status, "RESERVED");
    EXPECT_FALSE(part(a).lased_at.has_value());
    EXPECT_TRUE(db().is_held(a));
}

TEST_F(AtLaserTest, ExitWhileAPartIsLasedAsksFirstAndClosingLeavesItHeld)
{
    standin->export_env(15.0);
    start_station();
    sign_in_operator();
    ASSERT_TRUE(click(NEW_PART));
    const QString serial = *st->cycle().serial();
    ASSERT_TRUE(click(YES));
    ASSERT_TRUE(wait_for([&] { return standin->commands().contains("START"); }, 60000)) << log().toStdString();
    EXPECT_EQ(at_laser_file(home.path()), json({{"at_laser", {serial.toStdString()}}}));

    // Exit shows the question; the answer is given from a timer, the
    // dialog being modal.
    auto answer_with = [&](const QString& button) {
        QString asked;
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            asked = box->text();
            gui::click(box, button);
        });
        EXPECT_TRUE(click("Exit"));
        return asked;
    };
    EXPECT_EQ(answer_with("CANCEL"), "A part is being lased. Close anyway?");
    EXPECT_TRUE(st->isVisible());
    EXPECT_FALSE(st->quitting());
    EXPECT_TRUE(st->cycle().lasing());

    EXPECT_EQ(answer_with("CLOSE ANYWAY"), "A part is being lased. Close anyway?");
    EXPECT_TRUE(st->quitting());
    EXPECT_FALSE(st->isVisible());
    EXPECT_TRUE(log().contains("INFO Close while a part is being lased: cancelled"));
    EXPECT_TRUE(log().contains("INFO Close while a part is being lased: closed anyway"));
    // The register is closed: the part stays named at the laser though
    // LightBurn answers later.
    ASSERT_TRUE(wait_for([&] { return !st->cycle().lasing(); }, 60000));
    EXPECT_EQ(at_laser_file(home.path()), json({{"at_laser", {serial.toStdString()}}}));
}

TEST_F(AtLaserTest, ADamagedFileIsMovedAsideAndListsAndCountsWaitForTheAdmin)
{
    start_in(home.path());
    const QString lased = db().new_serial(1000, QString("Anna"));
    db().mark_lased(lased);
    st.reset();
    gui::settle();
    struct Case {
        QByteArray file;
        bool damaged;
        const char* logged;   // what the start says of it
    };
    const Case cases[] = {
        {"{\"at_laser\": [\"KL0", true, "parse_error"},
        {"\xff\xfe garbage", true, "parse_error"},
        {"", true, "parse_error"},
        {"[\"KL001\"]", true, "(not a list of parts)"},
        {"{\"at_laser\": \"KL001\"}", true, "(not a list of parts)"},
        {"{\"at_laser\": [1, \"\", null, \"GHOST1\"]}", true, "(not a list of parts)"},
        {"{\"at_laser\": [\"GHOST1\"]}", false, "Part GHOST1 was at the laser when the station closed, but it is "
                                                 "not in the register"},
        {"{\"at_laser\": [\"" + lased.toUtf8() + "\"]}", false, "was at the laser when the station closed and is "
                                                                "recorded as lased"},
    };
    const QString file = path("at_laser.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        testing_support::write_file(file, c.file);
        start_in(home.path());
        EXPECT_TRUE(ctx().held().unsettled().isEmpty());
        EXPECT_TRUE(log().contains(c.logged)) << log().toStdString();
        // A fresh file naming nothing; a damaged one kept beside it, whole.
        EXPECT_EQ(at_laser_file(home.path()), json({{"at_laser", json::array()}}));
        const QStringList aside = ctx().held().damaged();
        ASSERT_EQ(aside.size(), c.damaged ? 1 : 0);
        sign_in_operator();
        if (!c.damaged) {
            EXPECT_TRUE(held_shown().isEmpty());
            EXPECT_EQ(next_claim(), "KL001");
            continue;
        }
        EXPECT_TRUE(QFileInfo(aside[0]).fileName().startsWith("at_laser.json.damaged-")) << aside[0].toStdString();
        EXPECT_EQ(read_file(aside[0]), c.file);
        EXPECT_TRUE(log().contains("ERROR " + file + " is damaged")) << log().toStdString();
        EXPECT_TRUE(text_of("held_damaged").contains(aside[0])) << text_of("held_damaged").toStdString();

        // No counted serial until the admin has checked, at this start or
        // the next.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            if (run) {
                start_in(home.path());
                sign_in_operator();
            }
            ASSERT_TRUE(click(NEW_PART));
            EXPECT_TRUE(shows("SOMETHING NEEDS ATTENTION"));
            EXPECT_TRUE(text_of("banner_message").contains(aside[0])) << text_of("banner_message").toStdString();
            EXPECT_FALSE(st->cycle().serial().has_value());
            ASSERT_TRUE(click("HOME"));
        }

        // The admin checks the last parts and says so: counting goes on.
        st->show_login();
        gui::settle();
        sign_in_admin();
        st->show_admin();
        gui::settle();
        EXPECT_TRUE(text_of("damaged_text").contains(aside[0])) << text_of("damaged_text").toStdString();
        ASSERT_TRUE(click("I have checked these parts"));
        EXPECT_EQ(text_of("note"), "✓  Parts checked: client lists and counting formats go on");
        EXPECT_TRUE(text_of("damaged_text").isEmpty());
        EXPECT_TRUE(QFileInfo::exists(aside[0] + ".checked"));
        EXPECT_TRUE(log().contains("WARNING Parts at the laser checked by admin after " + aside[0]));
        st->show_home();
        gui::settle();
        EXPECT_EQ(next_claim(), "KL001");
        start_in(home.path());
        EXPECT_TRUE(ctx().held().damaged().isEmpty());
    }

    // Generated serials never repeat: they go on while counting waits.
    testing_support::write_file(file, "not json");
    cfg["qr"]["type"] = "qr";
    start_in(home.path());
    ASSERT_EQ(ctx().held().damaged().size(), 1);
    sign_in_operator();
    ASSERT_TRUE(click(NEW_PART));
    EXPECT_TRUE(st->cycle().serial().has_value());
    EXPECT_TRUE(shows("OK TO LASE?"));
}
