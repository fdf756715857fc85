#include "splash/honeycomb.h"

#include "splash/raster.h"
#include "splash/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace splash {

namespace {

using Poly = std::vector<std::pair<double, double>>;

// Corner k of a hexagon with a corner at the top, at -90° + 60° k (y down).
std::pair<double, double> corner(double cx, double cy, double radius, int k)
{
    const double a = (-90.0 + 60.0 * k) * std::numbers::pi / 180.0;
    return {cx + radius * std::cos(a), cy + radius * std::sin(a)};
}

Poly hexagon(double cx, double cy, double radius)
{
    Poly p;
    for (int k = 0; k < 6; ++k) p.push_back(corner(cx, cy, radius, k));
    return p;
}

// Grey of bevel facet k, lit from the lower right: the facet's direction is
// halfway between its two corners, -60° + 60° k.
int facet_grey(int k)
{
    const double m = (-60.0 + 60.0 * k) * std::numbers::pi / 180.0;
    const double lit = 0.6 * std::cos(m) + 0.8 * std::sin(m);
    return int(40.0 + 34.0 * lit + (lit > 0.6 ? 14.0 : 0.0));
}

// A filled shape known by its rows and its span at a height.
struct Shape {
    double top, bottom;
    std::function<bool(double y, double& xl, double& xr)> span;
};

Shape convex_shape(Poly poly)
{
    double top = poly[0].second, bottom = top;
    for (const auto& p : poly) {
        top = std::min(top, p.second);
        bottom = std::max(bottom, p.second);
    }
    return {top, bottom, [poly = std::move(poly)](double y, double& xl, double& xr) {
                return convex_span_at(poly, y, xl, xr);
            }};
}

Shape ellipse_shape(double x0, double y0, double x1, double y1)
{
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
    return {y0, y1, [=](double y, double& xl, double& xr) {
                const double d = (y - cy) / ry;
                if (d * d >= 1) return false;
                const double half = rx * std::sqrt(1 - d * d);
                xl = cx - half;
                xr = cx + half;
                return true;
            }};
}

// The union of shapes filled with value, on a coarse grid whose cells are
// step × step pixels: each cell gets value × the share of it covered (exact
// across, four samples down). For masks that are blurred far more than a
// cell, this is the full-size mask blurred and sampled at the cells.
Plane coarse_cover(int gw, int gh, double step, const std::vector<Shape>& shapes, int value)
{
    Plane out(gw, gh);
    std::vector<float> acc(static_cast<std::size_t>(gw));
    std::vector<std::pair<double, double>> spans;
    const double right = gw * step;
    for (int j = 0; j < gh; ++j) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (int s = 0; s < 4; ++s) {
            const double y = (j + (s + 0.5) / 4) * step;
            spans.clear();
            for (const Shape& sh : shapes) {
                double xl = 0, xr = 0;
                if (y >= sh.top && y < sh.bottom && sh.span(y, xl, xr) && xr > 0 && xl < right)
                    spans.emplace_back(std::max(0.0, xl), std::min(right, xr));
            }
            std::sort(spans.begin(), spans.end());
            for (std::size_t i = 0; i < spans.size();) {
                auto [xl, xr] = spans[i];
                for (++i; i < spans.size() && spans[i].first <= xr; ++i) xr = std::max(xr, spans[i].second);
                for (int c = int(xl / step); c < gw && c * step < xr; ++c) {
                    const double cover = std::min(xr, (c + 1) * step) - std::max(xl, c * step);
                    if (cover > 0) acc[std::size_t(c)] += float(cover / step / 4);
                }
            }
        }
        for (int i = 0; i < gw; ++i) out.row(j)[i] = std::uint8_t(std::lround(std::min(1.0f, acc[std::size_t(i)]) * value));
    }
    return out;
}

// A smooth field on a coarse grid whose cells are step × step pixels.
struct Grid {
    int w = 0, h = 0;
    double step = 1;
    std::vector<float> v;

    float at(int i, int j) const { return v[std::size_t(j) * std::size_t(w) + std::size_t(i)]; }
    // Bilinear reading at a point given in pixels.
    float sample(double px, double py) const
    {
        const double gx = std::clamp(px / step - 0.5, 0.0, double(w - 1)), gy = std::clamp(py / step - 0.5, 0.0, double(h - 1));
        const int i = std::min(int(gx), w - 1), j = std::min(int(gy), h - 1);
        const int i1 = std::min(i + 1, w - 1), j1 = std::min(j + 1, h - 1);
        const float fx = float(gx - i), fy = float(gy - j);
        const float top = at(i, j) + (at(i1, j) - at(i, j)) * fx, bottom = at(i, j1) + (at(i1, j1) - at(i, j1)) * fx;
        return top + (bottom - top) * fy;
    }
};

