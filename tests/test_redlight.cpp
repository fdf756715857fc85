// The red light's controller without a window, on a real register and the
// stand-in LightBurn, its keys and clicks recorded (and held at a gate where
// a test needs an action to run long): one action at a time with the last
// tapped mode and a waiting reload done afterwards, the nudge's arithmetic
// and its program, the step entries and the stop key, and completions that
// come after the operator has left.

#include "support/controller_rig.h"

#include "app/program_info.h"
#include "app/redlight.h"
#include "programs/program.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The station's window as the red light sees it, each call written down.
class FrontRecorder : public RedLightFront {
public:
    QStringList calls;
    void take_front() override { calls << QStringLiteral("take_front"); }
    void pin_on_top(bool on) override { calls << (on ? QStringLiteral("pin") : QStringLiteral("unpin")); }
};

} // namespace

class RedLightTest : public ControllerTest {
protected:
    FrontRecorder front;
    std::unique_ptr<RedLight> rl;
    QStringList shown;   // the controller's signals, one text each
    qsizetype calls_seen = 0;

    void TearDown() override
    {
        if (windows) windows->open_gate();
        if (rl) wait_for([&] { return !rl->busy(); });
        rl.reset();
        ControllerTest::TearDown();
    }

    // The context and cycle, and the red light on them as the station wires it.
    void open_red_light()
    {
        open();
        rl = std::make_unique<RedLight>(*ctx, *cycle, front);
        cycle->set_nudge_source([this] { return rl->nudge_now(); });
        QObject::connect(rl.get(), &RedLight::opened, [this] { shown << QStringLiteral("opened"); });
        QObject::connect(rl.get(), &RedLight::open_failed,
                         [this](const QString& m) { shown << QStringLiteral("failed: ") + m; });
        QObject::connect(rl.get(), &RedLight::redraw, [this](const QString& n) {
            shown << (n.isEmpty() ? QStringLiteral("redraw") : QStringLiteral("redraw: ") + n);
        });
        QObject::connect(rl.get(), &RedLight::cancelled, [this] { shown << QStringLiteral("cancelled"); });
    }

    // RED LIGHT until the job is loaded and the start has begun.
    void open_and_load()
    {
        ASSERT_TRUE(rl->open());
        ASSERT_TRUE(wait_for([&] { return rl->active(); })) << log().toStdString();
    }

    QStringList new_calls()
    {
        const QStringList all = windows->calls();
        const QStringList fresh = all.mid(calls_seen);
        calls_seen = all.size();
        return fresh;
    }

    QString job() const { return path("jobs/" + *cycle->serial() + ".lbrn2"); }
    qsizetype loads() const { return standin->commands().count("FORCELOAD:" + job()); }
    bool idle() const { return !rl->busy() && rl->job_current(); }
};

