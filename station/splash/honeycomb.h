#pragma once
// The splash's background: dark bevelled hexagon tiles with soft shadows, a
// vignette and a darker middle behind the text.

#include <QImage>
#include <optional>

namespace splash {

// Draws the honeycomb at w × h (RGB32). cell is the hexagons' corner radius
// in pixels; none means max(14, min(w, h) / 21).
QImage honeycomb(int w, int h, std::optional<double> cell = std::nullopt);

} // namespace splash
