#pragma once
// Reads 2D codes back from an image with ZXing-cpp, a decoder nobody here
// wrote: the station's own check of a job before it is marked, and the tests,
// read codes through this one place.
//
// Plain functions without state; safe on any thread.

#include <QImage>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace check {

struct ReadCode {
    QString text;      // the content (UTF-8 as ZXing reads it)
    QString kind;      // the code type key: "qr", "micro" or "datamatrix"
    QString ec_level;  // "L", "M", "Q", "H" where the symbology has levels
    bool mirrored = false; // read only as a mirror image
    // The symbol's corners in image pixels: top-left, top-right,
    // bottom-right, bottom-left of the symbol as it reads.
    std::array<QPointF, 4> corners;

    QPointF centre() const { return (corners[0] + corners[1] + corners[2] + corners[3]) / 4; }
};

// Every symbol of the given code types ("qr", "micro", "datamatrix"; none
// given = all three) found in the image, turned or not. A Grayscale8 image
// is read as it is; others are converted first.
std::vector<ReadCode> read_codes(const QImage& image, const QStringList& kinds = {});

} // namespace check