TEST_F(RedLightTest, OneActionRunsAtATimeTheLastTappedModeWinsAndAWaitingReloadGoesFirst)
{
    ASSERT_TRUE(standin->start(1.0));
    open_red_light();
    windows->close_gate();
    open_and_load();
    EXPECT_EQ(shown, QStringList{"opened"});
    EXPECT_EQ(front.calls, QStringList{"pin"});
    EXPECT_EQ(standin->commands(), (QStringList{"PING", "FORCELOAD:" + job()}));
    EXPECT_EQ(ctx->db().get(*cycle->serial())->status, "RESERVED");
    EXPECT_TRUE(log().contains("Red light: job " + *cycle->serial() + " loaded"));

    // The start in bounds is held at the gate; HULL then CONTOUR meanwhile.
    ASSERT_TRUE(wait_for([&] { return windows->waiting() == 1; }));
    EXPECT_TRUE(rl->busy());
    EXPECT_EQ(rl->framing(), std::nullopt);
    rl->frame("hull");
    rl->frame("contour");
    EXPECT_EQ(rl->next_mode(), QString("contour"));
    EXPECT_EQ(new_calls(), QStringList{"press alt+r"});
    windows->open_gate();
    ASSERT_TRUE(wait_for([&] { return rl->framing() == QString("contour") && !rl->busy(); }));
    // One switch, straight to contour; the screen drawn once, at the end.
    EXPECT_EQ(new_calls(), (QStringList{"click Bounds", "click Contour"}));
    EXPECT_EQ(shown, (QStringList{"opened", "redraw"}));
    EXPECT_EQ(front.calls, (QStringList{"pin", "take_front", "take_front"}));

    // A move while a switch runs: its reload waits without a further delay
    // and goes before the mode tapped after it.
    windows->close_gate();
    rl->frame("hull");
    ASSERT_TRUE(wait_for([&] { return windows->waiting() == 1; }));
    rl->move(RedLight::Direction::Up);
    EXPECT_TRUE(rl->reload_pending());
    EXPECT_FALSE(rl->job_current());
    ASSERT_TRUE(wait_for([&] { return rl->reload_waiting(); }));
    rl->frame("bounds");
    EXPECT_EQ(loads(), 1);
    windows->open_gate();
    ASSERT_TRUE(wait_for([&] { return rl->framing() == QString("bounds") && idle(); }));
    // The reload stops the red light (no framing window here: the stop
    // key), loads the job again and restarts it in hull; then bounds.
    EXPECT_EQ(new_calls(), (QStringList{"click Hull", "stop_framing", "press escape", "press alt+r", "click Bounds"}));
    EXPECT_EQ(loads(), 2);
    EXPECT_EQ(rl->nudge_now().dy, 1.0);

    // Taps while a reload runs: one more reload right after it, with the
    // newest nudge.
    windows->close_gate();
    rl->move(RedLight::Direction::Right);
    ASSERT_TRUE(wait_for([&] { return windows->waiting() == 1; }));   // the reload's stop
    rl->move(RedLight::Direction::Right);
    rl->move(RedLight::Direction::Right);
    ASSERT_TRUE(wait_for([&] { return rl->reload_waiting(); }));
    windows->open_gate();
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    EXPECT_EQ(loads(), 4);
    EXPECT_EQ(rl->nudge_now().dx, 3.0);
    EXPECT_EQ(rl->framing(), QString("bounds"));
    EXPECT_EQ(shown.count("redraw: Updating…"), 4);
    EXPECT_EQ(shown.last(), "redraw");
}

