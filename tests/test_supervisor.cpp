// LightBurn's supervision without a window, against the stand-in LightBurn:
// the pill's texts, the start-up, the heartbeat held off while a job holds
// the link, LightBurn going away during a job, and SHOW LIGHTBURN with the
// station stepping aside until it is restored.

#include "support/controller_rig.h"

#include "app/palette.h"

#include <QTest>
#include <QTimer>

class SupervisorTest : public ControllerTest {
protected:
    FrontDouble front;
    std::unique_ptr<Supervisor> sup;
    int status_changes = 0;

    void TearDown() override
    {
        sup.reset();
        ControllerTest::TearDown();
    }

    void supervise()
    {
        open();
        sup = std::make_unique<Supervisor>(*ctx, front, [this] { return cycle->lasing(); });
        QObject::connect(sup.get(), &Supervisor::status_changed, [this] { ++status_changes; });
    }
};

TEST_F(SupervisorTest, ThePillSaysWhatTheStationKnows)
{
    struct Case {
        bool simulate;
        std::optional<bool> online;
        const char* text;
        QColor color;
    };
    const Case cases[] = {
        {false, std::nullopt, "●  CONNECTING TO LIGHTBURN…", pal::AMBER},
        {false, true, "●  LIGHTBURN READY", pal::GREEN},
        {false, false, "●  LIGHTBURN OFFLINE", pal::RED},
        {true, false, "●  SIMULATION MODE", pal::AMBER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        tree["simulate"] = c.simulate;
        sup.reset();
        cycle.reset();
        ctx.reset();
        supervise();
        sup->set_status(c.online);
        EXPECT_EQ(sup->pill().text, c.text);
        EXPECT_EQ(sup->pill().color, c.color);
    }
    // Simulate mode: answering at once, no LightBurn and no heartbeat.
    sup->start();
    EXPECT_EQ(sup->online(), std::optional<bool>(true));
    EXPECT_EQ(sup->heartbeat_timer(), nullptr);
    EXPECT_TRUE(standin->commands().isEmpty());
}

TEST_F(SupervisorTest, LightBurnGoingAwayDuringAJobIsToldOnceTheJobLetsGoOfTheLink)
{
    ASSERT_TRUE(standin->start(2.0));
    supervise();
    sup->start();
    ASSERT_TRUE(wait_for([&] { return sup->online() == std::optional<bool>(true); }));
    ASSERT_TRUE(wait_for([&] { return bool(sup->up()); }));
    EXPECT_TRUE(front.calls.contains("take_front"));
    EXPECT_TRUE(log().contains("LightBurn online: True"));
    sup->heartbeat_timer()->stop();   // driven by hand below

    // A job runs: the heartbeat waits, and puts no ping behind START.
    ASSERT_TRUE(cycle->reserve());
    const QString a = *cycle->serial();
    standin->clear_log();
    cycle->lase();
    ASSERT_TRUE(wait_for([&] { return events.contains(a + " Lasing"); }));
    // The job is read back before it is sent: wait for START to be out.
    ASSERT_TRUE(wait_for([&] { return standin->commands().contains("START"); }));
    sup->heartbeat();
    // LightBurn goes away while START waits for its answer.
    standin->end_all();
    const int changes = status_changes;
    sup->heartbeat();
    QTest::qWait(2000);   // longer than a ping's time-out
    EXPECT_EQ(status_changes, changes);
    EXPECT_EQ(sup->online(), std::optional<bool>(true));
    EXPECT_TRUE(cycle->lasing());
    EXPECT_EQ(standin->commands(), (QStringList{"PING", "FORCELOAD:" + path("jobs/" + a + ".lbrn2"), "START"}));

    // The link sees LightBurn's process gone and stops waiting for an answer
    // that can't come: the job ends as a failure of the part in hand, which
    // stays RESERVED, and held: START was sent, so it may be marked.
    ASSERT_TRUE(wait_for([&] { return !cycle->lasing(); }, 30000));
    EXPECT_TRUE(events.contains("failed: LightBurn did not answer 'START'. Is it running?"));
    EXPECT_EQ(part(a).status, "RESERVED");
    EXPECT_TRUE(ctx->db().is_held(a));

    // Now the heartbeat pings, and finds LightBurn gone.
    sup->heartbeat();
    ASSERT_TRUE(wait_for([&] { return sup->online() == std::optional<bool>(false); }));
    EXPECT_EQ(sup->pill().text, "●  LIGHTBURN OFFLINE");
    EXPECT_TRUE(log().contains("LightBurn online: False"));
}

TEST_F(SupervisorTest, ShowLightBurnStepsAsideUntilTheStationIsRestored)
{
    ASSERT_TRUE(standin->start(0.2));
    supervise();
    windows->calls();
    sup->show_lightburn();   // its process runs: nothing to start
    ASSERT_TRUE(wait_for([&] { return front.min; }));
    EXPECT_TRUE(sup->shown());
    EXPECT_EQ(front.calls, (QStringList{"end_full_screen", "minimize"}));
    ASSERT_TRUE(wait_for([&] { return windows->calls().contains("show front"); }));
    EXPECT_TRUE(log().contains("Show LightBurn"));

    // The operator clicks the station back.
    front.min = false;
    ASSERT_TRUE(wait_for([&] { return !sup->shown(); }));
    ASSERT_TRUE(wait_for([&] { return front.calls.size() == 3; }));
    EXPECT_EQ(front.calls.last(), "take_front");
    ASSERT_TRUE(wait_for([&] { return windows->calls().contains("hide"); }));
    EXPECT_TRUE(log().contains("Station back in front"));

    // With no LightBurn to be had (a stand-in never started), SHOW LIGHTBURN
    // says why.
    sup.reset();
    cycle.reset();
    ctx.reset();
    standin = std::make_unique<testing_support::StandInCopy>();
    front.calls.clear();
    supervise();
    QString problem;
    QObject::connect(sup.get(), &Supervisor::problem, [&](const QString& m) { problem = m; });
    sup->show_lightburn();
    ASSERT_TRUE(wait_for([&] { return !problem.isEmpty(); }, 20000));
    EXPECT_EQ(problem, "LightBurn is not running and could not be started.\n"
                       "Check lightburn.exe_path in config.json (now: empty).");
    EXPECT_FALSE(sup->shown());
    EXPECT_TRUE(front.calls.isEmpty());
}

TEST_F(SupervisorTest, ALightBurnRestartedOnAnotherPortIsFollowedAfterTheResync)
{
    ASSERT_TRUE(standin->start(0.2));
    supervise();
    sup->start();
    ASSERT_TRUE(wait_for([&] { return sup->online() == std::optional<bool>(true); }));
    ASSERT_TRUE(wait_for([&] { return bool(sup->up()); }));
    sup->heartbeat_timer()->stop();   // driven by hand below
    sup->heartbeat();
    QTest::qWait(500);

    // LightBurn is closed and opened again while the station runs; the new
    // one answers from a port of its own. Its first answer is not taken...
    standin->end_all();
    ASSERT_TRUE(standin->start(0.2));
    sup->heartbeat();
    ASSERT_TRUE(wait_for([&] { return sup->online() == std::optional<bool>(false); }));
    EXPECT_TRUE(log().contains("Ignored a datagram on LightBurn's reply port"));
    // ...the next heartbeat gets back in step with it and learns its port.
    sup->heartbeat();
    ASSERT_TRUE(wait_for([&] { return sup->online() == std::optional<bool>(true); }));
    EXPECT_FALSE(log().contains("LightBurn answers from changing ports"));

    ASSERT_TRUE(cycle->reserve());
    const QString a = *cycle->serial();
    cycle->lase();
    ASSERT_TRUE(wait_for([&] { return events.contains(a + " Done"); }, 30000)) << events.join(" | ").toStdString();
    EXPECT_EQ(part(a).status, "LASED");
}
