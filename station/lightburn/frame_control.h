#pragma once
// LightBurn's red light (framing) worked through its own user interface: the
// frame hotkey turns it on, the Live Framing window's mode buttons (or its
// next-mode key) switch between bounds, hull and contour, Esc in that window
// stops it. LightBurn's command port has no framing commands.
//
// Qt-free, so the same steps run in the station and, against the real Win32
// desktop, in the tests under Wine. The station reaches them through
// LightBurnFraming (framing.h).

#include "lightburn/native.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// What framing needs from one desktop. Every operation blocks for up to a
// few seconds; errors are HotkeyError (bad key text) or the desktop's own.
class FramingDesktop {
public:
    virtual ~FramingDesktop() = default;
    // Gives LightBurn the keyboard and presses a hotkey or sequence.
    virtual void press(const std::string& combo) = 0;
    // Presses one hotkey in the Live Framing window.
    virtual void press_in_framing_window(const std::string& combo) = 0;
    // Clicks the framing window's mode button of that name; true when clicked.
    virtual bool click_mode_button(const std::string& name) = 0;
    // Stops framing in LightBurn's windows; true when there was one to stop.
    virtual bool stop_framing_windows() = 0;
    // True where that stop is the whole story (Windows): no key is pressed
    // when no framing window was found.
    virtual bool stop_without_key() const = 0;
};

// Mode to the name of LightBurn's button for it (redlight.mode_buttons); a
// missing or empty entry uses the mode's own name, capitalised.
using ModeButtons = std::map<std::string, std::string>;

class FrameControl {
public:
    // The modes in the order LightBurn's next-mode key steps through them;
    // after contour comes bounds again.
    static constexpr std::array<const char*, 3> FRAME_MODES = {"bounds", "hull", "contour"};

    FrameControl(FramingDesktop& desktop, LogSink log);

    // Presses start_key, then switches to mode.
    void start_framing(const std::string& mode, const std::string& start_key = "alt+r",
                       const std::string& next_key = "f1", const ModeButtons& names = {});
    // Switches the running red light to mode: by its button while clicks
    // work, else by pressing next_key as often as the modes lie apart. A
    // failure leaves frame_mode as it was.
    void set_frame_mode(const std::string& mode, const std::string& next_key = "f1",
                        const ModeButtons& names = {});
    // Stops the red light; where the desktop's own stop finds nothing (and
    // it is not Windows), presses fallback_key when it is not empty.
    void stop_framing(const std::string& fallback_key = "escape");

    // The mode LightBurn is believed to be in; none before the first switch.
    // LightBurn keeps its mode from one framing to the next, so stopping
    // leaves it.
    std::optional<std::string> frame_mode() const;
    // False for good after the first failed click of a mode button.
    bool click_works() const { return click_works_; }

    // The button name for a mode under these names.
    static std::string button_name(const std::string& mode, const ModeButtons& names);
    // Presses of the next-mode key from one mode to another.
    static int key_steps(const std::string& from, const std::string& to);

private:
    void log(LogLevel level, const std::string& line) const;

    FramingDesktop& desktop_;
    LogSink log_;
    mutable std::mutex mode_lock_;
    std::optional<std::string> frame_mode_;
    std::atomic<bool> click_works_{true};
};
