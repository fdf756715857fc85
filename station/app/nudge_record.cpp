#include "app/nudge_record.h"

#include "app/kit.h"

#include <algorithm>
#include <cmath>

namespace {

// The nearest multiple of 10^-places; halves go to the even one.
double rounded(double v, int places)
{
    const double f = std::pow(10.0, places);
    return std::nearbyint(v * f) / f;
}

} // namespace

Nudge NudgeRecord::added(Nudge n, double dx, double dy, double dscale)
{
    n.dx = rounded(n.dx + dx, 3);
    n.dy = rounded(n.dy + dy, 3);
    n.scale = rounded(std::clamp(n.scale + dscale, MIN_SCALE, MAX_SCALE), 4);
    // A sum that rounds to nothing is 0, never -0 ("X +0.0 mm").
    if (n.dx == 0.0) n.dx = 0.0;
    if (n.dy == 0.0) n.dy = 0.0;
    return n;
}

QString nudge_text(const Nudge& n)
{
    return QStringLiteral("dx %1, dy %2, scale %3 (%4)")
        .arg(Kit::short_number(n.dx), Kit::short_number(n.dy), Kit::short_number(n.scale),
             n.program.value_or(QStringLiteral("no program")));
}
