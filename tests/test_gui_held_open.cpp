// The station opening on a shared register (a real PostgreSQL server) with
// parts its last run left at the laser. A register that fails while those
// holds are settled (busy: another connection's lease of the same value not
// yet committed) fails the open with its reason on the sign-in screen; the
// file and every lease stay as they were, and TRY AGAIN settles them. Only
// the register's definite answer (another station has the serial) lets a
// part go. After a damaged file, the register's leases of the station stand
// for what the file named.

#include "support/pg_server.h"
#include "support/station_fixture.h"

using testing_support::RawPg;
using testing_support::read_file;
using testing_support::wait_until;

class HeldOpenTest : public StationTest {
protected:
    QString problem_shown() const
    {
        auto* l = stage()->findChild<QLabel*>("register_problem");
        return l && l->isVisibleTo(stage()) ? l->text() : QString();
    }
    json at_laser() const { return json::parse(read_file(path("at_laser.json")).toStdString()); }
};

TEST_F(HeldOpenTest, AFailingRegisterKeepsTheHoldsAndOnlyItsOwnAnswerLetsOneGo)
{
    const QString url = testing_support::pg_fresh_url();
    cfg["register"]["url"] = url.toStdString();
    write_json_file(path("config.json"), cfg);
    const QStringList lot{"V1", "V2", "V3"};

    // The last run: three list values sent to the laser and unanswered.
    start();
    for (int i = 0; i < 3; ++i) {
        const QString v = db().next_from_list(lot).value;
        db().hold(v);
    }
    st.reset();
    gui::settle();
    testing_support::write_file(path("at_laser.json"), "{\"at_laser\": [\"V1\", \"V2\", \"V3\"]}");
    RawPg raw(url), other(url);
    const long long mine = raw.number("SELECT count(*) FROM held WHERE serial = 'V1'");
    ASSERT_EQ(mine, 1);
    // V3 is another station's now; V2's lease is gone and another
    // connection is taking it, not yet committed.
    raw.exec("UPDATE held SET station = 'elsewhere' WHERE serial = 'V3'; DELETE FROM held WHERE serial = 'V2'");
    other.exec("BEGIN; INSERT INTO held (serial, station) VALUES ('V2', 'elsewhere')");

    // Busy while settling V2: the open fails with the reason, and nothing
    // is let go: neither the file nor V1's lease (held before V2 failed).
    start();
    EXPECT_FALSE(ctx().has_register());
    EXPECT_TRUE(problem_shown().contains("busy")) << problem_shown().toStdString();
    EXPECT_EQ(stage_buttons(), QStringList{"TRY AGAIN"});
    EXPECT_EQ(at_laser(), json({{"at_laser", {"V1", "V2", "V3"}}}));
    EXPECT_EQ(raw.number("SELECT count(*) FROM held WHERE serial = 'V1' AND station <> 'elsewhere'"), 1);

    // The other connection gives up; TRY AGAIN settles: V1 and V2 held,
    // V3 let go on the register's word.
    other.exec("ROLLBACK");
    ASSERT_TRUE(click("TRY AGAIN"));
    ASSERT_TRUE(wait_until([&] { return !ctx().opening_register(); }, 30000));
    gui::settle();
    ASSERT_TRUE(ctx().has_register()) << ctx().register_problem().toStdString();
    EXPECT_EQ(ctx().held().unsettled(), (QStringList{"V1", "V2"}));
    EXPECT_TRUE(db().is_held("V1"));
    EXPECT_TRUE(db().is_held("V2"));
    EXPECT_EQ(at_laser(), json({{"at_laser", {"V1", "V2"}}}));
    EXPECT_TRUE(log().contains("WARNING Part V3 was at the laser when the station closed: V3 is in use at another "
                               "station"))
        << log().toStdString();
    // Neither comes back on a claim.
    EXPECT_EQ(db().next_from_list(QStringList{"V1", "V2", "V4"}).value, "V4");
}

TEST_F(HeldOpenTest, AfterADamagedFileTheStationsLeasesAreHeldUntilSettled)
{
    const QString url = testing_support::pg_fresh_url();
    cfg["register"]["url"] = url.toStdString();
    write_json_file(path("config.json"), cfg);
    const QStringList lot{"V1", "V2", "V3"};

    // The last run sent V1 to the laser and had V2 on "OK TO LASE?" when
    // it died; its file of parts at the laser is found damaged.
    start();
    db().hold(db().next_from_list(lot).value);
    EXPECT_EQ(db().next_from_list(lot).value, "V2");
    st.reset();
    gui::settle();
    testing_support::write_file(path("at_laser.json"), "{\"at_laser\": [\"V");

    start();
    ASSERT_TRUE(ctx().has_register()) << ctx().register_problem().toStdString();
    EXPECT_EQ(ctx().held().damaged().size(), 1);
    EXPECT_EQ(ctx().held().unsettled(), (QStringList{"V1", "V2"}));
    EXPECT_EQ(at_laser(), json({{"at_laser", {"V1", "V2"}}}));
    // Another station passes over both; this one's generated serials go on
    // and keep them.
    RegisterSettings other;
    other.url = url;
    other.app_dir = path("other");
    other.prefix = QStringLiteral("QVR");
    other.station = QStringLiteral("other");
    db().new_serial(1000, QString("Anna"));
    EXPECT_EQ(open_register(other)->next_from_list(lot).value, "V3");
}
