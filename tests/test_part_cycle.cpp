// The part cycle without a window, on a real register and the stand-in
// LightBurn: reservations that fail, a lase followed by its serial from
// sending to done, a completion that comes after the operator moved on,
// lases that fail with their part in hand or after it was let go, and a
// part left in doubt by a failure after START.

#include "support/controller_rig.h"

#include "programs/program.h"

#include <QFile>

namespace {

const QString STOPPED = QStringLiteral("LightBurn would not start the job: ERROR: job stopped");

} // namespace

class PartCycleTest : public ControllerTest {
protected:
    QString job(const QString& serial) const { return path("jobs/" + serial + ".lbrn2"); }

    // A saved program taking its serials from a client list of values.
    void use_client_list(const QStringList& values)
    {
        QDir(home.path()).mkpath("programs");
        const QString plate = path("programs/Plate.lbrn2");
        QFile::remove(plate);
        ASSERT_TRUE(QFile::copy(QStringLiteral(TEST_DATA_DIR "/programs/Bracket.lbrn2"), plate));
        testing_support::write_file(path("lot.txt"), values.join('\n').toUtf8() + '\n');
        Program(plate).set_csv(path("lot.txt"));
        ctx->session().set_program(Program(plate));
    }

    void reopen()
    {
        cycle.reset();
        ctx.reset();
        events.clear();
        open();
    }
};

