// The station's window: its icon, full screen and the switch to a normal
// window and back, pinning on top, and take_front. What differs per desktop
// is the WindowControl's (window_control_*.cpp).

#include "app/station.h"

#include "app/window_control.h"
#include "common/clock.h"
#include "common/log.h"
#include "config/config.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QWindow>

namespace {

QString size_text(const QSize& s)
{
    return QStringLiteral("(%1, %2)").arg(s.width()).arg(s.height());
}

QString rect_text(const MonitorRect& r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.left).arg(r.top).arg(r.right).arg(r.bottom);
}

} // namespace

// The system's own icon resource wins when it is named and exists, and dk_logo.png is tried only
// after that. A failure is logged and the station goes on without the icon.
void Station::set_icon()
{
    try {
        const QString own = sys::icon_resource();
        if (!own.isEmpty() && QFileInfo::exists(config::resource(own))) {
            setWindowIcon(QIcon(config::resource(own)));
            return;
        }
        const QString png = config::resource(QStringLiteral("dk_logo.png"));
        if (QFileInfo::exists(png)) {
            QPixmap pm(png);
            if (pm.isNull()) throw std::runtime_error("dk_logo.png could not be read");
            const QIcon icon(pm.scaled(256, 256, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            setWindowIcon(icon);
            QApplication::setWindowIcon(icon);   // and every later top-level window
        }
    } catch (const std::exception& e) {
        slog::exception(e, "Could not set the window icon");
    }
}

// Unforced calls respect the setting, the operator's choice of a normal window and a supervisor
// that is showing; force, used by the toggle, skips all three.
void Station::_apply_fullscreen(bool force)
{
    const bool lb_shown = supervisor_ && supervisor_->shown();
    if (!force && (!fullscreen_setting_ || windowed_ || lb_shown)) return;
    // Where the toolkit covers the screen alone, nothing below may run, even when forced, because
    // the resizing steps are not meant for that mode.
    if (window_->full_screen_by_toolkit()) {
        if (!isFullScreen()) {
            showFullScreen();
            slog::info("Full screen (macOS)");
        }
        return;
    }
    // take_front comes through here each time, so a window that already covers its monitor is left
    // as it is.
    if (!force && isFullScreen() && window_->fills_screen()) return;
    const QSize before = window_->real_size();
    // The order matters: the full-screen state is dropped so before_full_screen prepares an
    // ordinary window, and cover_monitor runs last to stretch what showFullScreen has set up.
    setWindowState(windowState() & ~Qt::WindowFullScreen);
    window_->before_full_screen();
    showFullScreen();
    window_->cover_monitor();
    slog::info("Full screen: window %s -> %s (monitor %s)", size_text(before), size_text(window_->real_size()),
               rect_text(window_->monitor_rect()));
}

void Station::_toggle_fullscreen()
{
    const double now = now_seconds();
    // Drops a second toggle that follows too soon. After one at 10.0 s, a call at 10.3 is ignored
    // without moving last_toggle_, so one at 10.4 or just after counts again.
    if (now - last_toggle_ < 0.4) return;
    last_toggle_ = now;
    if (windowed_ || !isFullScreen()) {
        windowed_ = false;
        _apply_fullscreen(true);
    } else {
        _leave_fullscreen();
    }
}

void Station::_leave_fullscreen()
{
    // Remembers the choice, so the unforced _apply_fullscreen in a later take_front doesn't undo
    // it.
    windowed_ = true;
    setWindowState(windowState() & ~Qt::WindowFullScreen);
    showNormal();
    window_->size_normal_window();
    slog::info("Regular window: %s", size_text(window_->real_size()));
}

// Unlike _leave_fullscreen, this leaves windowed_ alone, so the next take_front may go back to
// full screen.
void Station::end_full_screen()
{
    setWindowState(windowState() & ~Qt::WindowFullScreen);
}

void Station::_splash_begin()
{
    splash_active_ = true;
    if (sys::pin_during_splash()) pin_on_top(true);
}

void Station::_splash_done()
{
    // Cleared before take_front, whose delayed unpin is skipped while the splash is active.
    splash_active_ = false;
    if (!redlight_->active()) pin_on_top(false);
    take_front();
}

// Before the native window exists there is no handle, so the flag goes on the widget instead;
// pinned_on_top reads it back by the same rule.
void Station::pin_on_top(bool on)
{
    // Through the native window, so the widget is not hidden and re-shown.
    if (QWindow* w = windowHandle())
        w->setFlag(Qt::WindowStaysOnTopHint, on);
    else
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
}

bool Station::pinned_on_top() const
{
    if (QWindow* w = windowHandle()) return w->flags().testFlag(Qt::WindowStaysOnTopHint);
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void Station::take_front()
{
    if (supervisor_ && supervisor_->shown()) return;
    if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
    }
    _apply_fullscreen();
    raise();
    pin_on_top(true);
    // The pin is only a brief push to the front, unless redlight_ is active. Both conditions are
    // tested again after 200 ms, since either may have changed meanwhile.
    if (!redlight_->active())
        after(200, [this] {
            if (!redlight_->active() && !splash_active_) pin_on_top(false);
        });
    activateWindow();
    // A widget that already has the focus, such as an entry being typed in, keeps it.
    if (!focusWidget()) setFocus(Qt::ActiveWindowFocusReason);
}

void Station::focus_window()
{
    setFocus(Qt::OtherFocusReason);
    activateWindow();
}
