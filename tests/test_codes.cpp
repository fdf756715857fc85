// Module matrices, runs and previews: what qr_matrix makes must scan back as
// the serial, at the level asked for, in the smallest symbol.

#include "common/errors.h"
#include "qr_job/codes.h"
#include "support/decode.h"
#include "support/qt_print.h"

#include <QPainter>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>

using namespace qr_job;
using testing_support::decode;

namespace {

// The matrix drawn at `scale` pixels per module with a quiet zone of 4.
QImage draw_matrix(const Matrix& m, int scale = 8)
{
    const int n = int(m.size());
    QImage img((n + 8) * scale, (n + 8) * scale, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if (m[size_t(r)][size_t(c)]) p.fillRect((c + 4) * scale, (r + 4) * scale, scale, scale, Qt::black);
    return img;
}

bool is_square(const Matrix& m)
{
    for (const auto& row : m)
        if (row.size() != m.size()) return false;
    return !m.empty();
}

} // namespace

TEST(QrMatrix, EachTypeAndLevelScansBackInTheSmallestSymbol)
{
    struct Case {
        QString text, ecc, kind;
        QString format, level; // level "" where the symbology has none
        int size;
    } cases[] = {
        // QR Code: exactly the level asked for, never raised.
        {"QVR123456789", "L", "qr", "QRCode", "L", 21},
        {"QVR123456789", "M", "qr", "QRCode", "M", 21},
        {"QVR123456789", "q", "qr", "QRCode", "Q", 21},  // lower case counts as Q
        {"QVR123456789", "H", "qr", "QRCode", "H", 25},
        {"QVR123456789", "", "qr", "QRCode", "M", 21},   // empty level is M
        {"ACME-2024/000123; lot #7", "H", "qr", "QRCode", "H", 29}, // 24 bytes: version 3-H holds 24
        {"Ünïcødé-42", "M", "qr", "QRCode", "M", 21},
        {"QVR123456789", "M", "anything", "QRCode", "M", 21}, // unknown type: QR Code
        // Micro QR: capped at Q, then down to L while it does not fit.
        {"12345", "L", "micro", "MicroQRCode", "", 11},        // M1 has detection only
        {"ABC", "M", "micro", "MicroQRCode", "M", 13},
        {"QVR123456789", "L", "micro", "MicroQRCode", "L", 15},
        {"QVR123456789", "M", "micro", "MicroQRCode", "M", 15},
        {"QVR123456789", "Q", "micro", "MicroQRCode", "Q", 17},
        {"QVR123456789", "H", "micro", "MicroQRCode", "Q", 17},  // H asks for Q first
        {"HELLO-WORLD-1234", "H", "micro", "MicroQRCode", "M", 17}, // fits at M only
        {"Ünïcødé-42", "Q", "micro", "MicroQRCode", "L", 17},       // fits at L only
        // Data Matrix: ECC 200, square, level ignored.
        {"QVR123456789", "M", "datamatrix", "DataMatrix", "", 14},
        {"QVR123456789", "nonsense", "datamatrix", "DataMatrix", "", 14},
        {"ACME-2024-000123-ABCDEFG", "M", "datamatrix", "DataMatrix", "", 18},
        {"Ünïcødé-42", "M", "datamatrix", "DataMatrix", "", 16},
        {"中文-42", "M", "datamatrix", "DataMatrix", "", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.kind + " " + c.ecc + " " + c.text).toStdString());
        const Matrix m = qr_matrix(c.text, c.ecc, c.kind);
        ASSERT_TRUE(is_square(m));
        EXPECT_EQ(int(m.size()), c.size);
        const auto d = decode(draw_matrix(m));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.format, c.format);
        EXPECT_FALSE(d.mirrored);
        if (!c.level.isEmpty()) {
            EXPECT_EQ(d.ec_level, c.level);
        }
        EXPECT_EQ(d.size, c.size);
    }
}

