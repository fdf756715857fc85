#pragma once
// The red light without its screens: LightBurn's framing on the real job of
// the part in hand, so the operator can line the part up, move and scale the
// job live, and then lase it or cancel the part.
//
// Opening reserves the next serial, writes its job with the nudge and loads
// it into LightBurn on a worker; once loaded the red light is active (the
// window stays pinned on top) and turns on in bounds mode.
//
// Its LightBurn actions run on workers and come back one at a time: a start,
// a mode switch or a reload of the job runs alone (busy()); a mode tapped
// meanwhile waits in next_mode() (the last tap wins) and a reload asked for
// meanwhile waits in reload_waiting(); the waiting reload goes first when
// the running action ends. Stops take no part in that queue and may run
// beside an action. Every action puts the station back in front when it
// ends. Completions redraw the screen (redraw()) only while the red light
// is active and belongs to the same opening; after the operator has left
// they only log.
//
// The nudge (offset and scale of the current program's jobs) is kept here
// for the station's life; the part cycle writes every job with nudge_now().

#include "app/nudge_record.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class LightBurn;
class PartCycle;
class QTimer;
class StationContext;
struct FramingKeys;

// The station's window as the red light needs it.
class RedLightFront {
public:
    virtual ~RedLightFront() = default;
    virtual void take_front() = 0;
    virtual void pin_on_top(bool on) = 0;
};

class RedLight : public QObject {
    Q_OBJECT
public:
    // The modes, in the order of their buttons (and of LightBurn's next-mode key).
    static const QStringList FRAME_MODES;
    // Millimetres per tap of the move pad, or the custom step.
    static const QStringList MOVE_STEPS;
    static constexpr int RELOAD_DELAY_MS = 400;

    enum class Direction { Up, Down, Left, Right };

    RedLight(StationContext& ctx, PartCycle& cycle, RedLightFront& front, QObject* parent = nullptr);
    ~RedLight() override;

    // ------------------------------------------------------------ state
    // The red-light screen is active (the window stays pinned on top).
    bool active() const { return active_; }
    // The job is being loaded for a red light that is not active yet.
    bool loading() const { return loading_; }
    // The mode the red light runs in, as far as the station knows.
    const std::optional<QString>& framing() const { return framing_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& next_mode() const { return next_; }
    bool reload_waiting() const { return reload_again_; }
    // A reload is due after the last tap's delay.
    bool reload_pending() const;
    // LightBurn holds the job as the nudge is now: no reload is due,
    // waiting or running, and the last one did not fail.
    bool job_current() const { return !reload_pending() && !reload_again_ && !reloading_ && !reload_failed_; }

    // ------------------------------------------------------------ opening and leaving
    // RED LIGHT: reserves the next serial and loads its job on a worker.
    // False when no serial could be had (the cycle said why). Then opened()
    // or open_failed() follows, unless the operator left meanwhile.
    bool open();
    // Puts everything back to normal: unpinned, the red light stopped on a
    // worker when it ran, LightBurn kept hidden for 2 s. Nothing when inactive.
    void leave();
    // The running mode, handed over once (LASE IT stops the framing itself).
    std::optional<QString> take_mode();

    // ------------------------------------------------------------ the screen's actions
    // A mode button; the loading step calls it with bounds.
    void frame(const QString& mode);
    // STOP RED LIGHT: nothing when it is off.
    void stop_frame();
    // CANCEL: stops the red light first when it runs, then leaves and asks
    // for the part to be cancelled (cancelled()). A failed stop stays.
    void cancel();
    // The stop key typed by the operator: trimmed, lower-cased, checked as
    // a key sequence and saved to redlight.stop. The parser's message when
    // it is not a key sequence (nothing saved then).
    std::optional<QString> save_stop_key(const QString& typed);

    // ------------------------------------------------------------ the nudge
    // The nudge of the current program (reset when the program changed).
    Nudge nudge_now();
    void move(Direction d);
    // Adds to the nudge, redraws with "Updating…" and reloads the job 400 ms
    // after the last change.
    void adjust(double dx = 0.0, double dy = 0.0, double scale = 0.0);
    // RESET POSITION.
    void reset_nudge();
    // Writes and loads the job again, restarting the red light in its mode.
    void reload_job();
    const QString& move_step() const { return move_step_; }
    void pick_step(const QString& value);
    double size_step() const;
    double custom_step() const;
    // The position line: "X +1.0 mm   ·   Y -0.5 mm   ·   Size 110%", for
    // Quick Serialize with the code's size: " (5.50 mm)", " (5.50 mm tall)".
    QString position_text();
    // The size and custom step entries: false (nothing saved) for text that
    // is not a number in range; "2,5 %" counts as 2.5.
    bool save_size_step(const QString& text);
    bool save_custom_step(const QString& text);

signals:
    // The job is loaded and the red light active: draw its screen.
    void opened();
    // Loading failed: the message for the banner; the serial stays reserved.
    void open_failed(const QString& message);
    // Draw the red-light screen again, with a note (may be empty).
    void redraw(const QString& note);
    // CANCEL has stopped the red light: cancel the part.
    void cancelled();

private:
    using Work = std::function<void(LightBurn&, const FramingKeys&)>;
    // Runs work on a worker (in simulation only logs "(simulate) would
    // {what}"), then takes the front and calls done, or redraws with
    // "Couldn't {what} in LightBurn: {e}"; then always.
    void lightburn_then(const QString& what, Work work, std::function<void()> done, std::function<void()> always);
    // Stops the red light on a worker, then done; a failure redraws with its note.
    void stop_then(std::function<void()> done);
    // An action has ended: start what was tapped meanwhile.
    void lightburn_idle();
    void loaded(int opening, const QString& serial);
    void show(const QString& note = {});
    // This opening is still the active one.
    bool current(int opening) const { return active_ && opening == opening_; }

    StationContext& ctx_;
    PartCycle& cycle_;
    RedLightFront& front_;
    NudgeRecord nudge_;
    bool active_ = false;
    bool loading_ = false;
    int opening_ = 0;   // counts openings: completions of an earlier one only log
    std::optional<QString> framing_;
    bool busy_ = false;
    std::optional<QString> next_;
    bool reload_again_ = false;
    bool reloading_ = false;
    bool reload_failed_ = false;
    QTimer* reload_timer_ = nullptr;
    // Cleared when the screen is left: a reload still on its worker stops
    // before loading or restarting the red light.
    std::shared_ptr<std::atomic<bool>> still_open_;
    QString move_step_ = QStringLiteral("1");
};
