/*
 * Shadows and the beam reach their softness by different routes. A shadow is an alpha plane put
 * through gaussian_blur and painted black under the image. The beam is the same on every row, so
 * beam_strip takes its sizes from BeamSize, works out one row of strengths with a sampled Gaussian
 * kernel and blends that row down a strip cut from the background.
 */
#include "splash/effects.h"

#include "splash/raster.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace splash {

// With blur 4 and offset (2, 3), pad is 12 + 3 = 15: a 100 × 40 image gives 130 × 70, its shadow
// starting at (17, 18) before the blur and the image drawn last at (15, 15).
QImage with_shadow(const QImage& src, int blur, QPoint offset, int* pad_out)
{
    const QImage img = src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int pad = 3 * blur + std::max(offset.x(), offset.y());
    const int W = img.width() + 2 * pad, H = img.height() + 2 * pad;
    Plane a(W, H);
    for (int y = 0; y < img.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        const int ty = y + pad + offset.y();
        if (ty < 0 || ty >= H) continue;
        std::uint8_t* row = a.row(ty);
        for (int x = 0; x < img.width(); ++x) {
            const int tx = x + pad + offset.x();
            if (tx >= 0 && tx < W) row[tx] = std::uint8_t(qAlpha(in[x]));
        }
    }
    gaussian_blur(a, blur);
    QImage out(W, H, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < H; ++y) {
        auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        const std::uint8_t* row = a.row(y);
        // Black needs no premultiplying, so only alpha varies; full cover gives int(255 × 0.85) =
        // 216.
        for (int x = 0; x < W; ++x) o[x] = qRgba(0, 0, 0, int(row[x] * 0.85));
    }
    QPainter p(&out);
    p.drawImage(pad, pad, img);
    p.end();
    if (pad_out) *pad_out = pad;
    return out;
}

// Shares of the width, with minimums for small canvases: at w = 1920 the glow is 21 wide with blur
// 14 and the core 2.
BeamSize::BeamSize(int w)
    : glow_width(std::max(10, w / 90)), glow_blur(std::max(6, w / 130)), core_width(std::max(2, w / 700)),
      tip_radius(std::max(5, w / 260)), tip_outline(std::max(2, std::max(5, w / 260) / 2)),
      half_cover(std::max(30, w / 40))
{
}

namespace {

// The strength (0 to 255) across the columns [x0, x1) of a vertical line of
// the given width centred on cx, blurred by a Gaussian of sigma.
std::vector<double> line_profile(int cx, int width, double sigma, int x0, int x1)
{
    const int left = cx - width / 2, right = left + width;
    const std::vector<double> k = gaussian_kernel(sigma);
    const int r = int(k.size() / 2);
    std::vector<double> out(std::size_t(x1 - x0), 0.0);
    for (int x = x0; x < x1; ++x) {
        double v = 0;
        // The kernel's weights total 1, so the strength reaches 255 only where the whole kernel
        // fits inside the line.
        for (int i = -r; i <= r; ++i)
            if (x + i >= left && x + i < right) v += 255.0 * k[std::size_t(i + r)];
        out[std::size_t(x - x0)] = v;
    }
    return out;
}

void paint_columns(QImage& img, int x0, const std::vector<double>& alpha, QRgb colour)
{
    const int n = int(alpha.size());
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int i = 0; i < n; ++i) {
            const int x = x0 + i;
            const int a = int(alpha[std::size_t(i)]);
            if (x < 0 || x >= img.width() || a <= 0) continue;
            const QRgb c = row[x];
            auto mix = [a](int bg, int fg) { return (bg * (255 - a) + fg * a + 127) / 255; };
            row[x] = qRgb(mix(qRed(c), qRed(colour)), mix(qGreen(c), qGreen(colour)), mix(qBlue(c), qBlue(colour)));
        }
    }
}

} // namespace

QImage beam_strip(const QImage& background, int cx, int* x0_out)
{
    const BeamSize s(background.width());
    // The kernel ends at ceil(3 × blur), so 4 × blur lets the glow fade out inside the strip: 10 +
    // 56 + 2 = 68 columns each side at width 1920.
    const int reach = s.glow_width / 2 + 4 * s.glow_blur + 2;
    const int x0 = std::clamp(cx - reach, 0, background.width()), x1 = std::clamp(cx + reach + 1, x0, background.width());
    if (x0_out) *x0_out = x0;
    QImage out = background.copy(x0, 0, x1 - x0, background.height()).convertToFormat(QImage::Format_RGB32);
    if (out.isNull() || out.width() == 0) return out;
    std::vector<double> glow = line_profile(cx, s.glow_width, s.glow_blur, x0, x1);
    for (double& v : glow) v *= 0.9;
    // Strip column 0 is background column x0, where both profiles start. The glow goes first so
    // that the core is blended over it.
    paint_columns(out, 0, glow, qRgb(225, 40, 48));
    paint_columns(out, 0, line_profile(cx, s.core_width, 0.8, x0, x1), qRgb(255, 205, 208));
    return out;
}

} // namespace splash
