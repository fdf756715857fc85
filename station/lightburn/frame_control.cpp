/*
 * Drives LightBurn's framing through a FramingDesktop and remembers which mode it should now be
 * in. Starting presses the start key and then goes through set_frame_mode, which clicks the mode's
 * button or, once a click has failed, counts presses of the next-mode key. That count starts from
 * the remembered mode, so the mode is recorded only after the switch went through.
 */
#include "lightburn/frame_control.h"

#include "lightburn/keys.h"

#include <chrono>
#include <thread>

namespace {

// Serves as the check of a mode name as well as its position: callers that ignore the result rely
// on the throw.
int mode_index(const std::string& mode)
{
    for (std::size_t i = 0; i < FrameControl::FRAME_MODES.size(); ++i)
        if (mode == FrameControl::FRAME_MODES[i]) return int(i);
    throw std::invalid_argument("unknown framing mode '" + mode + "'");
}

} // namespace

FrameControl::FrameControl(FramingDesktop& desktop, LogSink log) : desktop_(desktop), log_(std::move(log)) {}

void FrameControl::log(LogLevel level, const std::string& line) const
{
    if (log_) log_(level, line);
}

std::optional<std::string> FrameControl::frame_mode() const
{
    std::lock_guard g(mode_lock_);
    return frame_mode_;
}

std::string FrameControl::button_name(const std::string& mode, const ModeButtons& names)
{
    const auto it = names.find(mode);
    if (it != names.end() && !it->second.empty()) return it->second;
    std::string name = mode;
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = char(name[0] - 'a' + 'A');
    return name;
}

int FrameControl::key_steps(const std::string& from, const std::string& to)
{
    const int n = int(FRAME_MODES.size());
    // The remainder keeps the sign in C++, so n is added before the second one: hull to bounds is
    // -1, then 2 presses; contour to bounds is -2, then 1.
    return ((mode_index(to) - mode_index(from)) % n + n) % n;
}

void FrameControl::start_framing(const std::string& mode, const std::string& start_key,
                                 const std::string& next_key, const ModeButtons& names)
{
    mode_index(mode);   // a bad mode presses nothing
    desktop_.press(start_key);
    set_frame_mode(mode, next_key, names);
}

void FrameControl::set_frame_mode(const std::string& mode, const std::string& next_key, const ModeButtons& names)
{
    mode_index(mode);
    const std::optional<std::string> current = frame_mode();
    if (current == mode) return;

    if (click_works_) {
        if (desktop_.click_mode_button(button_name(mode, names))) {
            std::lock_guard g(mode_lock_);
            frame_mode_ = mode;
            return;
        }
        // Nothing sets this back, so later switches go straight to the key. An exception from the
        // click skips this line and leaves clicking on.
        click_works_ = false;
        log(LogLevel::Info, "Pressing LightBurn's framing buttons by name didn't work; using " + next_key + " instead");
    }

    // With no mode known yet, bounds is assumed; asking for bounds then presses nothing and just
    // records it.
    const std::string from = current.value_or(FRAME_MODES[0]);
    const int steps = key_steps(from, mode);
    log(LogLevel::Info,
        "Framing mode " + from + " -> " + mode + ": " + next_key + " x" + std::to_string(steps));
    // The next-mode key is one key: a sequence (or a bad name) fails here,
    // before anything is pressed.
    if (steps > 0) parse_hotkey(next_key);
    for (int i = 0; i < steps; ++i) {
        std::this_thread::sleep_for(std::chrono::duration<double>(STEP_DELAY));
        desktop_.press_in_framing_window(next_key);
    }
    // Locked only for the write, so frame_mode() never waits for the slow key presses above.
    std::lock_guard g(mode_lock_);
    frame_mode_ = mode;
}

void FrameControl::stop_framing(const std::string& fallback_key)
{
    log(LogLevel::Info, "Stopping the red light");
    const bool stopped = desktop_.stop_framing_windows();
    if (desktop_.stop_without_key()) {
        if (!stopped) log(LogLevel::Info, "No Live Framing window open: red light already off");
        return;
    }
    if (stopped) return;
    if (!fallback_key.empty()) desktop_.press(fallback_key);
}
