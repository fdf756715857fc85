/*
 * Runs the red light for one part: it loads the job into LightBurn, turns framing on, and reloads
 * the job when the operator nudges it. LightBurn calls run in the background through bg::run_bg,
 * and their callbacks compare an opening number so that a late result cannot disturb a newer
 * opening. Framing changes and reloads take turns through busy_; one that arrives meanwhile is
 * remembered, and lightburn_idle() starts it. leave() ends an opening and drops whatever was
 * waiting.
 */
#include "app/redlight.h"

#include "app/context.h"
#include "app/kit.h"
#include "app/part_cycle.h"
#include "app/program_info.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/run_bg.h"
#include "common/values.h"
#include "lightburn/job_sender.h"
#include "lightburn/lightburn.h"
#include "qr_job/job_file.h"

#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <charconv>
#include <cmath>

namespace {

// A number as config.json keeps it: whole numbers without a fraction.
// A step typed into an entry: commas count as full stops.
std::optional<double> typed_number(QString text)
{
    // "0,5" gives 0.5, while "1,000.5" becomes "1.000.5" and is refused. Infinity and NaN are
    // refused too, since they would spoil every position worked out from them.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// v with `places` decimals, a full stop whatever the locale.
QString fixed(double v, int places)
{
    // to_chars() does not end the text with a null, so the length is taken from the pointer it
    // returns.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, places);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

// One decimal with its sign: +1.0, -0.5.
QString signed_mm(double v)
{
    // Zero gets a plus sign as well, so it reads +0.0.
    const QString t = fixed(v, 1);
    return t.startsWith(QLatin1Char('-')) ? t : QLatin1Char('+') + t;
}

} // namespace

// The first entry is the mode the light starts with after loading, so the order matters.
const QStringList RedLight::FRAME_MODES = {QStringLiteral("bounds"), QStringLiteral("hull"),
                                           QStringLiteral("contour")};
const QStringList RedLight::MOVE_STEPS = {QStringLiteral("0.1"), QStringLiteral("1"), QStringLiteral("10"),
                                          QStringLiteral("Custom")};

RedLight::RedLight(StationContext& ctx, PartCycle& cycle, RedLightFront& front, QObject* parent)
    : QObject(parent), ctx_(ctx), cycle_(cycle), front_(front),
      still_open_(std::make_shared<std::atomic<bool>>(false))
{
    reload_timer_ = new QTimer(this);
    // Starting a single-shot timer that is already running restarts it, so a row of quick nudges
    // leads to one reload after the last of them.
    reload_timer_->setSingleShot(true);
    reload_timer_->setInterval(RELOAD_DELAY_MS);
    connect(reload_timer_, &QTimer::timeout, this, [this] { bg::guarded([this] { reload_job(); }); });
}

RedLight::~RedLight() = default;

bool RedLight::reload_pending() const
{
    // True only during the delay after a nudge; a reload already under way is not counted here.
    return reload_timer_->isActive();
}

// ---------------------------------------------------------------- opening and leaving

bool RedLight::open()
{
    // Ends an earlier opening first, so its light and its waiting actions do not carry over.
    leave();
    // Has to succeed before the serial is read, as the next line dereferences it unchecked.
    if (!cycle_.reserve()) return false;
    const QString serial = *cycle_.serial();
    const QString path = ctx_.paths().job(serial);
    // reserve() has re-read the program; the job takes it with the nudge now.
    const JobContext job = cycle_.job_context();
    const bool sim = ctx_.settings().simulate();
    const bool uncheck = ctx_.settings().uncheck_mark_selected();
    // Each opening gets its own number. If the operator leaves opening 3 and starts opening 4,
    // loading_ is true again, and only the number shows that a late result belongs to 3.
    const int opening = ++opening_;
    loading_ = true;
    framing_.reset();
    // The object may be destroyed while the load runs; the callbacks then find a null pointer and
    // do nothing.
    QPointer<RedLight> self(this);

    std::shared_ptr<JobSender> sender = ctx_.sender();

    // Captures copies of local values and no member, so the background work does not depend on
    // this object staying alive.
    auto load = [=] {
        const JobSender::Job sent{serial, path, job};
        // Simulation writes the job file but leaves LightBurn alone; the pause stands in for the
        // loading time.
        if (sim) {
            sender->write(sent);
            sleep_seconds(0.5);
            return;
        }
        JobSender::Load how;
        how.uncheck_selected = uncheck;
        sender->load(sent, how);
    };
    bg::run_bg(
        std::move(load),
        [self, opening, serial] {
            if (self) self->loaded(opening, serial);
        },
        [self, opening](std::exception_ptr e) {
            // A load the operator walked away from fails quietly (logged).
            if (!self || !self->loading_ || self->opening_ != opening) return;
            self->loading_ = false;
            emit self->open_failed(error_message(e));
        });
    return true;
}

void RedLight::loaded(int opening, const QString& serial)
{
    if (!loading_ || opening != opening_) {
        slog::info("Red light: job %s loaded after the operator left", serial);
        return;
    }
    loading_ = false;
    slog::info("Red light: job %s loaded", serial);
    // Set before frame(), which does nothing while the red light is inactive.
    active_ = true;
    framing_.reset();
    next_.reset();
    reload_again_ = false;
    reload_failed_ = false;
    // A new flag, not the old one set back to true: a reload from an earlier opening still holds
    // the old flag, reads false and stops.
    still_open_ = std::make_shared<std::atomic<bool>>(true);
    front_.pin_on_top(true);
    emit opened();
    // Comes after opened(), so whoever handles that signal can have the screen up before the
    // light's first redraw.
    frame(FRAME_MODES.front());
}

void RedLight::leave()
{
    // A job still loading finds the red light left and opens nothing.
    loading_ = false;
    // Makes a second call harmless, which open() and cancel() rely on.
    if (!active_) return;
    // Kept before framing_ is cleared, because it decides below whether a stop has to be sent.
    const std::optional<QString> mode = framing_;
    framing_.reset();
    active_ = false;
    *still_open_ = false;
    reload_timer_->stop();
    next_.reset();
    reload_again_ = false;
    front_.pin_on_top(false);

    const Settings& s = ctx_.settings();
    if (s.simulate()) return;
    std::shared_ptr<LightBurn> link = ctx_.link();
    // No stop is sent if the light was not on. The link is captured as a shared pointer, so it
    // outlives this object if need be.
    if (mode) {
        const QString key = framing_keys(s.tree()).stop;
        bg::run_bg([link, key] { link->stop_framing(key); });   // a failure is only logged
    }
    if (s.hide_window()) bg::run_bg([link] { link->keep_hidden(2.0); });
}

// Hands the running mode to the caller and forgets it here. A leave() that follows sees no light
// on and sends no stop, so stopping it becomes the caller's job.
std::optional<QString> RedLight::take_mode()
{
    std::optional<QString> m = framing_;
    framing_.reset();
    return m;
}

// ---------------------------------------------------------------- LightBurn's actions

void RedLight::lightburn_then(const QString& what, Work work, std::function<void()> done,
                              std::function<void()> always)
{
    // Runs one LightBurn action in the background. On success done runs and then always; on
    // failure the error is shown and only always runs. Settings are read here, before the work
    // starts, so the background part uses fixed copies.
    const bool sim = ctx_.settings().simulate();
    const FramingKeys keys = framing_keys(ctx_.settings().tree());
    std::shared_ptr<LightBurn> link = ctx_.link();
    const int opening = opening_;
    QPointer<RedLight> self(this);
    bg::run_bg(
        [=] {
            if (sim) {
                slog::info("(simulate) would %s", what);
                return;
            }
            work(*link, keys);
        },
        [self, done, always] {
            if (!self) return;
            self->front_.take_front();
            done();
            if (always) always();
        },
        [self, what, always, opening](std::exception_ptr e) {
            if (!self) return;
            self->front_.take_front();
            // A failure from an opening that has ended is not shown, but always still runs after
            // it, or busy_ would stay set and block the next action.
            if (self->current(opening))
                self->show(QStringLiteral("Couldn't %1 in LightBurn: %2").arg(what, error_message(e)));
            if (always) always();
        });
}

void RedLight::stop_then(std::function<void()> done)
{
    // Unlike lightburn_then() this neither sets nor waits for busy_, so a stop can go out while
    // another action is running. If it fails, done is not called and framing_ keeps its mode,
    // since the light may still be on.
    const bool sim = ctx_.settings().simulate();
    const QString key = framing_keys(ctx_.settings().tree()).stop;
    std::shared_ptr<LightBurn> link = ctx_.link();
    const int opening = opening_;
    QPointer<RedLight> self(this);
    bg::run_bg(
        [=] {
            if (sim) {
                slog::info("(simulate) would stop the red light");
                return;
            }
            link->stop_framing(key);
        },
        [self, done] {
            if (!self) return;
            self->front_.take_front();
            done();
        },
        [self, opening](std::exception_ptr e) {
            if (!self) return;
            self->front_.take_front();
            if (self->current(opening))
                self->show(QStringLiteral("Couldn't stop the red light: ") + error_message(e));
        });
}

void RedLight::lightburn_idle()
{
    // Called at the end of each framing change and reload. It frees the turn first, because the
    // frame() or reload_job() it starts would otherwise queue itself again.
    busy_ = false;
    if (!active_) {
        reload_again_ = false;
        next_.reset();
        return;
    }
    // A waiting reload goes before a waiting mode. next_ is kept, and the call at the end of that
    // reload picks it up.
    if (reload_again_) {
        reload_again_ = false;
        reload_job();
    } else if (next_) {
        const QString mode = *next_;
        next_.reset();
        frame(mode);
    }
}

void RedLight::show(const QString& note)
{
    if (active_) emit redraw(note);
}

// ---------------------------------------------------------------- the screen's actions

void RedLight::frame(const QString& mode)
{
    if (!active_ || !FRAME_MODES.contains(mode)) return;
    // One slot is enough: tapping hull and then contour during a reload leaves contour as the next
    // mode.
    if (busy_) {
        next_ = mode;   // a later tap replaces an earlier one
        return;
    }
    busy_ = true;
    // The mode is already on, so LightBurn is not bothered; the turn is given back and the screen
    // just redrawn.
    if (framing_ == mode) {
        busy_ = false;
        show();
        return;
    }
    QString what;
    Work work;
    // A light that is on is switched, and one that is off is started; these are different calls on
    // the link.
    if (framing_) {
        what = QStringLiteral("switch the red light to ") + mode;
        work = [mode](LightBurn& lb, const FramingKeys& keys) { lb.set_frame_mode(mode, keys); };
    } else {
        what = QStringLiteral("turn the red light on (%1)").arg(mode);
        work = [mode](LightBurn& lb, const FramingKeys& keys) { lb.start_framing(mode, keys); };
    }
    const int opening = opening_;
    lightburn_then(
        what, std::move(work),
        [this, mode, opening] {
            slog::info("Red light: %s", mode);
            // After the operator left, the red light's fields are no longer this opening's.
            if (!current(opening)) return;
            framing_ = mode;
            // With something waiting, lightburn_idle() starts it right after this, so a redraw now
            // would soon be out of date.
            if (!next_ && !reload_again_) show();
        },
        [this] { lightburn_idle(); });
}

void RedLight::stop_frame()
{
    // framing_ is cleared only once the stop has succeeded, so the screen goes on showing the
    // light as on until then.
    if (!active_ || !framing_) return;
    const QString mode = *framing_;
    const int opening = opening_;
    stop_then([this, mode, opening] {
        slog::info("Red light off (%s)", mode);
        if (!current(opening)) return;
        framing_.reset();
        show();
    });
}

void RedLight::cancel()
{
    if (!active_) return;
    const int opening = opening_;
    auto finish = [this, opening] {
        // The operator went elsewhere while the stop ran: the part is theirs now.
        if (!current(opening)) return;
        // Cleared before leave(), which would otherwise send a second stop for a light that is
        // already off.
        framing_.reset();
        leave();
        emit cancelled();
    };
    if (framing_)
        stop_then(finish);
    else
        finish();
}

std::optional<QString> RedLight::save_stop_key(const QString& typed)
{
    // Returns the reason when the key is refused and nullopt when it was saved. " Ctrl+F " is
    // checked and stored as "ctrl+f"; an empty entry skips the check and is stored as empty.
    const QString key = typed.trimmed().toLower();
    if (!key.isEmpty()) {
        try {
            check_key_sequence(key);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    }
    ctx_.settings().save("redlight", json{{"stop", key.toStdString()}});
    slog::info("Red light %s hotkey set to %r", "stop", key);
    return std::nullopt;
}

// ---------------------------------------------------------------- the nudge

Nudge RedLight::nudge_now()
{
    return nudge_.of(program_label(ctx_));
}

void RedLight::move(Direction d)
{
    // Up and right are positive: with a step of 10, Down adds -10 to Y. A preset step is kept as
    // text and read back as a number here.
    const double step =
        move_step_ == QLatin1String("Custom") ? custom_step() : typed_number(move_step_).value_or(1.0);
    switch (d) {
    case Direction::Up: adjust(0.0, step); break;
    case Direction::Down: adjust(0.0, -step); break;
    case Direction::Left: adjust(-step, 0.0); break;
    case Direction::Right: adjust(step, 0.0); break;
    }
}

void RedLight::adjust(double dx, double dy, double scale)
{
    if (!active_) return;
    // A reference into the stored nudge, so assigning to it below changes the record that the next
    // job_context() call is meant to pick up.
    Nudge& n = nudge_.of(program_label(ctx_));
    n = NudgeRecord::added(n, dx, dy, scale);
    slog::info("Red light nudge: %s", nudge_text(n));
    show(QStringLiteral("Updating…"));
    reload_timer_->start();   // from the last tap
}

void RedLight::reset_nudge()
{
    Nudge& n = nudge_.of(program_label(ctx_));
    n.dx = 0.0;
    n.dy = 0.0;
    n.scale = 1.0;
    // Adds no movement of its own; it is called for the redraw and the delayed reload, so
    // LightBurn gets the reset position too.
    adjust();
}

void RedLight::reload_job()
{
    // A reload can also be started by lightburn_idle() while the delay is still running. Stopping
    // the timer keeps it from causing a second one.
    reload_timer_->stop();
    if (!active_ || !cycle_.serial()) return;
    // Only a flag is kept, as the later reload reads the nudge afresh and so covers all the taps
    // made until then.
    if (busy_) {
        reload_again_ = true;
        return;
    }
    busy_ = true;
    reloading_ = true;
    const QString serial = *cycle_.serial();
    const QString path = ctx_.paths().job(serial);
    const JobContext job = cycle_.job_context();   // the nudge as it is now
    const std::optional<QString> mode = framing_;
    const FramingKeys keys = framing_keys(ctx_.settings().tree());
    const bool sim = ctx_.settings().simulate();
    std::shared_ptr<LightBurn> link = ctx_.link();
    // The worker keeps this opening's flag, which leave() sets to false. It is atomic because
    // another thread reads it.
    std::shared_ptr<std::atomic<bool>> open = still_open_;
    const int opening = opening_;
    QPointer<RedLight> self(this);

    std::shared_ptr<JobSender> sender = ctx_.sender();

    auto work = [=] {
        const JobSender::Job sent{serial, path, job};
        if (sim) {
            sender->write(sent);
            return;
        }
        JobSender::Load how;
        how.prepare = false;
        how.tries = 2;
        if (mode) {
            // The light goes off before the new job is loaded, with a short pause after the stop.
            // It is left out if the light was not on.
            how.before = [link, keys] {
                link->stop_framing(keys.stop);
                sleep_seconds(0.4);
            };
        }
        // Left meanwhile (LASE IT, say): no more loading, no red light again.
        how.wanted = [open] { return open->load(); };
        if (!sender->load(sent, how)) return;
        if (mode) {
            sleep_seconds(0.3);
            // Checked again after the pause, as the operator may have left during it, and the
            // light must not come on then.
            if (!*open) return;
            link->start_framing(*mode, keys);
        }
    };
    // reloading_ is cleared before lightburn_idle(), which may start the next reload at once and
    // set it again.
    auto end = [self] {
        self->front_.take_front();
        self->reloading_ = false;
        self->lightburn_idle();
    };
    bg::run_bg(
        std::move(work),
        [self, end, opening] {
            if (!self) return;
            if (self->current(opening)) self->reload_failed_ = false;
            end();
            // If lightburn_idle() started another action, busy_ is set again and that action does
            // the redraw.
            if (self->current(opening) && !self->busy_) self->show();
        },
        [self, end, opening](std::exception_ptr e) {
            if (!self) return;
            // LightBurn may still hold the job where it was: LASE IT loads it first.
            if (self->current(opening)) self->reload_failed_ = true;
            end();
            if (self->current(opening)) self->show(QStringLiteral("Couldn't update LightBurn: ") + error_message(e));
        });
}

QString RedLight::position_text()
{
    const Nudge n = nudge_now();
    // A scale of 1.0526 is rounded to 10526 and divided by 100, which reads 105.26%.
    QString line = QStringLiteral("X ") + signed_mm(n.dx) + QStringLiteral(" mm   ·   Y ") + signed_mm(n.dy) +
                   QStringLiteral(" mm   ·   Size ") + Kit::short_number(std::nearbyint(n.scale * 10000.0) / 100.0) +
                   QStringLiteral("%");
    if (!ctx_.session().program()) {
        const Settings& s = ctx_.settings();
        // Quick Serialize has one known size, so the result is shown too: 5 mm at a scale of 1.1
        // gives "(5.50 mm)".
        line += QStringLiteral(" (") + fixed(s.code_size() * n.scale, 2) + QStringLiteral(" mm") +
                (s.is_text() ? QStringLiteral(" tall)") : QStringLiteral(")"));
    }
    return line;
}

void RedLight::pick_step(const QString& value)
{
    if (!MOVE_STEPS.contains(value)) return;
    move_step_ = value;
    if (value == QLatin1String("Custom")) show();   // its entry shows
}

double RedLight::size_step() const
{
    return ctx_.settings().redlight().size_step;
}

double RedLight::custom_step() const
{
    return ctx_.settings().redlight().custom_step;
}

bool RedLight::save_size_step(const QString& text)
{
    QString t = text;
    // The sign is optional, so "5 %" and "5" both give 5.
    t.remove(QLatin1Char('%'));
    const std::optional<double> v = typed_number(t);
    // Accepts more than 0 and up to 100. On false nothing has been saved, and the old step still
    // applies.
    if (!v || !(*v > 0 && *v <= 100)) return false;
    // An unchanged step is not written again, but it still counts as accepted.
    if (*v != size_step()) {
        ctx_.settings().save("redlight", json{{"size_step", number_json(*v)}});
        slog::info("Red light size step: %s %%", *v);
    }
    front_.take_front();
    return true;
}

bool RedLight::save_custom_step(const QString& text)
{
    const std::optional<double> v = typed_number(text);
    // The limit is 200 here, and a percent sign is not removed, so "5%" is refused.
    if (!v || !(*v > 0 && *v <= 200)) return false;
    ctx_.settings().save("redlight", json{{"custom_step", number_json(*v)}});
    front_.take_front();
    return true;
}
