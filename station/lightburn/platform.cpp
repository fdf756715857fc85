#include "lightburn/platform.h"

#include "lightburn/lightburn.h"

namespace {

const char* const NO_HOTKEYS = "Pressing LightBurn hotkeys only works on Windows and macOS";

#if defined(Q_OS_WIN)
// user32 windows and UI Automation clicks come here; until then Windows
// behaves as a desktop without window control.
class Win32Windows : public NoWindows {};
#elif defined(Q_OS_MACOS)
// osascript with System Events comes here; until then macOS behaves as a
// desktop without window control.
class MacWindows : public NoWindows {};
#endif

} // namespace

std::unique_ptr<LightBurnWindows> make_platform_windows()
{
#if defined(Q_OS_WIN)
    return std::make_unique<Win32Windows>();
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
void NoWindows::press(const QString&) { throw LightBurnError(NO_HOTKEYS); }
void NoWindows::press_in_framing_window(const QString&) { throw LightBurnError(NO_HOTKEYS); }
bool NoWindows::click_button(const QString&) { return false; }
bool NoWindows::stop_framing() { return false; }
