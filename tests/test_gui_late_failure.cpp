// A lase that fails after the operator moved on, on the real window against
// the stand-in LightBurn: part A's START is answered "job stopped" (the
// stand-in's stop option) while part B is in hand, or after the operator
// signed out. The failure is told with A's serial and reason above the
// stage; B stays in hand with its own screens; nothing offers to lase A
// again; the heartbeat stays off until both jobs are answered. A's job
// failed after START, so A may be marked: it stays held, to be settled.

#include "support/cycle_fixture.h"

#include <QDir>

namespace {

const QString NEW_PART = QStringLiteral("▶   NEW PART(S)");
const QString YES = QStringLiteral("YES — LASE IT");
const QString STOPPED = QStringLiteral("LightBurn would not start the job: ERROR: job stopped");

// What is told of a part whose job failed after START.
QString in_doubt(const QString& serial)
{
    return "⚠  " + serial + " may be marked: " + STOPPED + ". It stays held until it is settled on the home screen.";
}

} // namespace

class LateFailureTest : public CycleTest {
protected:
    // A stand-in whose every job runs job_seconds and then is reported stopped.
    void start_stopping_standin(double job_seconds)
    {
        qputenv("LIGHTBURN_STANDIN_STOP_JOB", "1");
        ASSERT_TRUE(standin->start(job_seconds));
        qunsetenv("LIGHTBURN_STANDIN_STOP_JOB");
    }

    QString job(const QString& serial) const { return path("jobs/" + serial + ".lbrn2"); }
    QString notice() const { return st->shell().notice->isVisible() ? st->shell().notice_text->text() : QString(); }
    int count(const QString& command) const { return int(standin->commands().count(command)); }
};

