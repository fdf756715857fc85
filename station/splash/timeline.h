#pragma once
// The splash's timeline: when each piece comes in, and how it eases.

#include <algorithm>
#include <cmath>

namespace splash {

struct Phase {
    double start;
    double length;
};

// Start and length in seconds on the timeline.
inline constexpr Phase BEAM{0.15, 1.1};   // the drop uses its first 70 %
inline constexpr Phase LOGO{0.55, 0.7};   // the maker's logo
inline constexpr Phase DK{0.85, 0.6};     // the product logo
inline constexpr Phase TITLE{1.0, 0.6};
inline constexpr Phase TAG{1.25, 0.6};
inline constexpr double STATUS_AT = 1.4;  // the status line is filled in from here
inline constexpr double LIFT = 0.7;       // the curtain's length
inline constexpr double HOLD = 0.05;      // how far each frame holds the curtain back while waiting

// (now - start) / length, held between 0 and 1.
inline double _phase(double now, double start, double length)
{
    return std::clamp((now - start) / length, 0.0, 1.0);
}
inline double _phase(double now, Phase p)
{
    return _phase(now, p.start, p.length);
}

inline double _ease_out(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return 1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t);
}

inline double _ease_in(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * t;
}

// A piece's alpha in steps of 1/20 (halves to even), so it is redrawn at
// most 21 times while it fades in.
inline double alpha_step(double a)
{
    return std::nearbyint(a * 20.0) / 20.0;
}

} // namespace splash
