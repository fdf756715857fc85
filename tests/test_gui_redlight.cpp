// The red light on the real window against the stand-in LightBurn over real
// UDP, LightBurn's keys and clicks recorded (held at a gate where an action
// must run long): RED LIGHT loads the serial's job and traces it, modes
// tapped while an action runs, a move reloads the job (the written job
// decoded at the moved place), LASE IT runs the loaded job (and after a
// reload LightBurn refused, loads the moved job or starts nothing), CANCEL, a start
// that fails, the stop-key screen, leaving, and the same screen simulated.

#include "support/cycle_fixture.h"
#include "support/decode.h"

#include "app/redlight.h"
#include "check/lbrn_render.h"

using testing_support::decode;

namespace {

const QString RED_LIGHT = QStringLiteral("🔴   RED LIGHT  (check alignment first)");
const QString NEW_PART = QStringLiteral("▶   NEW PART(S)");

} // namespace

class RedLightGui : public CycleTest {
protected:
    void TearDown() override
    {
        if (windows) windows->open_gate();
        if (st) wait_for([&] { return !st->redlight().busy(); }, 10000);
        CycleTest::TearDown();
    }

    // The station on a stand-in that the test started, Anna signed in and
    // LightBurn's start-up over.
    void start_on_standin()
    {
        cfg["lightburn"]["exe_path"] = standin->exe().toStdString();
        ASSERT_TRUE(standin->start(1.0));
        start_station();
        sign_in_operator();
        ASSERT_TRUE(wait_for([&] { return st->supervisor().online() == true; }, 20000));
        // The start-up's last read of LightBurn's window (its device title,
        // on a worker) is done before the calls are looked at.
        ASSERT_TRUE(wait_for([&] { return windows->calls().contains("main_title"); }, 20000));
        new_window_calls();
        standin->clear_log();
    }

    QString state() const { return text_of("redlight_state"); }
    QString settings_stop() const { return ctx().settings().redlight().stop_setting; }
    QString job(const QString& serial) const { return path("jobs/" + serial + ".lbrn2"); }
    RedLight& rl() const { return st->redlight(); }
    bool settled() const { return rl().active() && !rl().busy() && rl().job_current(); }

    QColor fill_of(const QString& button) const
    {
        auto* b = qobject_cast<FlatButton*>(gui::button(stage(), button));
        return b ? b->button_style().fill : QColor();
    }

    // The job file, drawn as the laser would mark it, holds serial's code
    // centred at (x, y) mm.
    void expect_code_at(const QString& file, const QString& serial, double x, double y)
    {
        const QString text = QString::fromUtf8(testing_support::read_file(file));
        lbrn_render::Options o;
        o.px_per_mm = 20;
        o.area_mm = QRectF(x - 10, y - 10, 20, 20);
        const lbrn_render::Rendered r = lbrn_render::render(text, o);
        const auto read = decode(r.image);
        ASSERT_TRUE(read.ok) << "no code within 10 mm of (" << x << ", " << y << ") in " << file.toStdString();
        EXPECT_EQ(read.text, serial);
        const QPointF want = r.to_px({x, y});
        EXPECT_NEAR(read.box.center().x(), want.x(), 0.25 * o.px_per_mm);
        EXPECT_NEAR(read.box.center().y(), want.y(), 0.25 * o.px_per_mm);
    }
};

