// LightBurn beside the station: started hidden at start-up, watched by a
// ping every 5 s (skipped while a job runs, as START holds the link), its
// laser field read from its preferences, and brought out front on request
// with the station stepping aside until the operator clicks it back.

#include "app/station.h"

#include "common/errors.h"
#include "common/log.h"
#include "common/run_bg.h"
#include "config/config.h"
#include "lightburn/lightburn.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <cmath>

namespace {

// A key missing from the settings counts as on, so uncheck_mark_selected and hide_window apply
// until the settings turn them off.
bool setting_on(const json& cfg, std::string_view key)
{
    const json* v = config::find(cfg, key);
    return v ? config::truthy(*v) : true;
}

// A size as the settings file keeps it: whole numbers without a fraction.
json size_value(double v)
{
    // The bound is tested before the cast because converting a double outside the int64 range is
    // undefined. 110.0 is kept as 110 and 110.5 stays a double; NaN and infinity fail the test and
    // stay doubles too.
    if (v == std::floor(v) && std::fabs(v) < 1e15) return json(static_cast<std::int64_t>(v));
    return json(v);
}

// Takes a JSON number or a string holding one, so 110 and "110" compare alike in
// _field_detected(). Anything else gives nullopt, which equals no width and so leads to a save
// there.
std::optional<double> number_at(const json& cfg, std::string_view key)
{
    const json v = config::get(cfg, key);
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(v.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return d;
    }
    return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------- start-up

void Station::_startup_lightburn()
{
    // Returns before the worker and the heartbeat timer are made, so no ping result started here
    // can replace the simulated status.
    if (simulate) {
        _set_lb_status(true);
        return;
    }
    const json configured_v = config::get(cfg, "lightburn.exe_path");
    // get<std::string>() throws on another JSON type, so a path that is not a string is taken as
    // empty and left to the search.
    const QString configured =
        configured_v.is_string() ? QString::fromStdString(configured_v.get<std::string>()) : QString();
    const QString found = find_lightburn(configured);
    // An empty search result leaves the configured path as it is; a found path that differs
    // replaces it in the settings tree, in the link and in the saved settings, before the worker
    // below uses the link.
    if (!found.isEmpty() && found != configured) {
        slog::info("LightBurn found at %s (was %r)", found, configured);
        // Indexing a JSON value that is, say, a string or a number by key throws, so a malformed
        // section is replaced by an empty object first.
        if (!cfg["lightburn"].is_object()) cfg["lightburn"] = json::object();
        cfg["lightburn"]["exe_path"] = found.toStdString();
        lb->set_exe_path(found);
        save_settings("lightburn", {{"exe_path", found.toStdString()}});
    }
    _set_lb_status(std::nullopt);

    // The worker gets its own copies: the shared pointer keeps the link alive if the station goes
    // first, and the settings are read here so that the worker does not touch cfg. The callbacks
    // check the QPointer before using the station.
    std::shared_ptr<LightBurn> link = lb;
    SharedFlag up_flag = _lb_up;
    const bool uncheck = setting_on(cfg, "lightburn.uncheck_mark_selected");
    const bool hide = setting_on(cfg, "lightburn.hide_window");
    QPointer<Station> self(this);
    bg::run_bg(
        [link, up_flag, uncheck, hide]() mutable {
            // The splash waits for the end of this attempt, however it ends.
            struct MarkUp {
                // Refers to the lambda's own captured copy, which is why the lambda is mutable.
                // The destructor also runs when ensure_running() throws.
                SharedFlag& f;
                ~MarkUp() { f = true; }
            } mark{up_flag};
            const bool up = link->ensure_running(45.0, uncheck);
            if (up && hide) link->hide();
            // Set before keep_hidden() so that the splash does not wait for that call too.
            // _started() still runs only after it has returned.
            up_flag = true;
            // LightBurn may open or re-show windows just after it starts.
            if (up && hide) link->keep_hidden(15.0);
            return up;
        },
        [self](bool up) {
            if (self) self->_started(up);
        },
        [self](std::exception_ptr) {
            if (self) self->_set_lb_status(false);
        });

    // The timer is made and connected once; a repeated start-up just restarts it, where a second
    // connection would ping twice per tick.
    if (!heartbeat_) {
        heartbeat_ = new QTimer(this);
        heartbeat_->setInterval(5000);
        connect(heartbeat_, &QTimer::timeout, this, guard([this] { _heartbeat(); }));
    }
    heartbeat_->start();
}

// Ends start-up in one of three ways. LightBurn answers: take the front and read the field size.
// It runs without answering: show it and return, since taking the front would cover its message.
// It does not run: take the front alone.
void Station::_started(bool up)
{
    _set_lb_status(up);
    if (!up && LightBurn::process_running(lb->process_name())) {
        slog::warning("LightBurn is open but not answering: showing it so its message can be seen");
        show_lightburn();
        return;
    }
    take_front();
    if (up) {
        std::shared_ptr<LightBurn> link = lb;
        QPointer<Station> self(this);
        bg::run_bg([link] { return _detect_field(*link); },
                   [self](std::optional<prefs::DeviceSize> found) {
                       if (self) self->_field_detected(found);
                   },
                   [](std::exception_ptr e) { slog::exception(e, "Field size"); });
    }
    // Home is shown again only with an operator signed in and no serial set, so a part under way
    // keeps its screen.
    if (operator_ && !serial) show_home();
}

// ---------------------------------------------------------------- status and heartbeat

void Station::_set_lb_status(std::optional<bool> online)
{
    // Logs changes only; otherwise the 5 s ping would add a line on each tick.
    if (online != lb_online) slog::info("LightBurn online: %s", online);
    lb_online = online;
    QString text;
    QColor color;
    if (simulate) {
        text = QStringLiteral("●  SIMULATION MODE");
        color = pal::AMBER;
    } else if (!online) {
        text = QStringLiteral("●  CONNECTING TO LIGHTBURN…");
        color = pal::AMBER;
    } else if (*online) {
        text = QStringLiteral("●  LIGHTBURN READY");
        color = pal::GREEN;
    } else {
        text = QStringLiteral("●  LIGHTBURN OFFLINE");
        color = pal::RED;
    }
    // The state is stored above, so a status arriving while there is no pill is still recorded.
    if (!lb_pill) return;
    lb_pill->setText(QStringLiteral("  ") + text + QStringLiteral("  "));
    lb_pill->setStyleSheet(
        QStringLiteral("QLabel#lb_pill { background: %1; border-radius: %2px; padding: 0 %3px; color: %4; }")
            .arg(pal::PANEL_2.name())
            .arg(px(14))
            .arg(px(14))
            .arg(color.name()));
}

// A ping that throws counts as offline, the same as one that returns false.
void Station::_heartbeat()
{
    // START holds the link until the job ends; a ping now would wait behind it.
    if (_lasing) return;
    std::shared_ptr<LightBurn> link = lb;
    QPointer<Station> self(this);
    bg::run_bg([link] { return link->ping(); },
               [self](bool ok) {
                   if (self) self->_set_lb_status(ok);
               },
               [self](std::exception_ptr) {
                   if (self) self->_set_lb_status(false);
               });
}

// ---------------------------------------------------------------- field size

std::optional<prefs::DeviceSize> Station::_detect_field(LightBurn& link)
{
    const QString title = link.main_title();
    return prefs::active_device_size(title.isEmpty() ? std::nullopt : std::optional<QString>(title));
}

// Stores the device even when its size is unusable, but touches the settings only for a non-zero
// size that differs from the stored one. With 110 x 110 already stored, nothing is written.
void Station::_field_detected(const std::optional<prefs::DeviceSize>& found)
{
    lb_device = found;
    if (!found || !found->width || !found->height || *found->width == 0 || *found->height == 0) return;
    const double w = *found->width, h = *found->height;
    if (number_at(cfg, "workspace.width_mm") == w && number_at(cfg, "workspace.height_mm") == h) return;
    if (!cfg["workspace"].is_object()) cfg["workspace"] = json::object();
    cfg["workspace"]["width_mm"] = size_value(w);
    cfg["workspace"]["height_mm"] = size_value(h);
    save_settings("workspace", {{"width_mm", size_value(w)}, {"height_mm", size_value(h)}});
    slog::info("Field size from LightBurn device %r: %g x %g mm (centre %g, %g)", found->name, w, h, w / 2, h / 2);
}

// ---------------------------------------------------------------- SHOW LIGHTBURN and back

void Station::show_lightburn()
{
    std::shared_ptr<LightBurn> link = lb;
    QPointer<Station> self(this);
    bg::run_bg(
        [link] {
            // A running process is enough, even one that does not answer: _started() relies on
            // this to bring a stuck LightBurn's message into view.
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
            // Switches on the steps that follow: _step_aside() and _watch_restore() do nothing
            // once it is false.
            self->_lb_shown = true;
            const bool was_full = self->isFullScreen();
            self->setWindowState(self->windowState() & ~Qt::WindowFullScreen);
#ifdef Q_OS_MACOS
            // Leaving full screen is animated on macOS, so minimising waits longer after it.
            const int wait = was_full ? 1200 : 50;
#else
            Q_UNUSED(was_full);
            const int wait = 50;
#endif
            self->after(wait, [s = self.data()] { s->_step_aside(); });
        },
        [self](std::exception_ptr e) {
            if (self) self->error_banner(error_message(e));
        });
}

void Station::_step_aside()
{
    if (!_lb_shown) return;
    std::shared_ptr<LightBurn> link = lb;
    bg::run_bg([link] { link->show(true); });
    showMinimized();
    _watch_restore(false);
}

// Polls in two phases. Minimising may take effect late, so a window not yet minimised is not a
// return: false stays false until a poll sees it minimised, and the next poll that finds it open
// again ends the wait.
void Station::_watch_restore(bool seen_minimized)
{
    if (!_lb_shown) return;
    if (isMinimized()) {
        seen_minimized = true;
    } else if (seen_minimized) {
        // The operator clicked the station back.
        _back_from_lightburn();
        return;
    }
    after(300, [this, seen_minimized] { _watch_restore(seen_minimized); });
}

// Clears the flag first, which stops a poll still pending. LightBurn is hidden again only if the
// hide setting is on; the hiding runs on a worker and is not waited for.
void Station::_back_from_lightburn()
{
    _lb_shown = false;
    slog::info("Station back in front");
    if (setting_on(cfg, "lightburn.hide_window") && !simulate) {
        std::shared_ptr<LightBurn> link = lb;
        bg::run_bg([link] { link->hide(); });
    }
#ifdef Q_OS_MACOS
    after(900, [this] { take_front(); });
#else
    after(50, [this] { take_front(); });
#endif
}
