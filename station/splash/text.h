#pragma once
// The splash's lettering: a TrueType font read with FreeType at a pixel size
// and a weight set on the font's weight axis (a variable font such as Saira
// carries every weight in one file, which Qt's QFont cannot select), drawn
// letter by letter with extra spacing. A font file that cannot be read falls
// back to the system's default font through Qt.

#include <QColor>
#include <QImage>
#include <QString>
#include <memory>

namespace splash {

// One letter: its coverage (Format_Alpha8), where that sits relative to the
// pen (left) and to the top of the line (top), and the pen's advance.
struct Glyph {
    QImage mask;
    int left = 0;
    int top = 0;
    int advance = 0;
};

class SplashFont {
public:
    // size in pixels; weight as on the font's weight axis (100 to 900).
    SplashFont(const QString& path, int size, int weight);
    ~SplashFont();
    SplashFont(const SplashFont&) = delete;
    SplashFont& operator=(const SplashFont&) = delete;

    int size() const { return size_; }
    // False when the file could not be read and the default font stands in.
    bool loaded() const { return bool(face_); }
    // The weight axis setting in force (0 when the font has no such axis).
    double weight_axis() const { return weight_axis_; }

    Glyph glyph(char32_t ch) const;

private:
    struct Face;
    std::unique_ptr<Face> face_;
    int size_;
    int weight_;
    double weight_axis_ = 0;
};

// A line of text drawn letter by letter: each letter takes the width of its
// ink (at least its advance, so a blank has one) plus size × spacing, in
// whole pixels. The pen starts 2 pixels in; the image ends 2 pixels above the
// ink and 6 below it. Premultiplied ARGB in one colour.
QImage text_image(const QString& text, const SplashFont& font, const QColor& color, double spacing);

// "DREVO KALMERIX": the first word in white, the second filled with a
// pink-red-hot gradient across its width; the two aligned at the bottom.
QImage title_image(const SplashFont& font);

// The gradient's colour at t (0 at the left edge of the word, 1 at the right).
QColor title_gradient(double t);

} // namespace splash