// A mask of blur sigma on a grid coarse enough to be cheap and fine enough
// to stay smooth when read back bilinearly (the blur spans 4+ cells).
Grid coarse_mask(int w, int h, double sigma, const std::vector<Shape>& shapes, int value)
{
    Grid g;
    g.step = std::max(1.0, std::floor(sigma / 4));
    g.w = int(std::ceil(w / g.step));
    g.h = int(std::ceil(h / g.step));
    Plane p = coarse_cover(g.w, g.h, g.step, shapes, value);
    gaussian_blur(p, sigma / g.step);
    g.v.assign(p.px.begin(), p.px.end());
    return g;
}

// Bilinear reading of a grid at every pixel centre of a row.
class Upsampler {
public:
    Upsampler(const Grid& grid, int w) : g_(grid), x0_(static_cast<std::size_t>(w)), fx_(static_cast<std::size_t>(w))
    {
        for (int x = 0; x < w; ++x) {
            const double gx = std::clamp((x + 0.5) / g_.step - 0.5, 0.0, double(g_.w - 1));
            x0_[std::size_t(x)] = std::min(int(gx), g_.w - 1);
            fx_[std::size_t(x)] = float(gx - x0_[std::size_t(x)]);
        }
    }
    // The values of row y at every pixel; line is scratch.
    void row(int y, float* out, std::vector<float>& line) const
    {
        const double gy = std::clamp((y + 0.5) / g_.step - 0.5, 0.0, double(g_.h - 1));
        const int y0 = std::min(int(gy), g_.h - 1), y1 = std::min(y0 + 1, g_.h - 1);
        const float fy = float(gy - y0);
        line.resize(std::size_t(g_.w) + 1);
        for (int i = 0; i < g_.w; ++i) line[std::size_t(i)] = g_.at(i, y0) + (g_.at(i, y1) - g_.at(i, y0)) * fy;
        line[std::size_t(g_.w)] = line[std::size_t(g_.w) - 1];
        const std::size_t n = x0_.size();
        for (std::size_t x = 0; x < n; ++x) {
            const float a = line[std::size_t(x0_[x])], b = line[std::size_t(x0_[x]) + 1];
            out[x] = a + (b - a) * fx_[x];
        }
    }

private:
    const Grid& g_;
    std::vector<int> x0_;
    std::vector<float> fx_;
};

} // namespace

