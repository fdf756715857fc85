// The part cycle without a window, on a real register and the stand-in
// LightBurn: reservations that fail, a lase followed by its serial from
// sending to done, a completion that comes after the operator moved on,
// and lases that fail with their part in hand or after it was let go.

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

        ASSERT_TRUE(wait_for([&] { return !ctx->db().is_held(a); }));
        const QStringList after_a = take_events();
        EXPECT_FALSE(after_a.contains(a + " Done"));
        if (c.late) {
            EXPECT_TRUE(after_a.contains("late " + a + ": " + STOPPED)) << after_a.join(" | ").toStdString();
            EXPECT_TRUE(after_a.filter("failed").isEmpty()) << after_a.join(" | ").toStdString();
        } else {
            EXPECT_TRUE(after_a.contains("failed: " + STOPPED)) << after_a.join(" | ").toStdString();
        }
        // The part in hand is what it was; A's row as it was, no longer held.
        EXPECT_EQ(cycle->serial(), in_hand);
        EXPECT_EQ(part(a).status, "RESERVED");
        EXPECT_FALSE(part(a).lased_at.has_value());
        // Another part's job still counts: the heartbeat keeps waiting.
        EXPECT_EQ(cycle->lasing(), !b.isEmpty());
        if (!b.isEmpty()) {
            ASSERT_TRUE(wait_for([&] { return !cycle->lasing(); }));
            EXPECT_EQ(take_events().filter("failed"), QStringList{"failed: " + STOPPED});   // B's own, B in hand
            EXPECT_EQ(part(b).status, "RESERVED");
            EXPECT_FALSE(ctx->db().is_held(b));
        }
    }
}
