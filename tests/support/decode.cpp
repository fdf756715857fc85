#include "support/decode.h"

#include "check/code_reader.h"

#include <algorithm>
#include <climits>

namespace testing_support {

namespace {

// A binarised copy of the image for counting modules.
struct Ink {
    QImage gray;
    bool dark(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= gray.width() || y >= gray.height()) return false;
        return gray.constScanLine(y)[x] < 128;
    }
    // Number of same-colour runs along row y from x0 to x1 (inclusive).
    int runs(int y, int x0, int x1) const
    {
        int n = 0;
        for (int x = x0; x <= x1; ++x)
            if (x == x0 || dark(x, y) != dark(x - 1, y)) ++n;
        return n;
    }
    int dark_run(int y, int x0, int x1) const
    {
        int x = x0;
        while (x <= x1 && dark(x, y)) ++x;
        return x - x0;
    }
};

// The tight box of dark pixels near ZXing's position of the symbol.
QRect ink_box(const Ink& ink, const QRect& around)
{
    const int pad = std::max(3, around.width() / 10);
    const QRect area = around.adjusted(-pad, -pad, pad, pad).intersected(ink.gray.rect());
    int x0 = area.right() + 1, y0 = area.bottom() + 1, x1 = -1, y1 = -1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (ink.dark(x, y)) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// Modules per side of an upright symbol, counted from its fixed patterns:
// QR Code along the timing row 6 (runs + 12), Micro QR along its top row
// (runs + 6), Data Matrix along its alternating top edge (runs).
int count_modules(const Ink& ink, const QRect& box, const QString& kind)
{
    if (box.isEmpty()) return 0;
    const int x0 = box.left(), x1 = box.right(), top = box.top();
    const int probe = std::min(top + 1, box.bottom());
    if (kind == QLatin1String("qr")) {
        const double module = ink.dark_run(probe, x0, x1) / 7.0; // finder's top edge
        return ink.runs(top + int(6.5 * module), x0, x1) + 12;
    }
    if (kind == QLatin1String("micro")) {
        const double module = ink.dark_run(probe, x0, x1) / 7.0;
        return ink.runs(top + int(0.5 * module), x0, x1) + 6;
    }
    if (kind == QLatin1String("datamatrix")) {
        const double module = ink.dark_run(probe, x0, x1); // one module of the clock
        return ink.runs(top + int(0.5 * module), x0, x1);
    }
    return 0;
}

// ZXing's name of each symbology, as the tests compare them.
QString format_name(const QString& kind)
{
    if (kind == QLatin1String("qr")) return QStringLiteral("QRCode");
    if (kind == QLatin1String("micro")) return QStringLiteral("MicroQRCode");
    if (kind == QLatin1String("datamatrix")) return QStringLiteral("DataMatrix");
    return kind;
}

} // namespace

std::vector<Decoded> decode_all(const QImage& image)
{
    Ink ink{image.convertToFormat(QImage::Format_Grayscale8)};
    std::vector<Decoded> out;
    for (const check::ReadCode& r : check::read_codes(ink.gray)) {
        Decoded d;
        d.ok = true;
        d.text = r.text;
        d.format = format_name(r.kind);
        d.ec_level = r.ec_level;
        d.mirrored = r.mirrored;
        int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
        for (const QPointF& p : r.corners) {
            x0 = std::min(x0, int(p.x()));
            x1 = std::max(x1, int(p.x()));
            y0 = std::min(y0, int(p.y()));
            y1 = std::max(y1, int(p.y()));
        }
        d.box = ink_box(ink, QRect(QPoint(x0, y0), QPoint(x1, y1)));
        d.size = count_modules(ink, d.box, r.kind);
        out.push_back(d);
    }
    return out;
}

Decoded decode(const QImage& image)
{
    std::vector<Decoded> all = decode_all(image);
    return all.empty() ? Decoded{} : all.front();
}

} // namespace testing_support
