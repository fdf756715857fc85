#pragma once
// The red light as the rest of the station sees it, until its controller
// is built: whether its screen is active (the station then stays pinned on
// top) and which framing mode LightBurn runs. The red-light controller takes
// this over (with its queue of LightBurn actions and the nudge record of
// the context); the shell and the lase only ask what is here.

#include <QString>
#include <optional>

class Framing {
public:
    // The red-light screen is active.
    bool active() const { return active_; }
    // Leaves the red-light mode when it is on.
    void leave() { active_ = false; }
    // The framing mode LightBurn runs (bounds, hull or contour), handed over
    // once: the lase that takes it stops the framing itself.
    std::optional<QString> take_mode()
    {
        std::optional<QString> m = mode_;
        mode_.reset();
        return m;
    }

private:
    bool active_ = false;
    std::optional<QString> mode_;
};
