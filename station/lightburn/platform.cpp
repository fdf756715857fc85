#include "lightburn/platform.h"

#include "lightburn/keys.h"
#include "lightburn/lightburn.h"
#include "lightburn/native_bridge.h"
#include "lightburn/platform_mac.h"

#if defined(Q_OS_WIN)
// platform_win.cpp: the Win32 desktop under the station's interface.
std::unique_ptr<LightBurnWindows> make_win32_windows();
#endif

std::unique_ptr<LightBurnWindows> make_platform_windows()
{
#if defined(Q_OS_WIN)
    return make_win32_windows();
#elif defined(Q_OS_MACOS)
    return std::make_unique<MacWindows>();
#else
    return std::make_unique<NoWindows>();
#endif
}

bool NoWindows::hidden() const { return hidden_; }
void NoWindows::hide() { hidden_ = true; }
// Nothing can be hidden here, so there is nothing to wait for either.
void NoWindows::keep_hidden(double) { hidden_ = true; }
void NoWindows::show(bool) { hidden_ = false; }
QString NoWindows::main_title() { return QString(); }
QString NoWindows::foreground_title() { return QStringLiteral("?"); }
std::vector<WindowRecord> NoWindows::process_windows() { return {}; }
std::optional<WindowHandle> NoWindows::framing_window() { return std::nullopt; }
std::optional<WindowHandle> NoWindows::wait_framing_window(double) { return std::nullopt; }

void NoWindows::press(const QString& combo)
{
    // Bad text gets its own message here too, as on the desktops that press.
    with_station_errors([&] { parse_sequence(utf8(combo)); });
    throw LightBurnError("Pressing LightBurn hotkeys only works on Windows and macOS");
}

void NoWindows::press_in_framing_window(const QString& combo) { press(combo); }
bool NoWindows::click_button(const QString&) { return false; }
bool NoWindows::stop_framing() { return false; }
bool NoWindows::stop_without_key() const { return false; }
