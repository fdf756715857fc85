// The splash's images checked on the drawn pixels: the honeycomb's cells
// and facet greys, the lettering (weight axis, spacing, box), the title's
// gradient, drop shadows, the beam, and the blur and resampling underneath.

#include "config/config.h"
#include "splash/effects.h"
#include "splash/honeycomb.h"
#include "splash/raster.h"
#include "splash/resample.h"
#include "splash/text.h"

#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <optional>

using namespace splash;

namespace {

QString saira()
{
    return config::resource(QStringLiteral("fonts/Saira.ttf"));
}

long ink(const QImage& img)
{
    long sum = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) sum += qAlpha(img.pixel(x, y));
    return sum;
}

bool row_has_ink(const QImage& img, int y)
{
    for (int x = 0; x < img.width(); ++x)
        if (qAlpha(img.pixel(x, y)) > 0) return true;
    return false;
}

} // namespace

TEST(Honeycomb, CellsSitOnTheirGridWithSixBevelGreysAroundTheInnerFill)
{
    // The facet greys going round from the upper right, as drawn before the
    // vignette and the middle shade darken a cell as a whole.
    const int greys[6] = {26, 60, 87, 53, 19, 6};
    struct Case {
        int w, h;
        std::optional<double> cell;
        double radius;   // the corner radius this gives
        std::vector<std::pair<int, int>> cells;   // (row, column)
    };
    const Case cases[] = {
        {840, 600, 40.0, 40.0, {{2, 3}, {3, 5}, {5, 8}, {4, 2}, {7, 9}}},
        {1440, 860, std::nullopt, 860 / 21.0, {{4, 6}, {3, 3}, {7, 14}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.w).arg(c.h).toStdString());
        const QImage img = honeycomb(c.w, c.h, c.cell);
        ASSERT_EQ(img.size(), QSize(c.w, c.h));
        const double R = c.radius, col = std::sqrt(3.0) * R;
        for (auto [r, k] : c.cells) {
            SCOPED_TRACE(QStringLiteral("row %1 column %2").arg(r).arg(k).toStdString());
            // Odd rows are shifted right by half a column.
            const double x = k * col + (r % 2 ? col / 2 : 0), y = r * 1.5 * R;
            const QRgb inner = img.pixel(int(std::lround(x)), int(std::lround(y)));
            const double f = qGreen(inner) / 33.0;   // how much this cell is darkened
            ASSERT_GT(f, 0.4);
            EXPECT_EQ(qRed(inner), qGreen(inner));
            EXPECT_NEAR(qBlue(inner), 36 * f, 1.5);
            for (int facet = 0; facet < 6; ++facet) {
                const double m = (-60.0 + 60.0 * facet) * std::numbers::pi / 180.0;
                const double d = 0.59 * R;   // halfway between the inner and outer hexagon's sides
                const QRgb p = img.pixel(int(std::lround(x + d * std::cos(m))), int(std::lround(y + d * std::sin(m))));
                // The shading varies a little across a cell: 5 % leeway.
                EXPECT_NEAR(qGreen(p), greys[facet] * f, 1.5 + 0.05 * greys[facet] * f) << "facet " << facet;
                EXPECT_EQ(qRed(p), qGreen(p));
                EXPECT_NEAR(qBlue(p), (greys[facet] + 2) * f, 1.5 + 0.05 * greys[facet] * f) << "facet " << facet;
            }
            // The gap to the right-hand neighbour is in shadow, near black.
            const QRgb gap = img.pixel(int(std::lround(x + col / 2)), int(std::lround(y)));
            EXPECT_LE(qGreen(gap), 6);
        }
    }
}

TEST(Honeycomb, DarkensTheEdgesAndTheMiddle)
{
    const QImage img = honeycomb(840, 600, 40.0);
    // Inner fills of cells near a corner, halfway out and in the middle.
    const double col = std::sqrt(3.0) * 40;
    auto inner = [&](int r, int k) { return qGreen(img.pixel(int(k * col + (r % 2 ? col / 2 : 0)), r * 60)); };
    const int corner = inner(1, 1), between = inner(3, 3), middle = inner(5, 6);
    EXPECT_LT(corner, between);
    EXPECT_LT(middle, between);
    EXPECT_GE(between, 25);
}