TEST_F(RedLightGui, RedLightLoadsTheSerialsJobTracesItMovesItLiveAndLasesItUnchanged)
{
    start_on_standin();
    const auto [cx, cy] = ctx().settings().bed_center();

    // RED LIGHT: the loading screen, then the job loaded and the start in
    // bounds held at the gate while HULL and CONTOUR are tapped.
    windows->close_gate();
    ASSERT_TRUE(gui::click(st.get(), RED_LIGHT));   // no events yet: the load can't have ended
    EXPECT_TRUE(shows("LOADING THE JOB INTO LIGHTBURN…"));
    ASSERT_TRUE(st->cycle().serial().has_value());
    const QString s = *st->cycle().serial();
    ASSERT_TRUE(wait_for([&] { return windows->waiting() == 1; }, 15000)) << log().toStdString();
    EXPECT_EQ(standin->commands(), (QStringList{"PING", "FORCELOAD:" + job(s)}));
    EXPECT_EQ(part(s).status, "RESERVED");
    EXPECT_TRUE(st->pinned_on_top());
    EXPECT_EQ(text_of("serial"), s);
    EXPECT_EQ(state(), "RED LIGHT OFF");
    EXPECT_FALSE(stage_buttons().contains("STOP RED LIGHT"));
    expect_code_at(job(s), s, cx, cy);
    ASSERT_TRUE(click("HULL"));
    ASSERT_TRUE(click("CONTOUR"));
    windows->open_gate();
    ASSERT_TRUE(wait_for([&] { return state() == "RED LIGHT ON  ·  CONTOUR" && !rl().busy(); }));
    EXPECT_EQ(new_window_calls(), (QStringList{"press alt+r", "click Bounds", "click Contour"}));
    EXPECT_EQ(fill_of("CONTOUR"), pal::RED);
    EXPECT_EQ(fill_of("BOUNDS"), pal::PANEL_2);
    EXPECT_TRUE(stage_buttons().contains("STOP RED LIGHT"));

    // Three quick taps: the screen follows at once, the job is written and
    // loaded once, and the red light restarted in contour.
    ASSERT_TRUE(click("▶"));
    ASSERT_TRUE(click("▶"));
    ASSERT_TRUE(click("▲"));
    EXPECT_EQ(text_of("redlight_note"), "Updating…");
    EXPECT_EQ(text_of("position"), "X +2.0 mm   ·   Y +1.0 mm   ·   Size 100% (5.00 mm)");
    EXPECT_TRUE(stage_buttons().contains("RESET POSITION"));
    ASSERT_TRUE(wait_for([&] { return settled(); }));
    EXPECT_EQ(standin->commands().count("FORCELOAD:" + job(s)), 2);
    EXPECT_EQ(new_window_calls(), (QStringList{"stop_framing", "press escape", "press alt+r"}));
    EXPECT_EQ(state(), "RED LIGHT ON  ·  CONTOUR");
    EXPECT_EQ(text_of("redlight_note"), "");
    expect_code_at(job(s), s, cx + 2, cy + 1);

    // LASE IT: the red light stopped with the stop key, then START for the
    // job LightBurn holds, nothing loaded again.
    standin->clear_log();
    ASSERT_TRUE(click("LASE IT"));
    EXPECT_FALSE(rl().active());
    ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; }, 15000)) << title().toStdString();
    EXPECT_EQ(standin->commands(), (QStringList{"PING", "START"}));
    const QStringList calls = new_window_calls();
    EXPECT_TRUE(calls.contains("stop_framing") && calls.contains("press escape")) << calls.join(", ").toStdString();
    EXPECT_TRUE(calls.contains("keep_hidden 2")) << calls.join(", ").toStdString();
    EXPECT_EQ(part(s).status, "LASED");
    EXPECT_TRUE(wait_for([&] { return !st->pinned_on_top(); }));

    // The next part of the same program is lased where the job was moved to.
    st->show_home();
    gui::settle();
    ASSERT_TRUE(click(NEW_PART));
    const QString next = *st->cycle().serial();
    ASSERT_TRUE(click("YES — LASE IT"));
    ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; }, 15000)) << title().toStdString();
    expect_code_at(job(next), next, cx + 2, cy + 1);
}

TEST_F(RedLightGui, AMoveNotYetInLightBurnIsLoadedBeforeLaseIt)
{
    start_on_standin();
    ASSERT_TRUE(click(RED_LIGHT));
    ASSERT_TRUE(wait_for([&] { return state() == "RED LIGHT ON  ·  BOUNDS" && settled(); }, 15000));
    const QString s = *st->cycle().serial();
    const auto [cx, cy] = ctx().settings().bed_center();
    standin->clear_log();
    // LASE IT within the reload's delay: marking the job LightBurn holds
    // would put the part where it was before the move.
    ASSERT_TRUE(click("◀"));
    ASSERT_TRUE(click("LASE IT"));
    ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; }, 15000)) << title().toStdString();
    EXPECT_EQ(standin->commands(), (QStringList{"PING", "FORCELOAD:" + job(s), "START"}));
    expect_code_at(job(s), s, cx - 1, cy);
    EXPECT_TRUE(log().contains("Red light: the job moved since it was loaded; loading it again to lase"));
}