QImage honeycomb(int w, int h, std::optional<double> cell)
{
    w = std::max(1, w);
    h = std::max(1, h);
    // Drawn at twice the size and halved, for smooth edges.
    const int W = 2 * w, H = 2 * h;
    const double R = 2.0 * cell.value_or(std::max(14.0, std::min(w, h) / 21.0));
    const double row_step = 1.5 * R, col_step = std::sqrt(3.0) * R;

    struct Centre {
        double x, y;
    };
    std::vector<Centre> cells;
    const int rows = int(H / row_step) + 2, cols = int(W / col_step) + 2;
    for (int r = -1; r < rows; ++r)
        for (int c = -1; c < cols; ++c)
            cells.push_back({c * col_step + ((r % 2 != 0) ? col_step / 2 : 0.0), r * row_step});

    // Shadows: a larger hexagon per cell, moved down and right, blurred.
    std::vector<Shape> shadows;
    for (const Centre& c : cells) shadows.push_back(convex_shape(hexagon(c.x + 0.12 * R, c.y + 0.2 * R, 0.9 * R)));
    const Grid shadow = coarse_mask(W, H, std::max(2.0, R / 6), shadows, 235);

    // Vignette and middle shade at the final size: black through a blurred
    // ellipse mask each. Both are smooth, so the share of each pixel they
    // keep is worked out once on the finer of their grids.
    const Grid vignette = coarse_mask(w, h, std::max(w, h) / 7, {ellipse_shape(-0.05 * w, -0.12 * h, 1.05 * w, 1.12 * h)}, 255);
    const Grid middle = coarse_mask(w, h, std::max(w, h) / 12, {ellipse_shape(0.25 * w, 0.2 * h, 0.75 * w, 0.8 * h)}, 70);
    Grid keep = middle;
    for (int j = 0; j < keep.h; ++j)
        for (int i = 0; i < keep.w; ++i) {
            const double x = (i + 0.5) * keep.step, y = (j + 0.5) * keep.step;
            const int a = int((255.0f - vignette.sample(x, y)) * 0.85f);
            keep.v[std::size_t(j) * std::size_t(keep.w) + std::size_t(i)] =
                (1.0f - a / 255.0f) * (1.0f - middle.at(i, j) / 255.0f);
        }

    // The base (6, 6, 7) darkened through the shadow. Red equals green
    // everywhere, and blue is green plus a little (0 to 3), so green is
    // kept in full and blue as that little.
    std::array<std::uint8_t, 256> base_g{}, base_d{};
    for (int m = 0; m < 256; ++m) {
        const long g = std::lround(6.0 * (255 - m) / 255.0), b = std::lround(7.0 * (255 - m) / 255.0);
        base_g[std::size_t(m)] = std::uint8_t(g);
        base_d[std::size_t(m)] = std::uint8_t(b - g);
    }
    std::array<std::uint8_t, 6> grey{};
    for (int k = 0; k < 6; ++k) grey[std::size_t(k)] = std::uint8_t(facet_grey(k));

    // The tiles' soft edge (a Gaussian of 1.2 at the doubled size) and the
    // Lanczos halving are one filter. Tiles are laid straight on the base
    // before it, which matches blurring the tile layer alone: under a tile's
    // edge the base is flat after its own, much wider, shadow blur.
    const Halver halver(1.2);
    const int F = halver.first(), T = halver.taps();

    QImage out(w, h, QImage::Format_RGB32);
    // Bands of output rows, each drawn at the doubled size into buffers of
    // its own and halved at once: the doubled image never exists whole.
    parallel_bands(h, [&](int y0, int y1) {
        constexpr int BAND = 32;
        const Upsampler up_shadow(shadow, W), up_keep(keep, w);
        std::vector<std::uint8_t> g, d, half_g(static_cast<std::size_t>(W)), out_g(static_cast<std::size_t>(w));
        std::vector<float> m(static_cast<std::size_t>(W)), k(static_cast<std::size_t>(w)), line;
        std::vector<std::int32_t> acc;
        std::vector<const std::uint8_t*> taps(static_cast<std::size_t>(T));
        for (int b0 = y0; b0 < y1; b0 += BAND) {
            const int b1 = std::min(y1, b0 + BAND);
            const int r0 = std::max(0, 2 * b0 + F), r1 = std::min(H, 2 * (b1 - 1) + F + T);
            g.resize(std::size_t(r1 - r0) * std::size_t(W));
            d.resize(g.size());
            auto grow = [&](int r) { return g.data() + std::size_t(r - r0) * std::size_t(W); };
            auto drow = [&](int r) { return d.data() + std::size_t(r - r0) * std::size_t(W); };
            for (int r = r0; r < r1; ++r) {
                up_shadow.row(r, m.data(), line);
                std::uint8_t *gr = grow(r), *dr = drow(r);
                for (int x = 0; x < W; ++x) {
                    const int k = int(m[std::size_t(x)] + 0.5f);
                    gr[x] = base_g[std::size_t(k)];
                    dr[x] = base_d[std::size_t(k)];
                }
            }
            // Six bevel facets between the outer and inner hexagon, then the
            // inner fill.
            auto fill = [&](const Poly& poly, std::uint8_t gv, std::uint8_t dv) {
                convex_spans(poly, W, r0, r1, [&](int y, int x0, int x1) {
                    std::fill(grow(y) + x0, grow(y) + x1, gv);
                    std::fill(drow(y) + x0, drow(y) + x1, dv);
                });
            };
            for (const Centre& c : cells) {
                if (c.y + R < r0 || c.y - R > r1) continue;
                for (int k = 0; k < 6; ++k) {
                    const Poly facet{corner(c.x, c.y, 0.86 * R, k), corner(c.x, c.y, 0.86 * R, (k + 1) % 6),
                                     corner(c.x, c.y, 0.5 * R, (k + 1) % 6), corner(c.x, c.y, 0.5 * R, k)};
                    fill(facet, grey[std::size_t(k)], 2);
                }
                fill(hexagon(c.x, c.y, 0.5 * R), 33, 3);
            }
            for (int y = b0; y < b1; ++y) {
                for (int t = 0; t < T; ++t) taps[std::size_t(t)] = grow(std::clamp(2 * y + F + t, 0, H - 1));
                halver.down(taps.data(), W, half_g.data(), acc);
                halver.across(half_g.data(), W, out_g.data());
                up_keep.row(y, k.data(), line);
                const std::uint8_t *d0 = drow(std::min(2 * y, H - 1)), *d1 = drow(std::min(2 * y + 1, H - 1));
                auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
                for (int x = 0; x < w; ++x) {
                    // Blue's small excess over green takes a plain 2 × 2 mean.
                    const float dv = float(d0[2 * x] + d0[2 * x + 1] + d1[2 * x] + d1[2 * x + 1]) * 0.25f;
                    const float keep_x = k[std::size_t(x)], gf = out_g[std::size_t(x)];
                    const int gv = int(gf * keep_x + 0.5f);
                    const int bv = std::min(255, int((gf + dv) * keep_x + 0.5f));
                    o[x] = qRgb(gv, gv, bv);
                }
            }
        }
    });
    return out;
}

} // namespace splash