TEST(SplashText, TheWeightAxisThickensTheLetters)
{
    const SplashFont thin(saira(), 64, 100), medium(saira(), 64, 500), heavy(saira(), 64, 800);
    ASSERT_TRUE(heavy.loaded());
    EXPECT_EQ(heavy.weight_axis(), 800);
    EXPECT_EQ(medium.weight_axis(), 500);
    const long a = ink(text_image("DREVO", thin, Qt::white, 0.02));
    const long b = ink(text_image("DREVO", medium, Qt::white, 0.02));
    const long c = ink(text_image("DREVO", heavy, Qt::white, 0.02));
    EXPECT_GT(b, a * 1.3);
    EXPECT_GT(c, b * 1.2);
}

TEST(SplashText, LettersAreSpacedByAWholeShareOfTheSizeAndBoxedTightly)
{
    const QString tag = QStringLiteral("GENERATE   ·   ENGRAVE   ·   VERIFY");
    for (bool real : {true, false}) {
        SCOPED_TRACE(real ? "Saira" : "default font");
        const SplashFont font(real ? saira() : QStringLiteral("/no/such/font.ttf"), 19, 500);
        EXPECT_EQ(font.loaded(), real);
        const QImage spaced = text_image(tag, font, QColor(139, 147, 163), 0.14);
        const QImage plain = text_image(tag, font, QColor(139, 147, 163), 0.0);
        EXPECT_EQ(spaced.width() - plain.width(), int(19 * 0.14) * tag.size());
        // Two clear rows above the ink, six below (no descenders here).
        EXPECT_FALSE(row_has_ink(spaced, 0));
        EXPECT_FALSE(row_has_ink(spaced, 1));
        EXPECT_TRUE(row_has_ink(spaced, 2) || row_has_ink(spaced, 3));
        for (int y = spaced.height() - 6; y < spaced.height(); ++y) EXPECT_FALSE(row_has_ink(spaced, y)) << y;
        EXPECT_TRUE(row_has_ink(spaced, spaced.height() - 7) || row_has_ink(spaced, spaced.height() - 8));
        EXPECT_GT(ink(spaced), 0);
    }
}

TEST(SplashText, TheTitleIsWhiteThenAPinkRedHotGradient)
{
    const SplashFont font(saira(), 64, 800);
    const QImage title = title_image(font);
    const QImage first = text_image("DREVO ", font, Qt::white, 0.02);
    ASSERT_GT(title.width(), first.width() + 200);
    // The gradient's colour of each opaque pixel, by column: leftmost ink of
    // the second word pink, rightmost hot red, the deep red at 60 % between.
    int left = -1;
    QRgb left_c = 0, right_c = 0;
    for (int x = 0; x < title.width(); ++x)
        for (int y = 0; y < title.height(); ++y) {
            const QRgb p = title.pixel(x, y);
            if (qAlpha(p) != 255) continue;
            if (x < first.width()) {
                EXPECT_EQ(QColor(p), QColor(242, 244, 247)) << x << "," << y;
                continue;
            }
            if (left < 0) {
                left = x;
                left_c = p;
            }
            right_c = p;
        }
    ASSERT_GT(left, 0);
    EXPECT_LE(std::abs(qRed(left_c) - 255) + std::abs(qGreen(left_c) - 138), 30);
    EXPECT_LE(std::abs(qRed(right_c) - 255) + std::abs(qGreen(right_c) - 92), 30);
    EXPECT_EQ(title_gradient(0.0), QColor(255, 138, 138));
    EXPECT_EQ(title_gradient(0.6), QColor(217, 45, 32));
    EXPECT_EQ(title_gradient(1.0), QColor(255, 92, 92));
    EXPECT_EQ(title_gradient(0.3), QColor(236, 91, 85));
}