TEST(QrMatrix, FailuresNameTheProblem)
{
    const QString too_long = "This serial is too long for Micro QR -- use QR Code or Data Matrix";
    struct Case { QString text, ecc, kind, message; } cases[] = {
        // Fits at L only when L is tried; asked at L it fails at once.
        {"ACME-2024-000123-ABCDEFG", "H", "micro", too_long},
        {"ACME-2024-000123-ABCDEFG", "L", "micro", too_long},
        {"QVR123456789", "X", "qr", "Unknown error correction level 'X' (use L, M, Q or H)"},
        {"QVR123456789", "HQ", "micro", "Unknown error correction level 'HQ' (use L, M, Q or H)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.kind + " " + c.ecc + " " + c.text).toStdString());
        try {
            qr_matrix(c.text, c.ecc, c.kind);
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(QrMatrix, TextBeyondWhatAnySymbolHoldsIsRefusedBeforeEncoding)
{
    // A 30 MB "serial" kept the encoder busy while memory grew into
    // gigabytes; anything longer than the largest symbol can hold is
    // refused at once, and whatever still does not fit says so the same way.
    struct Case { QString text; QString ecc, kind, message; } cases[] = {
        {QString(1 << 20, 'A'), "M", "qr", "This serial is too long for QR Code"},
        {QString(7090, '1'), "L", "qr", "This serial is too long for QR Code"},
        {QString(3000, 'A'), "H", "qr", "This serial is too long for QR Code"},   // fits no version at H
        {QString(1 << 20, 'A'), "M", "datamatrix", "This serial is too long for Data Matrix"},
        {QString(4000, 'A'), "M", "datamatrix", "This serial is too long for Data Matrix"},
        {QString(1 << 20, 'A'), "M", "micro", "This serial is too long for Micro QR -- use QR Code or Data Matrix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.kind + " " + c.ecc + " " + QString::number(c.text.size())).toStdString());
        try {
            qr_matrix(c.text, c.ecc, c.kind);
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // The largest that fits still encodes.
    EXPECT_EQ(qr_matrix(QString(7089, '1'), "L", "qr").size(), 177u);
}

TEST(RowRuns, MaximalDarkStretchesRowByRow)
{
    const Matrix m = {
        {true, true, true, true},
        {true, true, false, true},
        {false, false, false, false},
        {false, true, false, true},
    };
    const std::vector<qr_job::Run> want = {{0, 0, 4}, {1, 0, 2}, {1, 3, 1}, {3, 1, 1}, {3, 3, 1}};
    EXPECT_EQ(row_runs(m), want);
    EXPECT_TRUE(row_runs(Matrix{}).empty());
}

TEST(PreviewImage, NearestModulesWithAQuietZoneOfTwo)
{
    // 21 modules + 2 × 2 quiet = 25 at 330 px: 13.2 px each, 13 or 14 wide.
    const Matrix m = qr_matrix("QVR123456789", "L", "qr");
    ASSERT_EQ(m.size(), 21u);
    const QImage img = preview_image("QVR123456789", 330, "L", "qr");
    ASSERT_EQ(img.size(), QSize(330, 330));

    // Widths of the module columns along a row through the finder's top edge.
    const int y = int(2.5 * 13.2);
    std::vector<int> widths;
    int run = 1;
    for (int x = 1; x < 330; ++x) {
        if (img.pixel(x, y) == img.pixel(x - 1, y)) { ++run; continue; }
        widths.push_back(run);
        run = 1;
    }
    widths.push_back(run);
    // quiet zone (2 modules), finder 7 dark, then the rest of the row.
    ASSERT_GE(widths.size(), 3u);
    EXPECT_NEAR(widths[0], 2 * 13.2, 1);
    EXPECT_NEAR(widths[1], 7 * 13.2, 1);
    // Every module pixel matches the matrix under its centre.
    for (int py = 0; py < 330; py += 7)
        for (int px = 0; px < 330; px += 7) {
            const int r = int((py + 0.5) * 25 / 330) - 2, c = int((px + 0.5) * 25 / 330) - 2;
            const bool dark = r >= 0 && r < 21 && c >= 0 && c < 21 && m[size_t(r)][size_t(c)];
            ASSERT_EQ(img.pixel(px, py), dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255)) << px << "," << py;
        }
    // Modules are 13 or 14 pixels: check it on the whole module grid.
    for (int i = 0; i < 25; ++i) {
        int first = -1, last = -1;
        for (int x = 0; x < 330; ++x)
            if (int((x + 0.5) * 25 / 330) == i) { if (first < 0) first = x; last = x; }
        EXPECT_TRUE(last - first + 1 == 13 || last - first + 1 == 14) << i;
    }

    // Each code type previews as a code that scans; colours are honoured.
    for (const QString kind : {"qr", "micro", "datamatrix"}) {
        const QImage p = preview_image("QVR123456789", 400, "M", kind);
        EXPECT_EQ(decode(p).text, "QVR123456789") << kind.toStdString();
    }
    const QImage red = preview_image("QVR1", 100, "M", "qr", QColor(200, 0, 0), QColor(0, 0, 80));
    EXPECT_EQ(red.pixel(0, 0), qRgb(0, 0, 80));
    EXPECT_EQ(red.pixel(int(2.5 * 100 / 25), int(2.5 * 100 / 25)), qRgb(200, 0, 0));
}

TEST(PreviewImage, TextTypeShowsTheTextCentredAndFitted)
{
    auto ink_box = [](const QImage& img) {
        QRect box;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qGray(img.pixel(x, y)) < 128) box |= QRect(x, y, 1, 1);
        return box;
    };
    // Type text: no encoder (a serial no code could hold), just the text.
    const QImage t = preview_image(QString(5000, 'X'), 200, "M", "text");
    EXPECT_EQ(t.size(), QSize(200, 200));
    EXPECT_FALSE(decode(t).ok);

    struct Case { QString text; int px; } cases[] = {{"QV2600001", 300}, {"A", 120}, {"QVR-2026-LONG-SERIAL-0001", 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QImage img = text_preview_image(c.text, c.px);
        ASSERT_EQ(img.size(), QSize(c.px, c.px));
        const QRect box = ink_box(img);
        ASSERT_FALSE(box.isEmpty());
        EXPECT_LE(box.width(), 0.9 * c.px + 2);
        EXPECT_NEAR(box.center().x(), c.px / 2.0, 2.5);
        EXPECT_NEAR(box.center().y(), c.px / 2.0, 2.5);
    }
    // The long serial was shrunk: its ink is far lower than the image.
    EXPECT_LT(ink_box(text_preview_image("QVR-2026-LONG-SERIAL-0001", 300)).height(), 60);
    // Empty text: a plain light picture.
    QImage empty = text_preview_image("", 50, Qt::black, QColor(10, 20, 30));
    QImage plain(50, 50, QImage::Format_RGB32);
    plain.fill(QColor(10, 20, 30));
    EXPECT_EQ(empty, plain);
}

TEST(CodeTypes, FixedOrderAndLabels)
{
    ASSERT_EQ(CODE_TYPES.size(), 4u);
    EXPECT_EQ(CODE_TYPES[0].first, "qr");
    EXPECT_EQ(CODE_TYPES[1].second, "Micro QR");
    EXPECT_EQ(CODE_TYPES[2].second, "Data Matrix");
    EXPECT_EQ(CODE_TYPES[3].second, "Text");
    EXPECT_EQ(code_type_label("datamatrix"), "Data Matrix");
    EXPECT_EQ(code_type_label("bogus"), "QR Code");
    EXPECT_EQ(ECC_LEVELS, QStringList({"L", "M", "Q", "H"}));
    EXPECT_EQ(MICRO_ECC, QStringList({"L", "M", "Q"}));
}

TEST(QrMatrix, WorkersMayEncodeAtTheSameTime)
{
    // The job writers encode on worker threads while a preview may be drawn.
    const QString kinds[] = {"qr", "micro", "datamatrix"};
    std::vector<Matrix> want;
    for (const QString& k : kinds) want.push_back(qr_matrix("QVR048215937", "Q", k));
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const int k = (i + t) % 3;
                if (qr_matrix("QVR048215937", "Q", kinds[k]) != want[size_t(k)]) ++wrong;
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(wrong.load(), 0);
}
