#pragma once
// Image effects of the splash: drop shadows under its pieces and the laser
// beam down the middle of the background.

#include <QImage>
#include <QPoint>

namespace splash {

// The image on a soft black shadow: its alpha moved by offset, blurred by a
// Gaussian of blur, at 85 %. The result is larger by pad = 3 × blur + the
// larger offset component on every side, with the image itself at (pad, pad).
QImage with_shadow(const QImage& img, int blur, QPoint offset, int* pad = nullptr);

// The beam's sizes on a canvas w pixels wide.
struct BeamSize {
    int glow_width, glow_blur, core_width, tip_radius, tip_outline, half_cover;
    explicit BeamSize(int w);
};

// The background with a vertical beam at column cx, from top to bottom: a
// wide red glow and a thin pale core, both blurred. Only the columns the
// beam reaches are returned, starting at column *x0 of the background.
QImage beam_strip(const QImage& background, int cx, int* x0);

} // namespace splash
