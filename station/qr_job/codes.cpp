#include "qr_job/codes.h"

#include "common/errors.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <cerrno>
#include <cstring>
#include <memory>
#include <qrencode.h>
#include <zint.h>

namespace qr_job {

namespace {

const char* const kMicroTooLong = "This serial is too long for Micro QR -- use QR Code or Data Matrix";

// The most characters any symbol of a kind can hold (digits only, the
// densest input): QR Code version 40 per level L, M, Q, H; Micro QR M4 at
// L; the largest square Data Matrix. Longer input can't fit whatever it
// holds, so it is refused before the encoder spends time and memory on it.
constexpr int QR_MAX_CHARS[] = {7089, 5596, 3993, 3057};
constexpr int MICRO_MAX_CHARS = 35;
constexpr int DATAMATRIX_MAX_CHARS = 3116;

QString too_long(const char* kind)
{
    return QStringLiteral("This serial is too long for %1").arg(QLatin1String(kind));
}

// Index of a level in ECC_LEVELS after normalising it (empty = M, case
// ignored); throws for anything that is not a level.
int level_index(const QString& ecc)
{
    QString level = ecc.isEmpty() ? QStringLiteral("M") : ecc.toUpper();
    qsizetype i = ECC_LEVELS.indexOf(level);
    if (i < 0)
        throw ValueError(QStringLiteral("Unknown error correction level '%1' (use L, M, Q or H)").arg(ecc));
    return int(i);
}

QRecLevel qr_level(int index)
{
    static const QRecLevel levels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
    return levels[index];
}

struct QrFree {
    void operator()(QRcode* c) const { QRcode_free(c); }
};
using QrPtr = std::unique_ptr<QRcode, QrFree>;

Matrix from_qrcode(const QRcode* code)
{
    const int n = code->width;
    Matrix m(size_t(n), std::vector<bool>(size_t(n), false));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            m[size_t(y)][size_t(x)] = code->data[y * n + x] & 1;
    return m;
}

QString encoder_failure(const char* what, int err)
{
    return QStringLiteral("%1 could not encode this serial: %2")
        .arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(err)));
}

Matrix qr_code(const QByteArray& data, int level)
{
    // Version 0 asks for the smallest version that holds the data at this
    // level; libqrencode never raises the level on its own.
    errno = 0;
    if (data.size() > QR_MAX_CHARS[level]) throw ValueError(too_long("QR Code"));
    QrPtr code(QRcode_encodeString(data.constData(), 0, qr_level(level), QR_MODE_8, 1));
    if (!code && errno == ERANGE) throw ValueError(too_long("QR Code"));
    if (!code) throw RuntimeError(encoder_failure("QR Code", errno));
    return from_qrcode(code.get());
}

Matrix micro_qr(const QByteArray& data, int requested)
{
    if (data.size() > MICRO_MAX_CHARS) throw ValueError(kMicroTooLong);
    // Micro QR has no H. From the capped level down to L, take the first level
    // at which the text fits; only "too long" (ERANGE) moves on.
    for (int level = std::min(requested, 2); level >= 0; --level) {
        errno = 0;
        QrPtr code(QRcode_encodeStringMQR(data.constData(), 0, qr_level(level), QR_MODE_8, 1));
        if (code) return from_qrcode(code.get());
        int err = errno;
        if (err != ERANGE) throw RuntimeError(encoder_failure("Micro QR", err));
    }
    throw ValueError(kMicroTooLong);
}

