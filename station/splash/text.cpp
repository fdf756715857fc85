/*
 * Turns text into premultiplied images. SplashFont loads a font file through FreeType, and glyph
 * returns one character's coverage mask with its offsets and advance; when loading fails, face_
 * stays null and glyph draws with Qt's default font instead. text_image lays the masks side by
 * side and colours them, and title_image joins two such images, laying title_gradient over the
 * second.
 */
#include "splash/text.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

namespace splash {

// The face has to go before the library it belongs to. data is still there for both calls, since
// members are destroyed after the destructor's body.
struct SplashFont::Face {
    QByteArray data;   // FreeType reads the font from here for the face's life
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ~Face()
    {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

// face_ is set only as the last step, so each early return leaves the fallback in force, and f
// releases whatever was opened.
SplashFont::SplashFont(const QString& path, int size, int weight) : size_(std::max(1, size)), weight_(weight)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return;
    auto f = std::make_unique<Face>();
    f->data = file.readAll();
    if (f->data.isEmpty() || FT_Init_FreeType(&f->lib) != 0) return;
    if (FT_New_Memory_Face(f->lib, reinterpret_cast<const FT_Byte*>(f->data.constData()), FT_Long(f->data.size()), 0,
                           &f->face) != 0) {
        f->face = nullptr;
        return;
    }
    // A variable font: its weight axis to the weight, every other axis to
    // its default. A font that refuses the setting keeps its own.
    if (FT_HAS_MULTIPLE_MASTERS(f->face)) {
        FT_MM_Var* mm = nullptr;
        if (FT_Get_MM_Var(f->face, &mm) == 0 && mm) {
            std::vector<FT_Fixed> coords(mm->num_axis);
            for (FT_UInt i = 0; i < mm->num_axis; ++i) {
                const FT_Var_Axis& a = mm->axis[i];
                const bool is_weight = (a.name && QByteArray(a.name).contains("eight")) ||
                                       a.tag == FT_MAKE_TAG('w', 'g', 'h', 't');
                // Axis values are 16.16 fixed point: weight 800 is 800 × 65536, clamped to what
                // the font offers, so an axis ending at 700 gives 700.
                coords[i] = is_weight ? std::clamp<FT_Fixed>(FT_Fixed(weight) * 65536, a.minimum, a.maximum) : a.def;
                if (is_weight) weight_axis_ = coords[i] / 65536.0;
            }
            if (FT_Set_Var_Design_Coordinates(f->face, mm->num_axis, coords.data()) != 0) weight_axis_ = 0;
            FT_Done_MM_Var(f->lib, mm);
        }
    }
    if (FT_Set_Pixel_Sizes(f->face, 0, FT_UInt(size_)) != 0) return;
    face_ = std::move(f);
}

SplashFont::~SplashFont() = default;

Glyph SplashFont::glyph(char32_t ch) const
{
    Glyph g;
    if (face_) {
        FT_Face face = face_->face;
        // These metrics are in 64ths of a pixel. The ascent rounds up, 1000 / 64 to 16, and the
        // advance below to the nearest, 920 / 64 to 14.
        const int ascent = int((face->size->metrics.ascender + 63) >> 6);
        if (FT_Load_Char(face, FT_ULong(ch), FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0) return g;
        FT_GlyphSlot slot = face->glyph;
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
        g.advance = int((slot->advance.x + 32) >> 6);
        const FT_Bitmap& bm = slot->bitmap;
        // A space has no bitmap and returns with its advance alone; text_image takes a null mask
        // as no ink.
        if (bm.width == 0 || bm.rows == 0 || bm.pixel_mode != FT_PIXEL_MODE_GRAY) return g;
        g.left = slot->bitmap_left;
        // bitmap_top counts up from the baseline, while g.top counts down from the top of the
        // line: ascent 16 and bitmap_top 12 give 4.
        g.top = ascent - slot->bitmap_top;
        g.mask = QImage(int(bm.width), int(bm.rows), QImage::Format_Alpha8);
        for (unsigned y = 0; y < bm.rows; ++y)
            std::copy_n(bm.buffer + std::ptrdiff_t(y) * bm.pitch, bm.width, g.mask.scanLine(int(y)));
        return g;
    }
    // The default font, when the file could not be read.
    QFont qf;
    qf.setPixelSize(size_);
    qf.setWeight(QFont::Weight(std::clamp(weight_, 100, 900)));
    const QFontMetricsF fm(qf);
    const QString s = QString::fromUcs4(&ch, 1);
    g.advance = int(std::lround(fm.horizontalAdvance(s)));
    QPainterPath path;
    path.addText(0, fm.ascent(), qf, s);
    const QRectF box = path.boundingRect();
    if (box.isEmpty()) return g;
    // The box is rounded outward so that soft edges are not cut off; the translate below brings
    // the ink to the mask's corner.
    g.left = int(std::floor(box.left()));
    g.top = int(std::floor(box.top()));
    g.mask = QImage(int(std::ceil(box.right())) - g.left, int(std::ceil(box.bottom())) - g.top, QImage::Format_Alpha8);
    g.mask.fill(0);
    QPainter p(&g.mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-g.left, -g.top);
    p.fillPath(path, Qt::black);
    return g;
}

QImage text_image(const QString& text, const SplashFont& font, const QColor& color, double spacing)
{
    const int size = font.size() > 0 ? font.size() : 16;
    const int extra = int(size * spacing);
    std::vector<Glyph> glyphs;
    // The 4 is a margin of two pixels on each side, and an ink_top of -1 means no ink yet.
    int width = 4, bottom = 0, ink_top = -1;
    for (char32_t ch : text.toUcs4()) {
        Glyph g = font.glyph(ch);
        if (!g.mask.isNull()) {
            bottom = std::max(bottom, g.top + g.mask.height());
            ink_top = ink_top < 0 ? g.top : std::min(ink_top, g.top);
        }
        // Ink reaching past the advance pushes the next letter on. The same sum moves x below, and
        // the two must agree, or the last letters would fall outside the image.
        width += std::max(g.advance, g.mask.isNull() ? 0 : g.left + g.mask.width()) + extra;
        glyphs.push_back(std::move(g));
    }
    const int height = bottom + 6;
    // Coverage first (letters may touch), then the colour over it.
    QImage cover(width, height, QImage::Format_Alpha8);
    cover.fill(0);
    int x = 2;
    for (const Glyph& g : glyphs) {
        if (!g.mask.isNull())
            for (int y = 0; y < g.mask.height(); ++y) {
                const int ty = g.top + y;
                if (ty < 0 || ty >= height) continue;
                const uchar* in = g.mask.constScanLine(y);
                uchar* out = cover.scanLine(ty);
                for (int i = 0; i < g.mask.width(); ++i) {
                    const int tx = x + g.left + i;
                    // Where letters overlap the greater coverage wins; a sum could run past 255.
                    if (tx >= 0 && tx < width) out[tx] = std::max(out[tx], in[i]);
                }
            }
        x += std::max(g.advance, g.mask.isNull() ? 0 : g.left + g.mask.width()) + extra;
    }
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    const QRgb c = color.rgb();
    for (int y = 0; y < height; ++y) {
        const uchar* a = cover.constScanLine(y);
        auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int i = 0; i < width; ++i)
            o[i] = qPremultiply(qRgba(qRed(c), qGreen(c), qBlue(c), a[i]));
    }
    // Empty rows above the ink are cut, but for two: with ink from row 14 on, the first 12 go.
    // Text without ink is kept whole.
    const int top = std::max(0, ink_top - 2);
    return top > 0 ? out.copy(0, top, width, height - top) : out;
}

// Two straight blends that meet at 0.6. At t = 0.3, k is 0.5 and the colour lies halfway from PINK
// to RED: (236, 91, 85).
QColor title_gradient(double t)
{
    static const QColor PINK(255, 138, 138), RED(217, 45, 32), HOT(255, 92, 92);
    const bool first = t < 0.6;
    const QColor& c0 = first ? PINK : RED;
    const QColor& c1 = first ? RED : HOT;
    const double k = first ? t / 0.6 : (t - 0.6) / 0.4;
    auto mix = [k](int a, int b) { return int(a + (b - a) * k); };
    return QColor(mix(c0.red(), c1.red()), mix(c0.green(), c1.green()), mix(c0.blue(), c1.blue()));
}

QImage title_image(const SplashFont& font)
{
    static const QColor WHITE(242, 244, 247);
    const QImage first = text_image(QStringLiteral("DREVO "), font, WHITE, 0.02);
    QImage second = text_image(QStringLiteral("KALMERIX"), font, WHITE, 0.02);
    // The gradient runs across the word; the word's own alpha cuts it out.
    const int W = second.width();
    for (int x = 0; x < W; ++x) {
        const QRgb c = title_gradient(double(x) / std::max(1, W - 1)).rgb();
        for (int y = 0; y < second.height(); ++y) {
            auto* p = reinterpret_cast<QRgb*>(second.scanLine(y)) + x;
            *p = qPremultiply(qRgba(qRed(c), qGreen(c), qBlue(c), qAlpha(*p)));
        }
    }
    const int h = std::max(first.height(), second.height());
    QImage out(first.width() + W, h, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    // Both images end six rows below their lowest ink, so lining up the bottoms puts the words on
    // one level even if their tops were cut differently.
    p.drawImage(0, h - first.height(), first);
    p.drawImage(first.width(), h - second.height(), second);
    return out;
}

} // namespace splash
