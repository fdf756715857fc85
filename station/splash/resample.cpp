/*
 * Scales images with a Lanczos filter by two routes. lanczos_resize takes any target size: it
 * works out float weights per output column and row, filters across into a float buffer, then down
 * into bytes. halve goes only to half size: halving_kernel builds one set of weights shared by all
 * output pixels, Halver turns them into integers, and each output row passes through down and then
 * across.
 */
#include "splash/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace splash {

double lanczos3(double x)
{
    x = std::fabs(x);
    if (x < 1e-9) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

namespace {

// Source taps of one output pixel along one direction.
struct Taps {
    int lo = 0;
    std::vector<float> w;
};

std::vector<Taps> lanczos_taps(int src, int dst)
{
    const double scale = double(src) / dst;
    const double stretch = std::max(scale, 1.0);
    const double support = 3.0 * stretch;
    std::vector<Taps> out(static_cast<std::size_t>(dst));
    for (int i = 0; i < dst; ++i) {
        const double centre = (i + 0.5) * scale;
        const int lo = std::max(0, int(std::floor(centre - support)));
        const int hi = std::min(src, int(std::ceil(centre + support)));
        Taps& t = out[std::size_t(i)];
        t.lo = lo;
        double sum = 0;
        std::vector<double> w;
        for (int j = lo; j < hi; ++j) {
            w.push_back(lanczos3((j + 0.5 - centre) / stretch));
            sum += w.back();
        }
        // Dividing by the sum makes up for taps cut off at the borders, which would otherwise
        // darken the edges.
        for (double v : w) t.w.push_back(float(sum != 0 ? v / sum : 0));
    }
    return out;
}

std::uint8_t clamp_byte(float v)
{
    return std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

QImage lanczos_resize(const QImage& src_in, int w, int h)
{
    // At least one pixel each way, so a null source or a zero size still gives a valid,
    // transparent image.
    QImage out(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
    const QImage src = src_in.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (src.isNull() || w <= 0 || h <= 0) {
        out.fill(Qt::transparent);
        return out;
    }
    const int sw = src.width(), sh = src.height();
    const auto xt = lanczos_taps(sw, w);
    const auto yt = lanczos_taps(sh, h);

    // Across first, into floats (one value per byte of a pixel).
    std::vector<float> mid(std::size_t(w) * std::size_t(sh) * 4);
    for (int y = 0; y < sh; ++y) {
        const std::uint8_t* in = src.constScanLine(y);
        float* o = mid.data() + std::size_t(y) * std::size_t(w) * 4;
        for (int x = 0; x < w; ++x) {
            const Taps& t = xt[std::size_t(x)];
            float acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < t.w.size(); ++k) {
                const std::uint8_t* p = in + std::size_t(t.lo + int(k)) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += t.w[k] * p[c];
            }
            for (int c = 0; c < 4; ++c) o[x * 4 + c] = acc[c];
        }
    }
    // Then down, keeping every colour byte within its alpha.
    const int alpha = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? 3 : 0;
    for (int y = 0; y < h; ++y) {
        const Taps& t = yt[std::size_t(y)];
        std::uint8_t* o = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < t.w.size(); ++k) {
                const float* p = mid.data() + (std::size_t(t.lo + int(k)) * std::size_t(w) + std::size_t(x)) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += t.w[k] * p[c];
            }
            std::uint8_t b[4];
            // Overshoot can lift a colour above its alpha, which premultiplied pixels do not
            // allow: colour 130 with alpha 120 becomes 120. Alpha is clamped in this loop too,
            // before the next one compares with it.
            for (int c = 0; c < 4; ++c) b[c] = clamp_byte(acc[c]);
            for (int c = 0; c < 4; ++c)
                if (c != alpha) b[c] = std::min(b[c], b[alpha]);
            std::copy(b, b + 4, o + x * 4);
        }
    }
    return out;
}

HalvingKernel halving_kernel(double blur_sigma)
{
    // Lanczos at 2:1: output pixel i is centred at source 2i + 1; source
    // pixel 2i + t (centre 2i + t + 0.5) weighs lanczos3((t - 0.5) / 2).
    std::vector<double> lz;
    // At t = -5 and t = 6 the distance is 2.75, inside the window; one step further it is 3.25,
    // where the weight is zero. Hence twelve taps.
    for (int t = -5; t <= 6; ++t) lz.push_back(lanczos3((t - 0.5) / 2.0));
    std::vector<double> g{1.0};
    int gr = 0;
    if (blur_sigma > 0) {
        g = gaussian_kernel(blur_sigma);
        gr = int(g.size() / 2);
    }
    // Blur then sample: offsets t + k, k in [-gr, gr].
    HalvingKernel k;
    k.first = -5 - gr;
    // Convolving the two lists: index a + b stands for source offset first + a + b.
    k.weights.assign(lz.size() + g.size() - 1, 0.0);
    for (std::size_t a = 0; a < lz.size(); ++a)
        for (std::size_t b = 0; b < g.size(); ++b) k.weights[a + b] += lz[a] * g[b];
    // Drop the negligible ends, then make the rest sum to one.
    while (k.weights.size() > 1 && std::fabs(k.weights.front()) < 2e-3) {
        // first moves along with each weight dropped in front, so the others keep their source
        // offsets.
        k.weights.erase(k.weights.begin());
        ++k.first;
    }
    while (k.weights.size() > 1 && std::fabs(k.weights.back()) < 2e-3) k.weights.pop_back();
    double sum = 0;
    for (double v : k.weights) sum += v;
    for (double& v : k.weights) v /= sum;
    return k;
}

// Weights become integers in units of 1 / 16384. Each is rounded alone, so the total can miss
// 16384; if it comes to 16382, the largest tap gets 2 more.
Halver::Halver(double blur_sigma)
{
    const HalvingKernel k = halving_kernel(blur_sigma);
    first_ = k.first;
    std::int32_t total = 0;
    for (double v : k.weights) total += w_.emplace_back(std::int32_t(std::lround(v * (1 << SHIFT))));
    // Rounding leftovers go to the largest tap, so flat areas stay exact.
    *std::max_element(w_.begin(), w_.end()) += (1 << SHIFT) - total;
}

void Halver::down(const std::uint8_t* const* rows, int w, std::uint8_t* out, std::vector<std::int32_t>& acc) const
{
    // Starting at half a unit makes the shift below round to the nearest instead of down.
    acc.assign(std::size_t(w), 1 << (SHIFT - 1));
    std::int32_t* a = acc.data();
    // Whole rows at a time, which the compiler vectorises.
    for (std::size_t t = 0; t < w_.size(); ++t) {
        const std::uint8_t* in = rows[t];
        const std::int32_t wt = w_[t];
        for (int x = 0; x < w; ++x) a[x] += wt * in[x];
    }
    for (int x = 0; x < w; ++x) out[x] = std::uint8_t(std::clamp(a[x] >> SHIFT, 0, 255));
}

void Halver::across(const std::uint8_t* in, int w, std::uint8_t* out) const
{
    const int taps = int(w_.size()), ow = w / 2;
    const std::int32_t* wt = w_.data();
    auto clamped = [&](int x) {
        const int s0 = 2 * x + first_;
        std::int32_t acc = 1 << (SHIFT - 1);
        for (int t = 0; t < taps; ++t) acc += wt[t] * in[std::clamp(s0 + t, 0, w - 1)];
        out[x] = std::uint8_t(std::clamp(acc >> SHIFT, 0, 255));
    };
    // Away from the edges, split the row into its even and odd pixels: then
    // each tap reads one of them straight along, which vectorises.
    auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); };
    // Output pixels from xa up to xb have all their taps inside the row. With w = 100, first_ = -5
    // and 12 taps, xa is 3 and xb is 47, so pixels 0 to 2 and 47 to 49 need the clamped reads.
    const int xa = std::min(ow, std::max(0, -floor_half(first_)));
    const int xb = std::max(xa, std::min(ow, floor_half(w - first_ - taps) + 1));
    for (int x = 0; x < xa; ++x) clamped(x);
    for (int x = xb; x < ow; ++x) clamped(x);
    if (xa >= xb) return;
    thread_local std::vector<std::uint8_t> even, odd;
    thread_local std::vector<std::int32_t> acc;
    even.resize(std::size_t(w + 1) / 2);
    odd.resize(std::size_t(w) / 2);
    for (int i = 0; i < (w + 1) / 2; ++i) even[std::size_t(i)] = in[2 * i];
    for (int i = 0; i < w / 2; ++i) odd[std::size_t(i)] = in[2 * i + 1];
    acc.assign(std::size_t(xb - xa), 1 << (SHIFT - 1));
    std::int32_t* a = acc.data();
    for (int t = 0; t < taps; ++t) {
        const int s = first_ + t;   // source offset from 2x
        // Source 2x + s is entry x + (s >> 1) of the odd or even half. The shift rounds down for
        // negative s too: s = -5 gives odd entry x - 3, which is source 2x - 5.
        const std::uint8_t* p = ((s & 1) ? odd.data() : even.data()) + (s >> 1) + xa;
        const std::int32_t k = wt[t];
        for (int i = 0; i < xb - xa; ++i) a[i] += k * p[i];
    }
    for (int i = 0; i < xb - xa; ++i) out[xa + i] = std::uint8_t(std::clamp(a[i] >> SHIFT, 0, 255));
}

// down leaves a row still src.w wide, which across then halves. Taps beyond the plane repeat its
// edge rows and pixels, and a plane one pixel wide or high gives an empty result.
Plane halve(const Plane& src, double blur_sigma)
{
    const Halver hv(blur_sigma);
    Plane out(src.w / 2, src.h / 2);
    if (out.w == 0 || out.h == 0) return out;
    std::vector<std::int32_t> acc;
    std::vector<const std::uint8_t*> rows(std::size_t(hv.taps()));
    std::vector<std::uint8_t> mid(std::size_t(src.w));
    for (int y = 0; y < out.h; ++y) {
        for (int t = 0; t < hv.taps(); ++t) rows[std::size_t(t)] = src.row(std::clamp(2 * y + hv.first() + t, 0, src.h - 1));
        hv.down(rows.data(), src.w, mid.data(), acc);
        hv.across(mid.data(), src.w, out.row(y));
    }
    return out;
}

} // namespace splash
