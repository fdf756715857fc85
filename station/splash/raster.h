#pragma once
// Low-level drawing on 8-bit planes for the splash: the honeycomb, the drop
// shadows and the beam are made of single-channel images that are filled,
// blurred and scaled here, faster than going through QPainter per pixel.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace splash {

// A single-channel 8-bit image, rows packed.
struct Plane {
    int w = 0;
    int h = 0;
    std::vector<std::uint8_t> px;

    Plane() = default;
    Plane(int w_, int h_, std::uint8_t fill = 0) : w(w_), h(h_), px(std::size_t(w_) * std::size_t(h_), fill) {}
    std::uint8_t* row(int y) { return px.data() + std::size_t(y) * std::size_t(w); }
    const std::uint8_t* row(int y) const { return px.data() + std::size_t(y) * std::size_t(w); }
    std::uint8_t at(int x, int y) const { return row(y)[x]; }
};

// Runs fn(begin, end) over [0, n) split into one band per core; the calling
// thread takes the last band. Small ranges run on the caller alone.
void parallel_bands(int n, const std::function<void(int, int)>& fn, int min_band = 64);

// Gaussian blur of standard deviation sigma, approximated by three box
// blurs in each direction; pixels beyond the edges repeat the edge pixel.
void gaussian_blur(Plane& p, double sigma);

// Widths (odd) of the three boxes whose sum of variances is closest to
// sigma² (a standard construction; exposed for the tests).
std::vector<int> box_sizes(double sigma);

// Sampled Gaussian kernel of standard deviation sigma, normalised, from -r to r.
std::vector<double> gaussian_kernel(double sigma);

// A convex polygon filled into rows [y0, y1) of a plane with value v: a pixel
// is filled when its centre lies inside, with the left edge included and the
// right one left out, so polygons that share an edge never overlap or gap.
void fill_convex(Plane& p, const std::vector<std::pair<double, double>>& pts, std::uint8_t v, int y0, int y1);

// Where the horizontal line at height y crosses a convex polygon: false
// when it misses it, else the crossing from xl to xr.
bool convex_span_at(const std::vector<std::pair<double, double>>& pts, double y, double& xl, double& xr);

// The spans [x0, x1) of a convex polygon on the rows [y0, y1), clipped to
// [0, w): calls span(y, x0, x1) for each non-empty row.
void convex_spans(const std::vector<std::pair<double, double>>& pts, int w, int y0, int y1,
                  const std::function<void(int, int, int)>& span);

} // namespace splash