TEST_F(RedLightTest, TheNudgeRoundsHoldsItsRangeAndBelongsToItsProgram)
{
    tree["simulate"] = true;
    open_red_light();
    open_and_load();
    ASSERT_TRUE(wait_for([&] { return rl->framing() == QString("bounds") && idle(); }));
    EXPECT_TRUE(log().contains("(simulate) would turn the red light on (bounds)"));

    struct Case {
        const char* name;
        std::function<void()> taps;
        double dx, dy, scale;
        QString line;
    };
    auto times = [](int n, const std::function<void()>& f) {
        for (int i = 0; i < n; ++i) f();
    };
    using D = RedLight::Direction;
    const Case cases[] = {
        {"three taps up at 1 mm", [&] { times(3, [&] { rl->move(D::Up); }); }, 0, 3, 1,
         "X +0.0 mm   ·   Y +3.0 mm   ·   Size 100% (5.00 mm)"},
        {"three taps right at 0.1 mm",
         [&] {
             rl->pick_step("0.1");
             times(3, [&] { rl->move(D::Right); });
         },
         0.3, 0, 1, "X +0.3 mm   ·   Y +0.0 mm   ·   Size 100% (5.00 mm)"},
        {"left and down at 10 mm",
         [&] {
             rl->pick_step("10");
             rl->move(D::Left);
             rl->move(D::Down);
         },
         -10, -10, 1, "X -10.0 mm   ·   Y -10.0 mm   ·   Size 100% (5.00 mm)"},
        {"the custom step", [&] { rl->pick_step("Custom"); rl->move(D::Right); }, 2.5, 0, 1,
         "X +2.5 mm   ·   Y +0.0 mm   ·   Size 100% (5.00 mm)"},
        {"ten taps bigger at 1 %", [&] { times(10, [&] { rl->adjust(0, 0, rl->size_step() / 100); }); }, 0, 0, 1.1,
         "X +0.0 mm   ·   Y +0.0 mm   ·   Size 110% (5.50 mm)"},
        {"smaller stops at 20 %", [&] { times(90, [&] { rl->adjust(0, 0, -0.01); }); }, 0, 0, 0.2,
         "X +0.0 mm   ·   Y +0.0 mm   ·   Size 20% (1.00 mm)"},
        {"bigger stops at 300 %", [&] { times(25, [&] { rl->adjust(0, 0, 0.1); }); }, 0, 0, 3.0,
         "X +0.0 mm   ·   Y +0.0 mm   ·   Size 300% (15.00 mm)"},
        {"one tap bigger at 0.5 %",
         [&] {
             ASSERT_TRUE(rl->save_size_step("0.5"));
             rl->adjust(0, 0, rl->size_step() / 100);
         },
         0, 0, 1.005, "X +0.0 mm   ·   Y +0.0 mm   ·   Size 100.5% (5.02 mm)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rl->reset_nudge();
        rl->pick_step("1");
        ctx->settings().save("redlight", json{{"size_step", 1}});
        c.taps();
        const Nudge n = rl->nudge_now();
        EXPECT_EQ(n.dx, c.dx);
        EXPECT_EQ(n.dy, c.dy);
        EXPECT_EQ(n.scale, c.scale);
        EXPECT_EQ(rl->position_text(), c.line);
        // The next job of the program carries it.
        const Nudge in_job = cycle->job_context().nudge;
        EXPECT_EQ(std::tie(in_job.dx, in_job.dy, in_job.scale), std::tie(n.dx, n.dy, n.scale));
        ASSERT_TRUE(wait_for([&] { return idle(); }));
    }
    EXPECT_TRUE(rl->nudge_now().moved());

    // A text code tells its height; a saved program no size in mm, and a
    // change of program leaves the nudge behind.
    ctx->settings().put("qr.type", "text");
    EXPECT_TRUE(rl->position_text().endsWith("Size 100.5% (5.02 mm tall)")) << rl->position_text().toStdString();
    QDir(home.path()).mkpath("programs");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TEST_DATA_DIR "/programs/Bracket.lbrn2"), path("programs/Plate.lbrn2")));
    ctx->session().set_program(Program(path("programs/Plate.lbrn2")));
    EXPECT_EQ(rl->position_text(), "X +0.0 mm   ·   Y +0.0 mm   ·   Size 100%");
    EXPECT_FALSE(cycle->job_context().nudge.moved());
    EXPECT_EQ(cycle->job_context().nudge.program, program_label(*ctx));
}