Matrix data_matrix(const QByteArray& data)
{
    if (data.size() > DATAMATRIX_MAX_CHARS) throw ValueError(too_long("Data Matrix"));
    struct ZintFree {
        void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
    };
    std::unique_ptr<zint_symbol, ZintFree> sym(ZBarcode_Create());
    if (!sym) throw RuntimeError("Data Matrix could not encode this serial: out of memory");
    sym->symbology = BARCODE_DATAMATRIX;
    sym->option_3 = DM_SQUARE; // only square sizes: the side is the row count
    // UTF-8 in; zint writes Latin-1 as is and adds an ECI for anything beyond.
    sym->input_mode = UNICODE_MODE;
    int rc = ZBarcode_Encode(sym.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                             int(data.size()));
    if (rc == ZINT_ERROR_TOO_LONG) throw ValueError(too_long("Data Matrix"));
    if (rc >= ZINT_ERROR)
        throw RuntimeError(QStringLiteral("Data Matrix could not encode this serial: %1")
                               .arg(QString::fromUtf8(sym->errtxt)));
    const int rows = sym->rows, cols = sym->width;
    if (rows != cols)
        throw RuntimeError(QStringLiteral("Data Matrix came out %1 x %2, not square").arg(rows).arg(cols));
    Matrix m(size_t(rows), std::vector<bool>(size_t(cols), false));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            m[size_t(y)][size_t(x)] = (sym->encoded_data[y][x >> 3] >> (x & 7)) & 1;
    return m;
}

} // namespace

QString code_type_label(const QString& kind)
{
    for (const auto& [key, label] : CODE_TYPES)
        if (key == kind) return label;
    return CODE_TYPES.front().second;
}

Matrix qr_matrix(const QString& text, const QString& ecc, const QString& kind)
{
    const QByteArray data = text.toUtf8();
    if (kind == QLatin1String("datamatrix")) return data_matrix(data);
    const int level = level_index(ecc);
    if (kind == QLatin1String("micro")) return micro_qr(data, level);
    return qr_code(data, level);
}

std::vector<Run> row_runs(const Matrix& matrix)
{
    std::vector<Run> runs;
    for (size_t r = 0; r < matrix.size(); ++r) {
        const auto& row = matrix[r];
        size_t c = 0;
        while (c < row.size()) {
            if (!row[c]) { ++c; continue; }
            size_t start = c;
            while (c < row.size() && row[c]) ++c;
            runs.push_back({int(r), int(start), int(c - start)});
        }
    }
    return runs;
}

QImage preview_image(const QString& text, int px, const QString& ecc, const QString& kind,
                     const QColor& dark, const QColor& light, int quiet)
{
    if (kind == QLatin1String("text")) return text_preview_image(text, px, dark, light);
    const Matrix m = qr_matrix(text, ecc, kind);
    const int n = int(m.size());
    const int side = n + 2 * quiet;
    const QRgb d = dark.rgb(), l = light.rgb();

    QImage img(std::max(px, 0), std::max(px, 0), QImage::Format_RGB32);
    // Nearest neighbour: each output pixel takes the module under its centre.
    std::vector<int> src(size_t(std::max(px, 0)));
    for (int i = 0; i < px; ++i)
        src[size_t(i)] = std::min(side - 1, int((i + 0.5) * side / px)) - quiet;
    for (int y = 0; y < px; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        const int r = src[size_t(y)];
        const bool row_in = r >= 0 && r < n;
        for (int x = 0; x < px; ++x) {
            const int c = src[size_t(x)];
            line[x] = (row_in && c >= 0 && c < n && m[size_t(r)][size_t(c)]) ? d : l;
        }
    }
    return img;
}

QImage text_preview_image(const QString& text, int px, const QColor& dark, const QColor& light)
{
    QImage img(std::max(px, 0), std::max(px, 0), QImage::Format_RGB32);
    img.fill(light);
    if (text.isEmpty() || px <= 0) return img;

    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    auto ink_box = [&](int size) {
        font.setPixelSize(std::max(size, 1));
        QPainterPath path;
        path.addText(0, 0, font, text);
        return path.boundingRect();
    };

    // Only the width is fitted: shrink by 10 % until the ink is at most 90 %
    // of the image wide; the font is the last one measured.
    int size = px;
    QRectF box;
    bool measured = false;
    while (size > 8) {
        box = ink_box(size);
        measured = true;
        if (box.width() <= 0.9 * px || size == 8) break;
        size = int(size * 0.9);
    }
    if (!measured) box = ink_box(std::min(px, 8));

    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(dark);
    const double x = (px - box.width()) / 2 - box.left();
    const double y = (px - box.height()) / 2 - box.top();
    p.drawText(QPointF(x, y), text);
    return img;
}

} // namespace qr_job