TEST_F(LateFailureTest, AFailureAfterTheOperatorMovedOnNeverTakesOverThePartInHand)
{
    // What the operator does while A's job still runs, up to B's YES.
    struct Case {
        const char* name;
        bool scan_test;
        QStringList steps;
        const char* a_status;   // A's row once it failed
    };
    const Case cases[] = {
        {"scanned early, then the next part", true,
         {"LASER DONE  →  TEST PART", "✕  FAIL PART  (won't scan)", "NEXT PART  ▶", YES}, "FAIL"},
        {"no scan test, then a new part", false, {"LASER DONE  →  NEXT PART(S)", NEW_PART, YES}, "RESERVED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin->end_all();
        start_stopping_standin(3.0);
        cfg["verify"]["scan_test"] = c.scan_test;
        start_station();
        sign_in_operator();
        ASSERT_TRUE(wait_for([&] { return pill() == "●  LIGHTBURN READY"; }, 20000)) << pill().toStdString();
        st->supervisor().heartbeat_timer()->stop();   // driven by hand below
        standin->clear_log();

        ASSERT_TRUE(click(NEW_PART));
        const QString a = *st->cycle().serial();
        ASSERT_TRUE(click(YES));
        ASSERT_TRUE(wait_for([&] { return title() == "LASING…"; })) << title().toStdString();
        for (const QString& step : c.steps) ASSERT_TRUE(click(step)) << step.toStdString();
        const QString b = st->cycle().serial().value_or(QString());
        ASSERT_FALSE(b.isEmpty());
        ASSERT_NE(b, a);
        EXPECT_EQ(title(), "SENDING TO LIGHTBURN…");   // B waits behind A's START
        st->supervisor().heartbeat();                   // two jobs under way: no ping

        // A's job is reported stopped: told above the stage, B untouched.
        ASSERT_TRUE(wait_for([&] { return !notice().isEmpty(); }, 10000));
        EXPECT_EQ(notice(), in_doubt(a));
        EXPECT_TRUE(log().contains("Shown to operator: " + in_doubt(a)));
        EXPECT_EQ(st->cycle().serial(), b);
        EXPECT_FALSE(shows("SOMETHING NEEDS ATTENTION"));
        EXPECT_FALSE(stage_buttons().contains("TRY AGAIN"));
        EXPECT_EQ(part(a).status, c.a_status);
        EXPECT_FALSE(part(a).lased_at.has_value());
        EXPECT_TRUE(db().is_held(a));   // stopped after START: it may be marked
        EXPECT_TRUE(st->cycle().lasing());   // B's job still counts
        st->supervisor().heartbeat();

        // B goes on as any part does: its job runs, and is stopped too.
        ASSERT_TRUE(wait_for([&] { return title() == "LASING…"; })) << title().toStdString();
        EXPECT_EQ(stage_buttons(), QStringList{c.steps.first()});
        ASSERT_TRUE(wait_for([&] { return shows("SOMETHING NEEDS ATTENTION"); }, 10000));
        EXPECT_FALSE(st->cycle().lasing());
        EXPECT_EQ(text_of("banner_message"), STOPPED);
        EXPECT_EQ(stage_buttons(), (QStringList{"SHOW LIGHTBURN", "TRY AGAIN", "HOME"}));
        EXPECT_EQ(part(b).status, "RESERVED");
        // Only the jobs' own PINGs went out: no heartbeat behind a job.
        EXPECT_EQ(standin->commands(),
                  (QStringList{"PING", "FORCELOAD:" + job(a), "START", "PING", "FORCELOAD:" + job(b), "START"}));

        // TRY AGAIN is about B, the part in hand; A is lased by no button.
        standin->end_all();
        ASSERT_TRUE(standin->start(0.2));
        ASSERT_TRUE(click("TRY AGAIN"));
        ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; })) << title().toStdString();
        EXPECT_EQ(part(b).status, "LASED");
        EXPECT_EQ(count("FORCELOAD:" + job(a)), 1);
        EXPECT_EQ(count("FORCELOAD:" + job(b)), 2);
        EXPECT_EQ(part(a).status, c.a_status);
        EXPECT_FALSE(part(a).lased_at.has_value());
        // B lased at last is settled; A waits to be.
        EXPECT_TRUE(ctx().held().is_unsettled(a));
        EXPECT_FALSE(ctx().held().is_unsettled(b));
        EXPECT_FALSE(db().is_held(b));

        // The notice stays until it is read.
        EXPECT_FALSE(notice().isEmpty());
        ASSERT_TRUE(click("OK"));
        EXPECT_EQ(notice(), QString());
    }
}

TEST_F(LateFailureTest, OverTheSignInScreenAFailureOffersNoLasing)
{
    start_stopping_standin(2.0);
    start_station();
    sign_in_operator();
    ASSERT_TRUE(wait_for([&] { return pill() == "●  LIGHTBURN READY"; }, 20000)) << pill().toStdString();

    ASSERT_TRUE(click(NEW_PART));
    const QString a = *st->cycle().serial();
    ASSERT_TRUE(click(YES));
    ASSERT_TRUE(wait_for([&] { return title() == "LASING…"; })) << title().toStdString();
    ASSERT_TRUE(click("Log out"));
    const QStringList sign_in_buttons = stage_buttons();
    EXPECT_EQ(sign_in_buttons, (QStringList{"Anna", "🔒  ADMIN"}));

    ASSERT_TRUE(wait_for([&] { return !notice().isEmpty(); }, 10000));
    EXPECT_EQ(notice(), in_doubt(a));
    EXPECT_TRUE(shows("Sign in"));
    EXPECT_EQ(stage_buttons(), sign_in_buttons);
    EXPECT_FALSE(st->cycle().serial().has_value());
    EXPECT_EQ(part(a).status, "RESERVED");
    EXPECT_TRUE(db().is_held(a));
    EXPECT_FALSE(st->cycle().lasing());
    // Signed in again, the home screen lists it to be settled.
    sign_in_operator();
    QStringList held;
    for (QLabel* l : stage()->findChildren<QLabel*>("held_serial")) held << l->text();
    EXPECT_EQ(held, QStringList{a});
}
