#define ZX_USE_UTF8 1
#include "support/decode.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>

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
int count_modules(const Ink& ink, const QRect& box, ZXing::BarcodeFormat format)
{
    if (box.isEmpty()) return 0;
    const int x0 = box.left(), x1 = box.right(), top = box.top();
    const int probe = std::min(top + 1, box.bottom());
    switch (format) {
    case ZXing::BarcodeFormat::QRCode: {
        const double module = ink.dark_run(probe, x0, x1) / 7.0; // finder's top edge
        return ink.runs(top + int(6.5 * module), x0, x1) + 12;
    }
    case ZXing::BarcodeFormat::MicroQRCode: {
        const double module = ink.dark_run(probe, x0, x1) / 7.0;
        return ink.runs(top + int(0.5 * module), x0, x1) + 6;
    }
    case ZXing::BarcodeFormat::DataMatrix: {
        const double module = ink.dark_run(probe, x0, x1); // one module of the clock
        return ink.runs(top + int(0.5 * module), x0, x1);
    }
    default:
        return 0;
    }
}

} // namespace

std::vector<Decoded> decode_all(const QImage& image)
{
    Ink ink{image.convertToFormat(QImage::Format_Grayscale8)};
    ZXing::ImageView view(ink.gray.constBits(), ink.gray.width(), ink.gray.height(),
                          ZXing::ImageFormat::Lum, int(ink.gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode | ZXing::BarcodeFormat::MicroQRCode |
                     ZXing::BarcodeFormat::DataMatrix);
    hints.setTryHarder(true);

    std::vector<Decoded> out;
    for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) {
        if (!r.isValid()) continue;
        Decoded d;
        d.ok = true;
        d.text = QString::fromStdString(r.text());
        d.format = QString::fromStdString(ZXing::ToString(r.format()));
        d.ec_level = QString::fromStdString(r.ecLevel());
        d.mirrored = r.isMirrored();
        const auto& pos = r.position();
        int xs[4], ys[4];
        for (int i = 0; i < 4; ++i) {
            xs[i] = pos[i].x;
            ys[i] = pos[i].y;
        }
        const QRect around(QPoint(*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4)),
                           QPoint(*std::max_element(xs, xs + 4), *std::max_element(ys, ys + 4)));
        d.box = ink_box(ink, around);
        d.size = count_modules(ink, d.box, r.format());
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