TEST_F(RedLightGui, LaseItAfterARefusedReloadShowsTheRefusalAndStartsNothing)
{
    start_on_standin();
    ASSERT_TRUE(click(RED_LIGHT));
    ASSERT_TRUE(wait_for([&] { return state() == "RED LIGHT ON  ·  BOUNDS" && settled(); }, 15000));
    const QString s = *st->cycle().serial();
    st->supervisor().heartbeat_timer()->stop();   // only the red light's and the lase's commands

    // From now on LightBurn turns every file away: the move is not loaded.
    standin->end_all();
    ASSERT_TRUE(standin->start(1.0, true));
    standin->clear_log();
    ASSERT_TRUE(click("◀"));
    const QString refused = QStringLiteral("LightBurn refused the file: ERROR: file refused");
    ASSERT_TRUE(wait_for([&] { return text_of("redlight_note") == "Couldn't update LightBurn: " + refused; }, 15000))
        << text_of("redlight_note").toStdString();

    // LASE IT loads the moved job first; refused again, the banner says why
    // and no START goes out: the part is not marked where it was.
    standin->clear_log();
    ASSERT_TRUE(click("LASE IT"));
    ASSERT_TRUE(wait_for([&] { return !text_of("banner_message").isEmpty() && !st->cycle().lasing(); }, 15000));
    EXPECT_EQ(text_of("banner_message"), refused);
    EXPECT_TRUE(stage_buttons().contains("TRY AGAIN")) << stage_buttons().join(", ").toStdString();
    EXPECT_EQ(standin->commands(), (QStringList{"PING", "FORCELOAD:" + job(s)}));
    EXPECT_EQ(part(s).status, "RESERVED");
    EXPECT_FALSE(part(s).lased_at.has_value());
}

TEST_F(RedLightGui, AFailingStartSaysWhyTheStopKeyIsCheckedAndLeavingPutsThingsBack)
{
    start_on_standin();
    windows->set_press_error("LightBurn's window was not found");
    ASSERT_TRUE(click(RED_LIGHT));
    ASSERT_TRUE(wait_for([&] { return !text_of("redlight_note").isEmpty() && !rl().busy(); }, 15000));
    EXPECT_EQ(text_of("redlight_note"),
              "Couldn't turn the red light on (bounds) in LightBurn: LightBurn's window was not found");
    EXPECT_EQ(state(), "RED LIGHT OFF");

    // The stop key: a bad one is refused with the parser's words.
    ASSERT_TRUE(click("stop key: escape  ·  change"));
    EXPECT_TRUE(shows("Key that stops the red light"));
    QLineEdit* entry = gui::entry(stage(), "escape");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), "escape");
    entry->clear();
    type_and("win+x", "SAVE", entry);
    EXPECT_EQ(text_of("message"), "unknown modifier 'win' (use ctrl, shift, alt, cmd)");
    EXPECT_EQ(settings_stop(), "escape");
    entry->clear();
    type_and(" Alt+Shift+R", {}, entry);
    EXPECT_EQ(read_json_file(path("config.json"))["redlight"]["stop"], "alt+shift+r");
    EXPECT_TRUE(log().contains("Red light stop hotkey set to 'alt+shift+r'"));

    // Back on the red light, which now starts, and stops with that key.
    windows->set_press_error("");
    ASSERT_TRUE(click("BOUNDS"));
    ASSERT_TRUE(wait_for([&] { return state() == "RED LIGHT ON  ·  BOUNDS"; }));
    EXPECT_EQ(text_of("redlight_note"), "");
    new_window_calls();
    ASSERT_TRUE(click("STOP RED LIGHT"));
    ASSERT_TRUE(wait_for([&] { return state() == "RED LIGHT OFF"; }));
    EXPECT_EQ(new_window_calls(), (QStringList{"stop_framing", "press alt+shift+r"}));
    EXPECT_TRUE(log().contains("Red light off (bounds)"));

    // A long key sequence is cut in the middle; the row keeps its width.
    QString longest = "alt+r";
    for (int i = 0; i < 30; ++i) longest += ", tab";
    ASSERT_TRUE(click("stop key: alt+shift+r  ·  change"));
    entry = gui::entry(stage(), "escape");
    entry->clear();
    type_and(longest, {}, entry);
    auto* key = stage()->findChild<QAbstractButton*>("stop_key");
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->text().startsWith("stop key: alt+r, tab") && key->text().endsWith("tab  ·  change"));
    EXPECT_TRUE(key->text().contains("…"));
    EXPECT_LE(key->width(), 470);

    // Leaving for setup while it runs: stopped on a worker, LightBurn kept
    // hidden, the window no longer pinned.
    ASSERT_TRUE(click("BOUNDS"));
    ASSERT_TRUE(wait_for([&] { return state() == "RED LIGHT ON  ·  BOUNDS" && !rl().busy(); }));
    EXPECT_TRUE(st->pinned_on_top());
    new_window_calls();
    ASSERT_TRUE(click("Setup"));
    EXPECT_FALSE(rl().active());
    ASSERT_TRUE(wait_for([&] {
        const QStringList c = windows->calls().mid(windows_seen);
        return c.contains("stop_framing") && c.contains("keep_hidden 2");
    }));
    EXPECT_TRUE(wait_for([&] { return !st->pinned_on_top(); }));
}

