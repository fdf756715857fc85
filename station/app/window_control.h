#pragma once
// The station's own window as each desktop handles it, behind one interface:
// covering the monitor, the window's real size, the normal window's size,
// and the few things that differ per system (font families, the icon file,
// waits around stepping aside, how the log is opened, which file names the
// system refuses). One file per system implements it, picked by CMake:
// window_control_win.cpp (user32, in the system's own pixels),
// window_control_mac.cpp and window_control_generic.cpp (the toolkit alone).

#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

// A monitor's rectangle in the system's own pixels.
struct MonitorRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// The toolkit's own handling, which every desktop starts from.
class WindowControl {
public:
    // toolkit_full_screen: the toolkit's full-screen state alone covers the
    // screen (macOS), with no resizing around it.
    explicit WindowControl(QWidget& window, bool toolkit_full_screen = false)
        : window_(window), toolkit_full_screen_(toolkit_full_screen)
    {
    }
    virtual ~WindowControl() = default;

    bool full_screen_by_toolkit() const { return toolkit_full_screen_; }
    // Just before the full-screen state is turned on: maximise (Windows), or
    // set the geometry to the screen's size at 0, 0.
    virtual void before_full_screen();
    // Stretches the window over its monitor (Windows; nothing elsewhere).
    virtual void cover_monitor() {}
    // Sizes a normal window: 0.75 of the monitor, centred (Windows; the
    // toolkit's own size elsewhere).
    virtual void size_normal_window() {}
    virtual MonitorRect monitor_rect();
    // The outer frame's size.
    virtual QSize real_size();
    // The window covers at least 97 % of its monitor each way.
    bool fills_screen();

protected:
    QWidget& window_;

private:
    bool toolkit_full_screen_;
};

// The implementation for this build's system.
std::unique_ptr<WindowControl> make_window_control(QWidget& window);

namespace sys {

// What differs per system beyond the window itself.
struct Traits {
    // The font families of the screens: the UI's and the fixed-width one.
    const char* ui_family;
    const char* mono_family;
    // The resource to use as the window's icon before dk_logo.png; "": none.
    const char* icon_resource;
    // The splash pins the station on top (not on macOS, where a pinned
    // window would stay over LightBurn's full-screen space).
    bool pin_during_splash;
    // How long to wait after leaving full screen before stepping aside, and
    // after the operator clicked the station back before taking the front.
    int step_aside_after_full_screen_ms;
    int front_again_ms;
};
const Traits& traits();

inline QString ui_family() { return QString::fromLatin1(traits().ui_family); }
inline QString mono_family() { return QString::fromLatin1(traits().mono_family); }
inline QString icon_resource() { return QString::fromLatin1(traits().icon_resource); }
inline bool pin_during_splash() { return traits().pin_during_splash; }
inline int front_again_delay_ms() { return traits().front_again_ms; }
inline int step_aside_delay_ms(bool was_full_screen)
{
    return was_full_screen ? traits().step_aside_after_full_screen_ms : 50;
}
// Opens a text file in the system's viewer; the reason when it can't.
QString open_in_viewer(const QString& path);
// Starts program with args, detached; the reason when it can't.
QString start_detached(const QString& program, const QStringList& args);

} // namespace sys
