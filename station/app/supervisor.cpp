/*
 * Starts LightBurn on a worker, follows whether it answers, and swaps it with the station's window
 * on request. start() leads to started_up() and from there to field detection, while the heartbeat
 * pings in parallel; their results meet in set_status(), which signals the change.
 * show_lightburn(), step_aside(), watch_restore() and back_from_lightburn() form a chain that runs
 * while shown_ is true. Workers hold the link by shared pointer and do not touch the supervisor;
 * their callbacks reach it through a QPointer, as it may be gone by then.
 */
#include "app/supervisor.h"

#include "app/context.h"
#include "app/palette.h"
#include "app/window_control.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/run_bg.h"
#include "lightburn/lightburn.h"

#include <QPointer>
#include <QTimer>
#include <cmath>

namespace {

// A size as the settings file keeps it: whole numbers without a fraction.
json size_value(double v)
{
    // Both tests come before the cast, which is undefined for a double beyond the int64 range:
    // 200.0 becomes 200, 200.5 stays as it is.
    if (v == std::floor(v) && std::fabs(v) < 1e15) return json(static_cast<std::int64_t>(v));
    return json(v);
}

} // namespace

// Keeps references, so the context and the front must outlive it. Station meets this by declaring
// ctx_ before supervisor_, as members are destroyed in reverse order.
Supervisor::Supervisor(StationContext& ctx, StationFront& front, std::function<bool()> link_busy, QObject* parent)
    : QObject(parent), ctx_(ctx), front_(front), link_busy_(std::move(link_busy))
{
}

bool Supervisor::simulate() const
{
    return ctx_.settings().simulate();
}

void Supervisor::after(int ms, std::function<void()> fn)
{
    // With this as the timer's context, Qt drops the call once the supervisor is destroyed, so the
    // functions passed in may capture a bare this.
    QTimer::singleShot(ms, this, [fn = std::move(fn)] { bg::guarded(fn); });
}

// ---------------------------------------------------------------- start-up

void Supervisor::start()
{
    if (simulate()) {
        slog::info("Simulation mode: the station runs without LightBurn");
        set_status(true);
        return;
    }
    const QString configured = ctx_.settings().lightburn_exe_path();
    const QString found = find_lightburn(configured);
    // Saves the path only when the search found one that differs, so an unchanged start writes
    // nothing and a failed search keeps the configured path.
    if (!found.isEmpty() && found != configured) {
        slog::info("LightBurn found at %s (was %r)", found, configured);
        ctx_.lightburn().set_exe_path(found);
        ctx_.settings().save("lightburn", {{"exe_path", found.toStdString()}});
    }
    set_status(std::nullopt);

    std::shared_ptr<LightBurn> link = ctx_.link();
    SharedFlag up_flag = up_;
    // Both options are read before the worker starts; a change made during start-up does not
    // affect this attempt.
    const bool uncheck = ctx_.settings().uncheck_mark_selected();
    const bool hide = ctx_.settings().hide_window();
    QPointer<Supervisor> self(this);
    bg::run_bg(
        [link, up_flag, uncheck, hide]() mutable {
            // The splash waits for the end of this attempt, however it ends.
            struct MarkUp {
                // Bound to the lambda's captured copy, hence mutable; the destructor covers the
                // case where ensure_running() throws.
                SharedFlag& f;
                ~MarkUp() { f = true; }
            } mark{up_flag};
            const bool up = link->ensure_running(45.0, uncheck);
            if (up && hide) link->hide();
            // Ends the splash's wait before keep_hidden() runs, so up() can be true well before
            // started() is emitted.
            up_flag = true;
            // LightBurn may open or re-show windows just after it starts.
            if (up && hide) link->keep_hidden(15.0);
            return up;
        },
        [self](bool up) {
            if (self) self->started_up(up);
        },
        [self](std::exception_ptr) {
            // If the attempt throws, the status goes offline and nothing else follows:
            // started_up() is not called, so started() is not emitted.
            if (self) self->set_status(false);
        });

    if (!heartbeat_) {
        heartbeat_ = new QTimer(this);
        heartbeat_->setInterval(5000);
        connect(heartbeat_, &QTimer::timeout, this, [this] { bg::guarded([this] { heartbeat(); }); });
    }
    heartbeat_->start();
}

// Runs after the start-up worker has returned. When LightBurn is open but silent it returns early,
// without taking the front or emitting started(), so that its window stays visible.
void Supervisor::started_up(bool up)
{
    set_status(up);
    if (!up && LightBurn::process_running(ctx_.lightburn().process_name())) {
        slog::warning("LightBurn is open but not answering: showing it so its message can be seen");
        show_lightburn();
        return;
    }
    front_.take_front();
    if (up) {
        std::shared_ptr<LightBurn> link = ctx_.link();
        QPointer<Supervisor> self(this);
        bg::run_bg([link] { return detect_field(*link); },
                   [self](std::optional<prefs::DeviceSize> found) {
                       if (self) self->field_detected(found);
                   },
                   [](std::exception_ptr e) { slog::exception(e, "Field size"); });
    }
    // Does not wait for the detection above, so device() may still be empty when slots run.
    emit started(up);
}

