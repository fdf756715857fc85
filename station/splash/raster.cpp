/*
 * Blurs planes and turns convex polygons into pixel spans, sharing long loops out over threads.
 * gaussian_blur turns sigma into box widths, runs the boxes along the rows and then down the
 * columns; running sums keep the cost per pixel the same for any radius. The polygon functions
 * build on convex_span_at, which crosses a shape with one horizontal line. Calls made by
 * parallel_bands overlap in time, so each must write only to its own band.
 */
#include "splash/raster.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace splash {

// With n = 200, min_band 64 and three or more cores, the bands are [0, 66), [66, 133) and [133,
// 200). The workers are joined before the return, which is why they can hold fn by reference.
void parallel_bands(int n, const std::function<void(int, int)>& fn, int min_band)
{
    if (n <= 0) return;
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    const int bands = std::clamp(n / std::max(1, min_band), 1, cores);
    if (bands == 1) {
        fn(0, n);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(bands - 1));
    for (int b = 0; b < bands - 1; ++b) {
        const int begin = int(std::int64_t(n) * b / bands), end = int(std::int64_t(n) * (b + 1) / bands);
        workers.emplace_back([&fn, begin, end] { fn(begin, end); });
    }
    fn(int(std::int64_t(n) * (bands - 1) / bands), n);
    for (auto& t : workers) t.join();
}

std::vector<int> box_sizes(double sigma)
{
    constexpr int n = 3;
    const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    wl = std::max(1, wl);
    const int wu = wl + 2;
    // A box of width w has variance (w² - 1) / 12, and m is how many narrow boxes bring the sum
    // nearest sigma². For sigma 2, ideal is 4.12, so wl = 3 and wu = 5; m_ideal is 1.5, rounded to
    // 2, giving 3, 3, 5.
    const double m_ideal = (12.0 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4.0);
    const int m = int(std::lround(m_ideal));
    std::vector<int> sizes;
    for (int i = 0; i < n; ++i) sizes.push_back(i < m ? wl : wu);
    return sizes;
}

