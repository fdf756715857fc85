// LightBurnWindows on Windows: the station's texts, log and errors around
// Win32Desktop, which does the work in plain Win32.
#include "lightburn/lightburn.h"
#include "lightburn/native_bridge.h"
#include "lightburn/platform.h"
#include "lightburn/win32_desktop.h"

namespace {

// Holds one Win32Desktop and converts at the border: QString to UTF-8 on the way in, UTF-8 to
// QString and native handles to WindowHandle on the way out. It keeps no state of its own beside
// desk_.
class Win32Windows : public LightBurnWindows {
public:
    Win32Windows() : desk_(station_log_sink()) {}

    bool hidden() const override { return desk_.hidden(); }
    void hide() override { desk_.hide(); }
    void keep_hidden(double seconds) override { desk_.keep_hidden(seconds); }
    void show(bool bring_to_front = false) override { desk_.show(bring_to_front); }
    QString main_title() override { return qtext(desk_.main_title()); }
    QString foreground_title() override { return qtext(desk_._foreground_title()); }

    std::vector<WindowRecord> process_windows() override
    {
        std::vector<WindowRecord> out;
        for (const auto& w : desk_._process_windows())
            out.push_back({WindowHandle(w.handle), qtext(w.title), w.visible, w.owned});
        return out;
    }

    std::optional<WindowHandle> framing_window() override { return handle(desk_._framing_window()); }
    std::optional<WindowHandle> wait_framing_window(double seconds) override
    {
        return handle(desk_._wait_framing_window(seconds));
    }

    void press(const QString& combo) override
    {
        // A HotkeyError or DesktopError from the press leaves here as ValueError or
        // LightBurnError, which is what the interface promises its callers.
        with_station_errors([&] { desk_.press(utf8(combo)); });
    }
    void press_in_framing_window(const QString& combo) override
    {
        with_station_errors([&] { desk_.press_in_framing_window(utf8(combo)); });
    }
    bool click_button(const QString& name) override { return desk_.click_mode_button(utf8(name)); }
    bool stop_framing() override { return desk_._stop_framing_windows(); }
    bool stop_without_key() const override { return true; }
    // Windows process ids are 32-bit, as is unsigned long there, so the narrowing from qint64
    // keeps any real id intact.
    void set_started_process(qint64 pid) override { desk_.set_started_process((unsigned long)(pid)); }

private:
    static std::optional<WindowHandle> handle(std::optional<Win32Desktop::Handle> h)
    {
        // An absent handle stays absent instead of turning into a WindowHandle of 0, so callers
        // can test the optional alone.
        return h ? std::optional<WindowHandle>(WindowHandle(*h)) : std::nullopt;
    }

    Win32Desktop desk_;   // its own lock guards the hidden list and flag
};

} // namespace

// Outside the unnamed namespace because platform.cpp declares it itself and links to it.
std::unique_ptr<LightBurnWindows> make_win32_windows()
{
    return std::make_unique<Win32Windows>();
}