TEST_F(RedLightTest, StepEntriesAndTheStopKeyKeepOnlyWhatTheyCanUse)
{
    tree["simulate"] = true;
    open_red_light();
    struct Case {
        const char* setting;
        QString typed;
        bool taken;
        json stored;   // in config.json afterwards (null: not there)
    };
    const Case cases[] = {
        {"size_step", "2,5 %", true, 2.5},
        {"size_step", "0", false, 2.5},
        {"size_step", "150", false, 2.5},
        {"size_step", "abc", false, 2.5},
        {"size_step", " 100 ", true, 100},
        {"custom_step", "0,25", true, 0.25},
        {"custom_step", "250", false, 0.25},
        {"custom_step", "-1", false, 0.25},
        {"custom_step", "200", true, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + c.typed.toStdString());
        const bool size = std::string(c.setting) == "size_step";
        EXPECT_EQ(size ? rl->save_size_step(c.typed) : rl->save_custom_step(c.typed), c.taken);
        EXPECT_EQ(read_json_file(path("config.json"))["redlight"][c.setting], c.stored);
        EXPECT_EQ(size ? rl->size_step() : rl->custom_step(), c.stored.get<double>());
    }
    EXPECT_TRUE(log().contains("Red light size step: 2.5 %\n"));

    struct Key {
        QString typed;
        std::optional<QString> message;
        QString stored;   // redlight.stop afterwards
        QString stop;     // the key that stops the red light then
    };
    const Key keys[] = {
        {"  Alt+Shift+R ", std::nullopt, "alt+shift+r", "alt+shift+r"},
        {"win+x", "unknown modifier 'win' (use ctrl, shift, alt, cmd)", "alt+shift+r", "alt+shift+r"},
        {"alt+f13", "unknown key 'f13'", "alt+shift+r", "alt+shift+r"},
        {"click:Stop-it", "button name 'stop-it' must be letters, numbers and spaces", "alt+shift+r", "alt+shift+r"},
        {"", std::nullopt, "", "alt+r"},   // blank: the frame key stops it too
        {"Escape, click:Stop", std::nullopt, "escape, click:stop", "escape, click:stop"},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.typed.toStdString());
        EXPECT_EQ(rl->save_stop_key(k.typed), k.message);
        EXPECT_EQ(read_json_file(path("config.json"))["redlight"]["stop"], k.stored.toStdString());
        EXPECT_EQ(framing_keys(ctx->settings().tree()).stop, k.stop);
    }
    EXPECT_TRUE(log().contains("Red light stop hotkey set to 'alt+shift+r'"));
}

TEST_F(RedLightTest, CompletionsAfterTheOperatorLeftDrawNothingAndLeavingPutsThingsBack)
{
    ASSERT_TRUE(standin->start(1.0));
    open_red_light();

    // A load walked away from opens nothing.
    ASSERT_TRUE(rl->open());
    rl->leave();
    ASSERT_TRUE(wait_for([&] { return log().contains("loaded after the operator left"); }));
    EXPECT_FALSE(rl->active());
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(front.calls.isEmpty());

    // CANCEL while the start is held: the part is cancelled at once, and
    // the start that ends later only logs.
    windows->close_gate();
    open_and_load();
    ASSERT_TRUE(wait_for([&] { return windows->waiting() == 1; }));
    rl->cancel();
    EXPECT_EQ(shown, (QStringList{"opened", "cancelled"}));
    EXPECT_FALSE(rl->active());
    EXPECT_EQ(front.calls, (QStringList{"pin", "unpin"}));
    windows->open_gate();
    ASSERT_TRUE(wait_for([&] { return !rl->busy(); }));
    ASSERT_TRUE(wait_for([&] { return windows->calls().contains("keep_hidden 2"); }));
    EXPECT_EQ(shown, (QStringList{"opened", "cancelled"}));
    EXPECT_EQ(rl->framing(), std::nullopt);
    EXPECT_TRUE(log().contains("Red light: bounds"));

    // Leaving while it runs stops it on a worker with the stop key, and
    // keeps LightBurn hidden for 2 s; a pending reload goes with the screen.
    shown.clear();
    front.calls.clear();
    open_and_load();
    ASSERT_TRUE(wait_for([&] { return rl->framing() == QString("bounds") && !rl->busy(); }));
    rl->move(RedLight::Direction::Up);
    const qsizetype before = windows->calls().size();
    rl->leave();
    EXPECT_FALSE(rl->reload_pending());
    EXPECT_EQ(front.calls.last(), "unpin");
    // Two workers, in either order.
    ASSERT_TRUE(wait_for([&] {
        const QStringList c = windows->calls().mid(before);
        return c.contains("stop_framing") && c.contains("press escape") && c.contains("keep_hidden 2");
    }));
    wait_for([] { return false; }, RedLight::RELOAD_DELAY_MS + 300);
    EXPECT_EQ(loads(), 1);   // the move was not loaded after leaving
    EXPECT_TRUE(rl->nudge_now().moved());   // but stays for the program's next jobs
}