std::vector<double> gaussian_kernel(double sigma)
{
    // The tails are cut at three sigma, and dividing by the sum restores a total of 1. sigma must
    // be above 0, or the middle weight becomes 0 / 0.
    const int r = std::max(1, int(std::ceil(3.0 * sigma)));
    std::vector<double> k(std::size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[std::size_t(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (double& v : k) v /= sum;
    return k;
}

namespace {

// Fixed-point reciprocal of a box width: (sum * inv + half) >> 22 divides
// by the width with rounding; sums stay well inside 32 bits.
constexpr int SHIFT = 22;
std::uint32_t reciprocal(int width)
{
    return std::uint32_t(std::lround(double(1u << SHIFT) / width));
}

// src and dst must be different buffers: the pixel leaving the window is read after its place in
// dst was written.
void box_row(const std::uint8_t* src, std::uint8_t* dst, int w, int r)
{
    const std::uint32_t inv = reciprocal(2 * r + 1);
    // The first window spans -r to r, and the edge pixel stands for the r places before it as well
    // as itself.
    std::uint32_t sum = std::uint32_t(src[0]) * std::uint32_t(r + 1);
    for (int k = 1; k <= r; ++k) sum += src[std::min(k, w - 1)];
    for (int x = 0; x < w; ++x) {
        dst[x] = std::uint8_t((sum * inv + (1u << (SHIFT - 1))) >> SHIFT);
        sum += src[std::min(x + r + 1, w - 1)];
        sum -= src[std::max(x - r, 0)];
    }
}

// One vertical box pass over the columns [x0, x1), running sums per column
// walked down the rows so that every access stays within a row.
void box_columns(const Plane& src, Plane& dst, int r, int x0, int x1)
{
    const int n = x1 - x0, h = src.h;
    const std::uint32_t inv = reciprocal(2 * r + 1);
    std::vector<std::uint32_t> sum(std::size_t(n), 0);
    std::uint32_t* s = sum.data();
    {
        const std::uint8_t* top = src.row(0) + x0;
        for (int x = 0; x < n; ++x) s[x] = std::uint32_t(top[x]) * std::uint32_t(r + 1);
        for (int k = 1; k <= r; ++k) {
            const std::uint8_t* in = src.row(std::min(k, h - 1)) + x0;
            for (int x = 0; x < n; ++x) s[x] += in[x];
        }
    }
    for (int y = 0; y < h; ++y) {
        std::uint8_t* out = dst.row(y) + x0;
        const std::uint8_t* add = src.row(std::min(y + r + 1, h - 1)) + x0;
        const std::uint8_t* sub = src.row(std::max(y - r, 0)) + x0;
        for (int x = 0; x < n; ++x) {
            out[x] = std::uint8_t((s[x] * inv + (1u << (SHIFT - 1))) >> SHIFT);
            // The difference may wrap below zero, but unsigned arithmetic still brings the sum to
            // the right value.
            s[x] += std::uint32_t(add[x]) - std::uint32_t(sub[x]);
        }
    }
}

} // namespace

void gaussian_blur(Plane& p, double sigma)
{
    if (p.w == 0 || p.h == 0 || sigma <= 0) return;
    std::vector<int> radii;
    // A box of width 1 changes nothing: sigma 0.5 gives 1, 1, 1 and leaves the plane as it was.
    for (int size : box_sizes(sigma))
        if (size > 1) radii.push_back(size / 2);
    if (radii.empty()) return;

    parallel_bands(p.h, [&](int y0, int y1) {
        std::vector<std::uint8_t> a(std::size_t(p.w)), b(std::size_t(p.w));
        for (int y = y0; y < y1; ++y) {
            std::copy(p.row(y), p.row(y) + p.w, a.begin());
            for (int r : radii) {
                box_row(a.data(), b.data(), p.w, r);
                a.swap(b);
            }
            std::copy(a.begin(), a.end(), p.row(y));
        }
    });
    Plane tmp(p.w, p.h);
    for (int r : radii) {
        parallel_bands(p.w, [&](int x0, int x1) { box_columns(p, tmp, r, x0, x1); });
        // A column pass still needs rows above the one it writes, hence the second plane. The
        // swap, made once all bands have finished, feeds the result to the next pass and leaves
        // the last one in p.
        std::swap(p.px, tmp.px);
    }
}

bool convex_span_at(const std::vector<std::pair<double, double>>& pts, double y, double& xl, double& xr)
{
    const std::size_t n = pts.size();
    int hits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& [ax, ay] = pts[i];
        const auto& [bx, by] = pts[(i + 1) % n];
        // Half-open heights count a corner on the side of the shape once, and skip level edges,
        // which would divide by zero below.
        if (!((ay <= y && y < by) || (by <= y && y < ay))) continue;
        const double x = ax + (y - ay) * (bx - ax) / (by - ay);
        if (hits++ == 0) {
            xl = xr = x;
        } else {
            xl = std::min(xl, x);
            xr = std::max(xr, x);
        }
    }
    return hits >= 2;
}

void convex_spans(const std::vector<std::pair<double, double>>& pts, int w, int y0, int y1,
                  const std::function<void(int, int, int)>& span)
{
    if (pts.size() < 3) return;
    double ymin = pts[0].second, ymax = pts[0].second;
    for (const auto& [x, y] : pts) {
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
    }
    const int first = std::max(y0, int(std::ceil(ymin - 0.5)));
    const int last = std::min(y1, int(std::ceil(ymax - 0.5)));
    for (int y = first; y < last; ++y) {
        double xl = 0, xr = 0;
        if (!convex_span_at(pts, y + 0.5, xl, xr)) continue;
        // A centre exactly on the left edge is in, on the right edge out: shapes meeting at x =
        // 2.5 get x1 = 2 and x0 = 2.
        const int x0 = std::max(0, int(std::ceil(xl - 0.5)));
        const int x1 = std::min(w, int(std::ceil(xr - 0.5)));
        if (x0 < x1) span(y, x0, x1);
    }
}

void fill_convex(Plane& p, const std::vector<std::pair<double, double>>& pts, std::uint8_t v, int y0, int y1)
{
    // convex_spans clips columns to the width but takes rows as given, so they are clamped to the
    // plane here.
    convex_spans(pts, p.w, std::max(0, y0), std::min(p.h, y1),
                 [&](int y, int x0, int x1) { std::fill(p.row(y) + x0, p.row(y) + x1, v); });
}

} // namespace splash
