#pragma once
// Reads 2D codes back from an image through the station's own reader
// (check/code_reader.h, ZXing-cpp inside), and measures each symbol in the
// image: what the station draws must scan as the serial.

#include <QImage>
#include <QRect>
#include <QString>
#include <vector>

namespace testing_support {

struct Decoded {
    bool ok = false;
    QString text;      // the decoded content (UTF-8 as ZXing reads it)
    QString format;    // "QRCode", "MicroQRCode", "DataMatrix", ...
    QString ec_level;  // "L", "M", "Q", "H" where the symbology has levels
    int size = 0;      // modules per side, 0 when it could not be counted
    bool mirrored = false; // read only as a mirror image (drawn with a flipped axis)
    QRect box;         // the symbol's bounding box in the image (pixels)
};

// Every symbol found in the image (QR Code, Micro QR, Data Matrix).
std::vector<Decoded> decode_all(const QImage& image);
// The first symbol found; ok is false when there is none.
Decoded decode(const QImage& image);

} // namespace testing_support
