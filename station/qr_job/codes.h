#pragma once
// A serial as a 2D code: the module matrix of a QR Code, Micro QR or Data
// Matrix symbol, its rows cut into runs of dark modules (one filled
// rectangle each in a job), and the on-screen previews.
//
// Plain functions without state; safe on any thread (the job writers call
// qr_matrix on a worker, the previews run on the UI thread).

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace qr_job {

// Code types in the order the setup screen lists them: key, label.
inline const std::vector<std::pair<QString, QString>> CODE_TYPES = {
    {"qr", "QR Code"},
    {"micro", "Micro QR"},
    {"datamatrix", "Data Matrix"},
    {"text", "Text"},
};
// Error-correction levels, weakest first; Micro QR has no H.
inline const QStringList ECC_LEVELS = {"L", "M", "Q", "H"};
inline const QStringList MICRO_ECC = {"L", "M", "Q"};

inline const QString TEXT_FONT = "Arial";
// Assumed width of one character as a fraction of the text height.
inline constexpr double TEXT_WIDTH_PER_CHAR = 0.62;

// The label shown for a type; "QR Code" for anything unknown.
QString code_type_label(const QString& kind);

// Rows top first, each left module first; true = dark. Square, no quiet zone.
using Matrix = std::vector<std::vector<bool>>;

// A stretch of consecutive dark modules in one row, counted from the
// top-left module (0, 0).
struct Run {
    int row = 0;
    int col = 0;
    int length = 0;
    bool operator==(const Run&) const = default;
};

// The module matrix of text for kind ("qr", "micro", "datamatrix"; anything
// else is QR Code) at level ecc (L, M, Q, H; empty = M; case ignored).
// QR Code and Micro QR use exactly that level (never raised) and the
// smallest version; Micro QR caps the level at Q and falls back towards L
// while the text does not fit. Data Matrix is ECC 200, square, level unused.
// Throws ValueError for a bad level or a serial too long for the symbology
// ("This serial is too long for QR Code"; text longer than the largest
// symbol can hold is refused before the encoder sees it), and RuntimeError
// with the encoder's reason for anything else it cannot encode.
Matrix qr_matrix(const QString& text, const QString& ecc = "M", const QString& kind = "qr");

// Runs row by row from the top, left to right within a row.
std::vector<Run> row_runs(const Matrix& matrix);

// px × px RGB image of the code (or of the text when kind is "text") with a
// quiet zone of `quiet` modules, scaled by nearest-neighbour sampling.
QImage preview_image(const QString& text, int px = 600, const QString& ecc = "M",
                     const QString& kind = "qr", const QColor& dark = Qt::black,
                     const QColor& light = Qt::white, int quiet = 2);

// px × px RGB image with the text centred by its ink box, shrunk in 10 %
// steps until it is at most 90 % of the width (while above 8 pixels).
QImage text_preview_image(const QString& text, int px = 600, const QColor& dark = Qt::black,
                          const QColor& light = Qt::white);

} // namespace qr_job