// ---------------------------------------------------------------- status and heartbeat

void Supervisor::set_status(std::optional<bool> online)
{
    // Simulation has no LightBurn to be online: start() says so instead.
    if (online != online_ && !simulate()) slog::info("LightBurn online: %s", online);
    online_ = online;
    emit status_changed();
}

// Simulation is tested first because start() sets online_ to true there, which would read as
// ready; the empty state is tested before online_ is dereferenced.
Supervisor::Pill Supervisor::pill() const
{
    if (simulate()) return {QStringLiteral("●  SIMULATION MODE"), pal::AMBER};
    if (!online_) return {QStringLiteral("●  CONNECTING TO LIGHTBURN…"), pal::AMBER};
    if (*online_) return {QStringLiteral("●  LIGHTBURN READY"), pal::GREEN};
    return {QStringLiteral("●  LIGHTBURN OFFLINE"), pal::RED};
}

void Supervisor::heartbeat()
{
    // An empty link_busy_ counts as not busy, as calling an empty std::function throws.
    if (link_busy_ && link_busy_()) return;
    std::shared_ptr<LightBurn> link = ctx_.link();
    QPointer<Supervisor> self(this);
    bg::run_bg([link] { return link->ping(); },
               [self](bool ok) {
                   if (self) self->set_status(ok);
               },
               [self](std::exception_ptr) {
                   if (self) self->set_status(false);
               });
}

// ---------------------------------------------------------------- field size

std::optional<prefs::DeviceSize> Supervisor::detect_field(LightBurn& link)
{
    const QString title = link.main_title();
    return prefs::active_device_size(title.isEmpty() ? std::nullopt : std::optional<QString>(title));
}

void Supervisor::field_detected(const std::optional<prefs::DeviceSize>& found)
{
    // Kept even without a usable size; the settings change only for a non-zero width and height
    // that differ from theirs.
    device_ = found;
    if (!found || !found->width || !found->height || *found->width == 0 || *found->height == 0) return;
    const double w = *found->width, h = *found->height;
    Settings& settings = ctx_.settings();
    if (settings.field_width() == w && settings.field_height() == h) return;
    settings.save("workspace", {{"width_mm", size_value(w)}, {"height_mm", size_value(h)}});
    slog::info("Field size from LightBurn device %r: %g x %g mm (centre %g, %g)", found->name, w, h, w / 2, h / 2);
}

// ---------------------------------------------------------------- SHOW LIGHTBURN and back

void Supervisor::show_lightburn()
{
    std::shared_ptr<LightBurn> link = ctx_.link();
    QPointer<Supervisor> self(this);
    bg::run_bg(
        [link] {
            // Silent but running is good enough here, which is what started_up() needs to show
            // LightBurn's own message.
            if (LightBurn::process_running(link->process_name())) return;
            if (!link->ensure_running()) {
                QString path = link->exe_path();
                if (path.isEmpty()) path = QStringLiteral("empty");
                throw LightBurnError(QStringLiteral("LightBurn is not running and could not be started.\n"
                                                    "Check lightburn.exe_path in config.json (now: ") +
                                     path + QStringLiteral(")."));
            }
        },
        [self] {
            if (!self) return;
            slog::info("Show LightBurn");
            self->shown_ = true;
            const bool was_full = self->front_.full_screen();
            self->front_.end_full_screen();
            // The delay depends on whether the window was full screen, so that is read before
            // end_full_screen() changes it.
            self->after(sys::step_aside_delay_ms(was_full), [s = self.data()] { s->step_aside(); });
        },
        [self](std::exception_ptr e) {
            if (self) emit self->problem(error_message(e));
        });
}

void Supervisor::step_aside()
{
    if (!shown_) return;
    std::shared_ptr<LightBurn> link = ctx_.link();
    bg::run_bg([link] { link->show(true); });
    front_.minimize();
    watch_restore(false);
}

// seen_minimized tells a window not yet minimised from one that was restored. Polls might see
// open, minimised, open: the first keeps false, the second sets true, the third calls
// back_from_lightburn().
void Supervisor::watch_restore(bool seen_minimized)
{
    if (!shown_) return;
    if (front_.minimized()) {
        seen_minimized = true;
    } else if (seen_minimized) {
        // The operator clicked the station back.
        back_from_lightburn();
        return;
    }
    after(300, [this, seen_minimized] { watch_restore(seen_minimized); });
}

void Supervisor::back_from_lightburn()
{
    // Cleared first, so a poll still waiting finds false and ends its chain.
    shown_ = false;
    slog::info("Station back in front");
    if (ctx_.settings().hide_window() && !simulate()) {
        std::shared_ptr<LightBurn> link = ctx_.link();
        bg::run_bg([link] { link->hide(); });
    }
    after(sys::front_again_delay_ms(), [this] { front_.take_front(); });
}
