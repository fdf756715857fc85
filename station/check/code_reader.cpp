// Turns the requested type keys into ZXing formats, runs the decoder over an 8-bit grey view of
// the image and copies each valid result into a ReadCode. One table maps keys to formats on the
// way in and back to keys on the way out. The define has to precede the ZXing header, as it
// selects UTF-8 text there.
#define ZX_USE_UTF8 1
#include "check/code_reader.h"

#include <ZXing/ReadBarcode.h>

namespace check {

namespace {

struct Kind {
    const char* key;
    ZXing::BarcodeFormat format;
};
constexpr Kind KINDS[] = {
    {"qr", ZXing::BarcodeFormat::QRCode},
    {"micro", ZXing::BarcodeFormat::MicroQRCode},
    {"datamatrix", ZXing::BarcodeFormat::DataMatrix},
};

QString key_of(ZXing::BarcodeFormat f)
{
    for (const Kind& k : KINDS)
        if (k.format == f) return QString::fromLatin1(k.key);
    return QString::fromStdString(ZXing::ToString(f));
}

} // namespace

std::vector<ReadCode> read_codes(const QImage& image, const QStringList& kinds)
{
    std::vector<ReadCode> out;
    if (image.isNull()) return out;
    // Must outlive the view, which points into these pixels without copying them.
    const QImage gray = image.format() == QImage::Format_Grayscale8 ? image
                                                                     : image.convertToFormat(QImage::Format_Grayscale8);
    // QImage pads rows to four bytes, so a 101-pixel row takes 104; hence the explicit stride.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    ZXing::BarcodeFormats formats;
    for (const Kind& k : KINDS)
        if (kinds.isEmpty() || kinds.contains(QLatin1String(k.key))) formats |= k.format;
    // Reached when no given key is known. ZXing takes an empty set as every format, so it must not
    // get that far.
    if (formats.empty()) return out;

    ZXing::DecodeHints hints;
    hints.setFormats(formats);
    hints.setTryHarder(true);

    for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) {
        if (!r.isValid()) continue;
        ReadCode c;
        c.text = QString::fromStdString(r.text());
        c.kind = key_of(r.format());
        c.ec_level = QString::fromStdString(r.ecLevel());
        c.mirrored = r.isMirrored();
        const auto& pos = r.position();
        for (int i = 0; i < 4; ++i) c.corners[size_t(i)] = QPointF(pos[i].x, pos[i].y);
        out.push_back(c);
    }
    return out;
}

} // namespace check