TEST(SplashEffects, ADropShadowPadsTheImageAndLiesUnderItMovedDown)
{
    QImage box(40, 20, QImage::Format_ARGB32_Premultiplied);
    box.fill(Qt::white);
    int pad = 0;
    const QImage out = with_shadow(box, 4, QPoint(0, 3), &pad);
    EXPECT_EQ(pad, 15);
    EXPECT_EQ(out.size(), QSize(70, 50));
    EXPECT_EQ(out.pixel(35, 25), qRgb(255, 255, 255));         // the image itself
    EXPECT_EQ(qAlpha(out.pixel(0, 0)), 0);                      // far corner
    const int below = qAlpha(out.pixel(35, 15 + 20 + 2));       // just under the image
    const int above = qAlpha(out.pixel(35, 15 - 3));            // as far above it
    EXPECT_GT(below, above);
    EXPECT_LE(below, int(255 * 0.85));
    EXPECT_EQ(qRed(out.pixel(35, 37)), 0);                      // black
}

TEST(SplashEffects, TheBeamIsAPaleCoreInARedGlow)
{
    QImage bg(1440, 100, QImage::Format_RGB32);
    bg.fill(qRgb(10, 10, 10));
    int x0 = -1;
    const QImage beam = beam_strip(bg, 720, &x0);
    ASSERT_EQ(x0, 720 - beam.width() / 2);
    EXPECT_EQ(qRed(beam.pixel(0, 50)), 10);   // the glow has faded out at the strip's edges
    // The core is 2 pixels wide, so neither of its columns takes it whole.
    const QRgb core = beam.pixel(720 - x0, 50), glow = beam.pixel(726 - x0, 50), far = bg.pixel(720 + 120, 50);
    EXPECT_GT(qRed(core), 200);
    EXPECT_GT(qGreen(core), 140);
    EXPECT_GT(qRed(glow), 80);
    EXPECT_GT(qRed(glow), 3 * qGreen(glow));
    EXPECT_EQ(far, qRgb(10, 10, 10));
    EXPECT_EQ(beam.pixel(720 - x0, 0), beam.pixel(720 - x0, 99));   // top to bottom
    const BeamSize s(1440);
    EXPECT_EQ(s.glow_width, 16);
    EXPECT_EQ(s.glow_blur, 11);
    EXPECT_EQ(s.core_width, 2);
    EXPECT_EQ(s.tip_radius, 5);
    EXPECT_EQ(s.tip_outline, 2);
    EXPECT_EQ(s.half_cover, 36);
}

TEST(SplashRaster, TheBoxBlurSpreadsLikeAGaussian)
{
    for (double sigma : {2.0, 6.8, 34.0}) {
        SCOPED_TRACE(sigma);
        // A block of 11 pixels: a lone pixel would round away in 8 bits.
        const int n = 801;
        Plane q(n, 1);
        for (int x = n / 2 - 5; x <= n / 2 + 5; ++x) q.row(0)[x] = 200;
        gaussian_blur(q, sigma);
        double sum = 0, var = 0;
        for (int x = 0; x < n; ++x) sum += q.at(x, 0);
        for (int x = 0; x < n; ++x) var += q.at(x, 0) * std::pow(x - n / 2, 2);
        var /= sum;
        const double expect = sigma * sigma + (11 * 11 - 1) / 12.0;   // the block's own spread adds
        EXPECT_NEAR(var, expect, 0.12 * expect + 1.0);
        EXPECT_NEAR(sum, 200 * 11, 200 * 11 * 0.03);
    }
}

TEST(SplashRaster, HalvingKeepsFlatAreasAndLanczosKeepsColoursAtTransparentEdges)
{
    Plane flat(64, 40, 100);
    const Plane half = halve(flat, 1.2);
    ASSERT_EQ(half.w, 32);
    ASSERT_EQ(half.h, 20);
    for (std::uint8_t v : half.px) ASSERT_EQ(v, 100);

    QImage red(50, 50, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::transparent);
    QPainter(&red).fillRect(10, 10, 30, 30, QColor(217, 45, 32));
    for (QSize to : {QSize(20, 20), QSize(137, 137)}) {
        const QImage out = lanczos_resize(red, to.width(), to.height());
        ASSERT_EQ(out.size(), to);
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                const QRgb p = qUnpremultiply(out.pixel(x, y));
                // Edge pixels keep the colour (no dark fringe); inside, the
                // ringing of the window may overshoot, as it should.
                if (qAlpha(p) < 64 || qAlpha(p) > 250) continue;
                ASSERT_NEAR(qRed(p), 217, 8) << x << "," << y;
                ASSERT_NEAR(qGreen(p), 45, 8) << x << "," << y;
            }
    }
}