TEST_F(RedLightTest, LaseItAfterARefusedReloadLoadsTheMovedJobFirstAndStartsNothingWhenRefusedAgain)
{
    ASSERT_TRUE(standin->start(0.5));
    open_red_light();
    open_and_load();
    ASSERT_TRUE(wait_for([&] { return rl->framing() == QString("bounds") && idle(); }));
    const QString s = *cycle->serial();

    // LightBurn turns every file away from now on; the move's reload fails
    // twice and says so.
    standin->end_all();
    ASSERT_TRUE(standin->start(0.5, true));
    standin->clear_log();
    rl->move(RedLight::Direction::Left);
    ASSERT_TRUE(wait_for([&] { return !rl->busy() && !rl->reload_pending() && shown.last() != "redraw: Updating…"; }));
    EXPECT_EQ(shown.last(), "redraw: Couldn't update LightBurn: LightBurn refused the file: ERROR: file refused");
    EXPECT_EQ(loads(), 2);
    // LightBurn may still hold the job where it was before the move.
    EXPECT_FALSE(rl->job_current());

    // LASE IT as the station does it: the moved job is loaded first, and
    // with that load refused too no START goes out; the part stays RESERVED.
    standin->clear_log();
    events.clear();
    const std::optional<QString> mode = rl->take_mode();
    rl->leave();
    cycle->lase(rl->job_current(), mode);
    ASSERT_TRUE(wait_for([&] { return !cycle->lasing(); }));
    EXPECT_EQ(standin->commands(), (QStringList{"PING", "FORCELOAD:" + job()}));
    EXPECT_EQ(events, (QStringList{s + " Sending", "failed: LightBurn refused the file: ERROR: file refused"}));
    EXPECT_EQ(part(s).status, "RESERVED");

    // Even told the job is loaded, the sender loads what LightBurn does not
    // hold as written before it starts anything.
    standin->clear_log();
    events.clear();
    cycle->lase(true);
    ASSERT_TRUE(wait_for([&] { return !cycle->lasing(); }));
    EXPECT_EQ(standin->commands(), (QStringList{"PING", "FORCELOAD:" + job()}));
    EXPECT_TRUE(events.last().startsWith("failed: LightBurn refused the file")) << events.join(" | ").toStdString();
    EXPECT_TRUE(log().contains("LightBurn does not hold the job of " + s + " as written; loading it again"));
}

TEST_F(RedLightTest, TheRedLightWritesAndLoadsNothingWhileAnotherPartsJobHoldsTheLaser)
{
    ASSERT_TRUE(standin->start(2.0));
    open_red_light();
    standin->clear_log();

    // Part A's job runs (the operator pressed LASER DONE early and went on).
    ASSERT_TRUE(cycle->reserve());
    const QString a = *cycle->serial();
    const QString job_a = job();
    cycle->lase();
    ASSERT_TRUE(wait_for([&] { return events.contains(a + " Lasing"); }));

    // RED LIGHT for the next part: its job is neither written nor loaded
    // until A's START is answered.
    ASSERT_TRUE(rl->open());
    wait_for([] { return false; }, 800);
    EXPECT_FALSE(QFileInfo::exists(job())) << "written while " << a.toStdString() << " held the laser";
    EXPECT_TRUE(cycle->lasing());
    ASSERT_TRUE(wait_for([&] { return rl->active(); }));
    EXPECT_EQ(part(a).status, "LASED");
    EXPECT_EQ(standin->commands(), (QStringList{"PING", "FORCELOAD:" + job_a, "START", "PING", "FORCELOAD:" + job()}));
    EXPECT_NE(job(), job_a);
}