TEST_F(RedLightGui, SimulatedTheScreenFollowsTheTapsAndCancelStopsThenCancelsThePart)
{
    cfg["simulate"] = true;
    start_station();
    sign_in_operator();
    ASSERT_TRUE(click(RED_LIGHT));
    ASSERT_TRUE(wait_for([&] { return state() == "RED LIGHT ON  ·  BOUNDS" && settled(); }));
    const QString s = *st->cycle().serial();
    ASSERT_TRUE(click("HULL"));
    ASSERT_TRUE(wait_for([&] { return state() == "RED LIGHT ON  ·  HULL"; }));
    ASSERT_TRUE(click("HULL"));   // the running mode: drawn again, nothing sent
    ASSERT_TRUE(click("+  BIGGER"));
    ASSERT_TRUE(wait_for([&] { return settled(); }));
    EXPECT_EQ(text_of("position"), "X +0.0 mm   ·   Y +0.0 mm   ·   Size 101% (5.05 mm)");
    ASSERT_TRUE(click("RESET POSITION"));
    ASSERT_TRUE(wait_for([&] { return settled(); }));
    EXPECT_FALSE(stage_buttons().contains("RESET POSITION"));

    ASSERT_TRUE(click("CANCEL"));
    ASSERT_TRUE(wait_for([&] { return shows("Load part(s) into the fixture"); }));
    EXPECT_EQ(part(s).status, "CANCELLED");
    EXPECT_FALSE(rl().active());
    EXPECT_FALSE(st->cycle().serial().has_value());
    const QString l = log();
    for (const char* line : {"(simulate) would turn the red light on (bounds)", "Red light: bounds",
                             "(simulate) would switch the red light to hull", "Red light: hull",
                             "Red light nudge: dx 0, dy 0, scale 1.01 (Quick Serialize (built-in))",
                             "(simulate) would stop the red light"})
        EXPECT_TRUE(l.contains(line)) << line;
    EXPECT_EQ(l.count("(simulate) would switch the red light"), 1);
    EXPECT_TRUE(windows->calls().isEmpty()) << windows->calls().join(", ").toStdString();
    EXPECT_TRUE(standin->commands().isEmpty());
}

TEST_F(RedLightGui, RedLightWithoutLightBurnShowsWhyAndKeepsTheSerialReserved)
{
    cfg["lightburn"]["exe_path"] = "";
    start_station();
    sign_in_operator();
    ASSERT_TRUE(click(RED_LIGHT));
    const QString s = *st->cycle().serial();
    ASSERT_TRUE(wait_for([&] { return !text_of("banner_message").isEmpty(); }, 20000));
    EXPECT_EQ(text_of("banner_message"), LightBurn::CANT_FIND);
    EXPECT_FALSE(rl().active());
    EXPECT_FALSE(st->pinned_on_top());
    EXPECT_EQ(part(s).status, "RESERVED");
    EXPECT_EQ(st->cycle().serial(), s);
}

TEST_F(RedLightGui, ANoteThatArrivesOnTheStopKeyScreenIsShownOnTheWayBack)
{
    start_on_standin();
    // The red light's start held in LightBurn while the stop key is looked at.
    windows->set_press_error("LightBurn's window was not found");
    windows->close_gate();
    ASSERT_TRUE(click(RED_LIGHT));
    ASSERT_TRUE(wait_for([&] { return windows->waiting() == 1; }, 15000)) << log().toStdString();
    const QString note = "Couldn't turn the red light on (bounds) in LightBurn: LightBurn's window was not found";
    struct Way {
        const char* name;
        std::function<void()> leave;
    };
    const Way ways[] = {
        {"BACK", [&] { ASSERT_TRUE(click("BACK")); }},
        {"SAVE",
         [&] {
             QLineEdit* entry = gui::entry(stage(), "escape");
             ASSERT_NE(entry, nullptr);
             entry->clear();
             type_and("escape", "SAVE", entry);
         }},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        ASSERT_TRUE(click("stop key: escape  ·  change"));
        ASSERT_TRUE(shows("Key that stops the red light"));
        ASSERT_EQ(windows->waiting(), 1);
        windows->open_gate();
        ASSERT_TRUE(wait_for([&] { return !rl().busy(); }, 15000));
        EXPECT_TRUE(shows("Key that stops the red light"));
        w.leave();
        EXPECT_EQ(text_of("redlight_note"), note);
        EXPECT_EQ(state(), "RED LIGHT OFF");
        // Held again for the next way out.
        windows->close_gate();
        ASSERT_TRUE(click("BOUNDS"));
        ASSERT_TRUE(wait_for([&] { return windows->waiting() == 1; }, 15000));
    }
    windows->open_gate();
}
