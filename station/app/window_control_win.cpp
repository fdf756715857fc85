// Windows: after the toolkit's full screen the window is stretched over its
// monitor with user32's own calls, in the system's own pixels; a normal
// window is 0.75 of the monitor, centred.

#include "app/window_control.h"

#include "common/log.h"

#include <QDesktopServices>
#include <QUrl>
#include <QWidget>
#include <stdexcept>
#include <windows.h>

namespace {

// Moves and sizes the window's outer frame, keeping its place in the z-order
// (SWP_NOZORDER | SWP_FRAMECHANGED).
bool set_window_pos(HWND hwnd, int x, int y, int w, int h)
{
    return SetWindowPos(hwnd, nullptr, x, y, w, h, 36) != 0;
}

class Win32Window : public WindowControl {
public:
    explicit Win32Window(QWidget& w) : WindowControl(w) {}

    void before_full_screen() override { window_.showMaximized(); }

    void cover_monitor() override
    {
        try {
            const MonitorRect m = monitor_rect();
            if (!set_window_pos(hwnd(), m.left, m.top, m.width(), m.height()))
                throw std::runtime_error("SetWindowPos failed");
        } catch (const std::exception& e) {
            slog::exception(e, "Could not size the window to the monitor");
        }
    }

    void size_normal_window() override
    {
        try {
            const MonitorRect m = monitor_rect();
            const int w = int(m.width() * 0.75), h = int(m.height() * 0.75);
            const int x = m.left + (m.width() - w) / 2, y = m.top + (m.height() - h) / 2;
            if (!set_window_pos(hwnd(), x, y, w, h)) throw std::runtime_error("SetWindowPos failed");
        } catch (const std::exception& e) {
            slog::exception(e, "Could not size the window");
        }
    }

    MonitorRect monitor_rect() override
    {
        try {
            HMONITOR mon = MonitorFromWindow(hwnd(), 2);   // MONITOR_DEFAULTTONEAREST
            MONITORINFO info{};
            info.cbSize = sizeof(MONITORINFO);
            if (!mon || !GetMonitorInfoW(mon, &info)) throw std::runtime_error("GetMonitorInfoW failed");
            return {int(info.rcMonitor.left), int(info.rcMonitor.top), int(info.rcMonitor.right),
                    int(info.rcMonitor.bottom)};
        } catch (const std::exception& e) {
            slog::exception(e, "Monitor size");
        }
        return WindowControl::monitor_rect();
    }

    QSize real_size() override
    {
        RECT r{};
        if (GetWindowRect(hwnd(), &r)) return {int(r.right - r.left), int(r.bottom - r.top)};
        return WindowControl::real_size();
    }

private:
    // The native handle of the window's outer frame.
    HWND hwnd() { return reinterpret_cast<HWND>(window_.winId()); }
};

} // namespace

std::unique_ptr<WindowControl> make_window_control(QWidget& window)
{
    return std::make_unique<Win32Window>(window);
}

const sys::Traits& sys::traits()
{
    static const Traits t{"Segoe UI", "Consolas", "dk.ico", true, 50, 50};
    return t;
}

QString sys::open_in_viewer(const QString& path)
{
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return {};
    return QStringLiteral("no program is set to open it");
}