TEST_F(PartCycleTest, AReservationThatFailsReservesNothingAndSaysWhy)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString message;   // what the banner is given (its start)
    };
    const Case cases[] = {
        {"a text format without an empty box",
         [&] {
             tree["qr"]["type"] = "text";
             tree["serial_format"]["boxes"] = json::array({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"});
             reopen();
         },
         "The serial format has no empty box, so every serial would be the same."},
        {"a client list used up",
         [&] {
             reopen();
             use_client_list({"LOT-1"});
             ctx->db().mark_lased(ctx->db().next_from_list({"LOT-1"}).value);
             events.clear();
         },
         "All 1 serial numbers in the list have been used. Load the next CSV file in SETUP."},
        {"a client list that can't be read",
         [&] {
             reopen();
             use_client_list({"LOT-1"});
             testing_support::write_file(path("programs/Plate.serials.csv"), "\xff\xfe bad");
         },
         "Plate.serials.csv is not UTF-8 text"},
        {"a register that went away",
         [&] {
             reopen();
             ctx->session().set_program(std::nullopt);
             ctx->db().close();
         },
         "Cannot operate on a closed database."},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree = config::defaults();
        c.arrange();
        const bool closed = QString(c.name).contains("went away");
        const auto before = closed ? std::vector<PartRow>{} : ctx->db().recent(100);
        EXPECT_FALSE(cycle->reserve());
        ASSERT_EQ(events.size(), 1) << events.join(" | ").toStdString();
        EXPECT_TRUE(events[0].startsWith("failed: " + c.message)) << events[0].toStdString();
        EXPECT_FALSE(cycle->serial().has_value());
        if (!closed) {
            EXPECT_EQ(ctx->db().recent(100).size(), before.size());
        }
    }
}

TEST_F(PartCycleTest, ALaseIsFollowedByItsSerialAndALateCompletionOnlyMarksItsPart)
{
    ASSERT_TRUE(standin->start(3.0));   // long enough for the operator's moves below
    standin->clear_log();
    open();
    ASSERT_TRUE(cycle->reserve());
    const QString a = *cycle->serial();
    EXPECT_EQ(take_events(), QStringList{"parts"});
    EXPECT_EQ(part(a).status, "RESERVED");

    cycle->lase();
    EXPECT_EQ(take_events(), QStringList{a + " Sending"});   // at once, before the worker
    EXPECT_TRUE(cycle->lasing());
    EXPECT_TRUE(ctx->db().is_held(a));
    EXPECT_TRUE(cycle->lase_started().has_value());
    ASSERT_TRUE(wait_for([&] { return events.contains(a + " Lasing"); }));
    EXPECT_EQ(cycle->stage_of(a), PartCycle::Stage::Lasing);

    // The operator scans early (FAIL), then takes the next part.
    const PartCycle::Verdict early = cycle->judge(a, "QVR000000000");
    EXPECT_FALSE(early.passed);
    EXPECT_EQ(early.why, "Scanner read  QVR000000000");
    ASSERT_TRUE(cycle->reserve());
    const QString b = *cycle->serial();

    // LightBurn's answer for A: A is LASED (its FAIL kept), B is untouched.
    ASSERT_TRUE(wait_for([&] { return !cycle->lasing(); }));
    EXPECT_EQ(take_events(), (QStringList{a + " Lasing", "parts", "parts", "parts", a + " Done"}));
    EXPECT_EQ(cycle->stage_of(a), PartCycle::Stage::Done);
    EXPECT_EQ(part(a).status, "FAIL");
    EXPECT_TRUE(part(a).lased_at.has_value());
    EXPECT_FALSE(ctx->db().is_held(a));
    EXPECT_EQ(cycle->serial(), b);
    EXPECT_EQ(part(b).status, "RESERVED");
    EXPECT_TRUE(log().contains("Lased " + a + " (job " + job(a) + ")"));
    EXPECT_EQ(standin->commands(), (QStringList{"PING", "FORCELOAD:" + job(a), "START"}));
}

TEST_F(PartCycleTest, AFailedLaseIsTheBannersOnlyWhileItsPartIsInHand)
{
    // Every job runs a while, then LightBurn reports it stopped.
    qputenv("LIGHTBURN_STANDIN_STOP_JOB", "1");
    ASSERT_TRUE(standin->start(2.5));
    qunsetenv("LIGHTBURN_STANDIN_STOP_JOB");

    struct Case {
        const char* name;
        // What the operator does once A's job runs; returns the part then in hand.
        std::function<std::optional<QString>()> move_on;
        bool late;
    };
    const Case cases[] = {
        {"A still in hand", [&] { return cycle->serial(); }, false},
        {"home: no part in hand",
         [&] {
             cycle->drop();
             return std::optional<QString>();
         },
         true},
        {"B reserved and sent behind A",
         [&] {
             EXPECT_TRUE(cycle->reserve());
             cycle->lase();
             return cycle->serial();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        ASSERT_TRUE(cycle->reserve());
        const QString a = *cycle->serial();
        cycle->lase();
        ASSERT_TRUE(wait_for([&] { return events.contains(a + " Lasing"); }));
        const std::optional<QString> in_hand = c.move_on();
        const QString b = in_hand && *in_hand != a ? *in_hand : QString();

        // Stopped after START: A may be marked, so it stays held.
        ASSERT_TRUE(wait_for([&] { return ctx->held().is_unsettled(a); }));
        EXPECT_TRUE(ctx->db().is_held(a));
        const QStringList after_a = take_events();
        EXPECT_FALSE(after_a.contains(a + " Done"));
        if (c.late) {
            EXPECT_TRUE(after_a.contains("late " + a + ": " + STOPPED)) << after_a.join(" | ").toStdString();
            EXPECT_TRUE(after_a.filter("failed").isEmpty()) << after_a.join(" | ").toStdString();
        } else {
            EXPECT_TRUE(after_a.contains("failed: " + STOPPED)) << after_a.join(" | ").toStdString();
        }
        // The part in hand is what it was; A's row as it was.
        EXPECT_EQ(cycle->serial(), in_hand);
        EXPECT_EQ(part(a).status, "RESERVED");
        EXPECT_FALSE(part(a).lased_at.has_value());
        // Another part's job still counts: the heartbeat keeps waiting.
        EXPECT_EQ(cycle->lasing(), !b.isEmpty());
        if (!b.isEmpty()) {
            ASSERT_TRUE(wait_for([&] { return !cycle->lasing(); }));
            EXPECT_EQ(take_events().filter("failed"), QStringList{"failed: " + STOPPED});   // B's own, B in hand
            EXPECT_EQ(part(b).status, "RESERVED");
            EXPECT_TRUE(ctx->db().is_held(b));
            // Both wait to be settled (with the earlier cases' parts).
            EXPECT_TRUE(ctx->held().is_unsettled(a));
            EXPECT_TRUE(ctx->held().is_unsettled(b));
        }
    }
}

TEST_F(PartCycleTest, AJobThatFailsAfterStartLeavesItsPartInDoubtAndHeld)
{
    struct Case {
        const char* name;
        bool stop_job;      // the stand-in reports every job stopped
        bool refuse_files;  // the stand-in refuses FORCELOAD
        bool kill;          // the stand-in is killed once START is sent
        bool doubt;         // START went out before the failure
    };
    const Case cases[] = {
        {"LightBurn killed during START", false, false, true, true},
        {"START answered: job stopped", true, false, false, true},
        {"FORCELOAD refused", false, true, false, false},
    };
    const QStringList lot{"L1", "L2", "L3"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin->end_all();
        if (c.stop_job) qputenv("LIGHTBURN_STANDIN_STOP_JOB", "1");
        ASSERT_TRUE(standin->start(c.kill ? 60.0 : 1.0, c.refuse_files));
        qunsetenv("LIGHTBURN_STANDIN_STOP_JOB");
        cycle.reset();
        ctx.reset();
        QFile::remove(path("at_laser.json"));
        QFile::remove(path("serials.db"));
        reopen();
        use_client_list(lot);

        ASSERT_TRUE(cycle->reserve());
        const QString a = *cycle->serial();
        ASSERT_EQ(a, "L1");
        cycle->lase();
        if (c.kill) {
            ASSERT_TRUE(wait_for([&] { return standin->commands().contains("START"); }, 30000));
            standin->end_all();
        }
        ASSERT_TRUE(wait_for([&] { return !cycle->lasing(); }, 30000));
        EXPECT_EQ(take_events().filter("failed").size(), 1);
        EXPECT_EQ(ctx->held().is_unsettled(a), c.doubt);
        EXPECT_EQ(ctx->db().is_held(a), c.doubt);
        const json named = json::parse(testing_support::read_file(path("at_laser.json")).toStdString());
        EXPECT_EQ(named, json({{"at_laser", c.doubt ? json::array({"L1"}) : json::array()}}));

        // The operator gives up on the part (NO, CANCEL, HOME) and takes
        // the next one: a part in doubt keeps its value.
        cycle->cancel();
        EXPECT_EQ(part(a).status, c.doubt ? "RESERVED" : "CANCELLED");
        EXPECT_FALSE(part(a).lased_at.has_value());
        ASSERT_TRUE(cycle->reserve());
        EXPECT_EQ(*cycle->serial(), c.doubt ? "L2" : "L1");
        cycle->cancel();

        // So does the next start, until the part is settled.
        reopen();
        use_client_list(lot);
        EXPECT_EQ(ctx->held().unsettled(), c.doubt ? QStringList{a} : QStringList{});
        ASSERT_TRUE(cycle->reserve());
        EXPECT_EQ(*cycle->serial(), c.doubt ? "L2" : "L1");
    }
}

TEST_F(PartCycleTest, TryAgainOnAPartInDoubtLasesItAndOnlyItsAnswerLetsItGo)
{
    qputenv("LIGHTBURN_STANDIN_STOP_JOB", "1");
    ASSERT_TRUE(standin->start(0.5));
    qunsetenv("LIGHTBURN_STANDIN_STOP_JOB");
    open();
    use_client_list({"L1", "L2"});
    ASSERT_TRUE(cycle->reserve());
    const QString a = *cycle->serial();
    cycle->lase();
    ASSERT_TRUE(wait_for([&] { return ctx->held().is_unsettled(a); }));

    // TRY AGAIN on a LightBurn that refuses the file: nothing reached the
    // laser this time, but the first job may have marked the part.
    standin->end_all();
    ASSERT_TRUE(standin->start(0.5, true));
    cycle->lase();
    ASSERT_TRUE(wait_for([&] { return !cycle->lasing(); }));
    EXPECT_TRUE(ctx->held().is_unsettled(a));
    EXPECT_TRUE(ctx->db().is_held(a));

    // TRY AGAIN that LightBurn answers: lased, settled, let go.
    standin->end_all();
    ASSERT_TRUE(standin->start(0.5));
    take_events();
    cycle->lase();
    ASSERT_TRUE(wait_for([&] { return events.contains(a + " Done"); }));
    EXPECT_EQ(part(a).status, "LASED");
    EXPECT_TRUE(ctx->held().unsettled().isEmpty());
    EXPECT_FALSE(ctx->db().is_held(a));
    EXPECT_EQ(json::parse(testing_support::read_file(path("at_laser.json")).toStdString()),
              json({{"at_laser", json::array()}}));
    EXPECT_TRUE(log().contains("Settled " + a + ": LightBurn answered its job, so it is marked"));
    ASSERT_TRUE(cycle->reserve());
    EXPECT_EQ(*cycle->serial(), "L2");
}
