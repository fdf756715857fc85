#pragma once
// Resampling for the splash: Lanczos (three lobes) for the logos, and the
// honeycomb's halving, which folds a light Gaussian blur into the same pass.

#include "splash/raster.h"

#include <QImage>
#include <vector>

namespace splash {

// The Lanczos window of three lobes.
double lanczos3(double x);

// src scaled to w × h with Lanczos, on premultiplied alpha (no dark fringes
// at transparent edges). The result is ARGB32_Premultiplied.
QImage lanczos_resize(const QImage& src, int w, int h);

// Taps of the 2:1 filter: a Gaussian of blur_sigma (in source pixels, 0 for
// none) followed by Lanczos down to half, folded into one kernel; taps
// under 0.2 % are left out. Output pixel i reads source pixels
// 2i + first + k for k in [0, weights.size()).
struct HalvingKernel {
    int first = 0;
    std::vector<double> weights;
};
HalvingKernel halving_kernel(double blur_sigma);

// The halving filter in fixed point, a row at a time, so that callers can
// stream an image through it band by band.
class Halver {
public:
    explicit Halver(double blur_sigma);
    int first() const { return first_; }
    int taps() const { return int(w_.size()); }
    // One output row from taps() source rows of width w (row t is source
    // row 2i + first() + t, clamped by the caller); acc is scratch.
    void down(const std::uint8_t* const* rows, int w, std::uint8_t* out, std::vector<std::int32_t>& acc) const;
    // A row of width w halved across into w / 2 pixels.
    void across(const std::uint8_t* in, int w, std::uint8_t* out) const;

private:
    static constexpr int SHIFT = 14;
    int first_ = 0;
    std::vector<std::int32_t> w_;
};

// The plane blurred by blur_sigma and halved in each direction.
Plane halve(const Plane& src, double blur_sigma);

} // namespace splash
