// The window: its icon, full screen and the switch to a normal window and
// back, pinning on top, and take_front. On Windows the full-screen window is
// stretched over its monitor with the system's own calls, in the system's
// own pixels; elsewhere the toolkit's full screen does it.

#include "app/station.h"

#include "common/log.h"
#include "config/config.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QIcon>
#include <QScreen>
#include <QWindow>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

QString size_text(const QSize& s)
{
    return QStringLiteral("(%1, %2)").arg(s.width()).arg(s.height());
}

QString rect_text(const MonitorRect& r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.left).arg(r.top).arg(r.right).arg(r.bottom);
}

double now_seconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

#ifdef _WIN32
// Moves and sizes the window's outer frame, keeping its place in the z-order
// (SWP_NOZORDER | SWP_FRAMECHANGED).
bool set_window_pos(HWND hwnd, int x, int y, int w, int h)
{
    return SetWindowPos(hwnd, nullptr, x, y, w, h, 36) != 0;
}
#endif

} // namespace

void Station::_set_icon()
{
    try {
#ifdef _WIN32
        const QString ico = config::resource(QStringLiteral("dk.ico"));
        if (QFileInfo::exists(ico)) {
            setWindowIcon(QIcon(ico));
            return;
        }
#endif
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

void Station::_apply_fullscreen(bool force)
{
    if (!force && (!config::truthy(config::get(cfg, "fullscreen")) || _windowed || _lb_shown)) return;
#ifdef Q_OS_MACOS
    if (!isFullScreen()) {
        showFullScreen();
        slog::info("Full screen (macOS)");
    }
    return;
#else
    if (!force && isFullScreen() && _fills_screen()) return;
    const QSize before = _real_size();
    setWindowState(windowState() & ~Qt::WindowFullScreen);
#ifdef _WIN32
    showMaximized();
#else
    if (QScreen* s = screen()) setGeometry(QRect(QPoint(0, 0), s->geometry().size()));
#endif
    showFullScreen();
    _cover_monitor();
    slog::info("Full screen: window %s -> %s (monitor %s)", size_text(before), size_text(_real_size()),
               rect_text(_monitor_rect()));
#endif
}

void Station::_toggle_fullscreen()
{
    const double now = now_seconds();
    if (now - _last_toggle < 0.4) return;
    _last_toggle = now;
    if (_windowed || !isFullScreen()) {
        _windowed = false;
        _apply_fullscreen(true);
    } else {
        _leave_fullscreen();
    }
}

void Station::_leave_fullscreen()
{
    _windowed = true;
    setWindowState(windowState() & ~Qt::WindowFullScreen);
    showNormal();
#ifdef _WIN32
    try {
        const MonitorRect m = _monitor_rect();
        const int w = int(m.width() * 0.75), h = int(m.height() * 0.75);
        const int x = m.left + (m.width() - w) / 2, y = m.top + (m.height() - h) / 2;
        if (!set_window_pos(reinterpret_cast<HWND>(_hwnd()), x, y, w, h))
            throw std::runtime_error("SetWindowPos failed");
    } catch (const std::exception& e) {
        slog::exception(e, "Could not size the window");
    }
#endif
    slog::info("Regular window: %s", size_text(_real_size()));
}

void Station::_splash_done()
{
    _splash_active = false;
    if (!_redlight) pin_on_top(false);
    take_front();
}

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
    if (_lb_shown) return;
    if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
    }
    _apply_fullscreen();
    raise();
    pin_on_top(true);
    if (!_redlight)
        after(200, [this] {
            if (!_redlight && !_splash_active) pin_on_top(false);
        });
    activateWindow();
    if (!focusWidget()) setFocus(Qt::ActiveWindowFocusReason);
}

WId Station::_hwnd()
{
    return winId();
}

MonitorRect Station::_monitor_rect()
{
#ifdef _WIN32
    try {
        HMONITOR mon = MonitorFromWindow(reinterpret_cast<HWND>(_hwnd()), 2);
        MONITORINFO info{};
        info.cbSize = sizeof(MONITORINFO);
        if (!mon || !GetMonitorInfoW(mon, &info)) throw std::runtime_error("GetMonitorInfoW failed");
        return {int(info.rcMonitor.left), int(info.rcMonitor.top), int(info.rcMonitor.right),
                int(info.rcMonitor.bottom)};
    } catch (const std::exception& e) {
        slog::exception(e, "Monitor size");
    }
#endif
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize size = s ? s->geometry().size() : QSize(DESIGN_W, DESIGN_H);
    return {0, 0, size.width(), size.height()};
}

QSize Station::_real_size()
{
#ifdef _WIN32
    RECT r{};
    if (GetWindowRect(reinterpret_cast<HWND>(_hwnd()), &r)) return {int(r.right - r.left), int(r.bottom - r.top)};
#endif
    return size();
}

void Station::_cover_monitor()
{
#ifdef _WIN32
    try {
        const MonitorRect m = _monitor_rect();
        if (!set_window_pos(reinterpret_cast<HWND>(_hwnd()), m.left, m.top, m.width(), m.height()))
            throw std::runtime_error("SetWindowPos failed");
    } catch (const std::exception& e) {
        slog::exception(e, "Could not size the window to the monitor");
    }
#endif
}

bool Station::_fills_screen()
{
    const QSize real = _real_size();
    const MonitorRect m = _monitor_rect();
    return real.width() >= 0.97 * m.width() && real.height() >= 0.97 * m.height();
}
