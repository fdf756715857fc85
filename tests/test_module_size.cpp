// The module size the confirm screen shows: the code's side over its modules
// per side, for Quick Serialize and for the smallest spot of a saved program
// (under all its group transforms), against qr.min_module_mm.

#include "check/module_size.h"
#include "config/config.h"
#include "programs/program.h"
#include "qr_job/codes.h"
#include "support/job_docs.h"
#include "support/testing.h"

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Checks what check::module_size reports for a code: its side in mm, its modules per side, the
// quotient of the two and the warning text. Without a program the side comes from qr.size_mm times
// the scale. With one, it comes from the rectangles on the layer named QR, read back from a
// project file that spots_program builds and the test writes to a temporary folder. One serial
// serves all the tests, so the module count depends on the code type alone.
const QString SERIAL = QStringLiteral("DKX123456789"); // 21 modules as QR M, 15 as Micro QR M, 14 as Data Matrix

// Wraps the shapes in a project with two layers: index 0 has no name and index 1 is named QR, so a
// rectangle needs CutIndex 1 to count as a spot. The shapes go in as raw XML, so the caller must
// pass well-formed elements. An empty string gives a project with both layers and no spot.
QByteArray spots_program(const QString& shapes)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<LightBurnProject AppVersion=\"1.7.03\" FormatVersion=\"1\">\n"
                           "    <CutSetting type=\"Scan\">\n        <index Value=\"0\"/>\n    </CutSetting>\n"
                           "    <CutSetting type=\"Scan\">\n        <index Value=\"1\"/>\n"
                           "        <name Value=\"QR\"/>\n    </CutSetting>\n") +
            shapes + QStringLiteral("</LightBurnProject>\n"))
        .toUtf8();
}

} // namespace

TEST(ModuleSize, QuickSerializeIsTheCodeSideOverItsModules)
{
    // This default is the limit for the cases below whose min_setting is 0.
    EXPECT_DOUBLE_EQ(check::min_module_mm(config::defaults()), 0.15);
    // A case is below when size × scale / modules is under the limit: 5 / 21 = 0.238 passes, while
    // the micro code's 2 / 15 = 0.133 does not.
    struct Case { const char* type; double size, scale, min_setting; int modules; double module_mm; bool below; } cases[] = {
        {"qr", 5, 1, 0, 21, 5.0 / 21, false},
        {"qr", 3, 1, 0, 21, 3.0 / 21, true},         // 0.143 mm < 0.15
        {"qr", 3, 1.2, 0, 21, 3.6 / 21, false},      // the nudge's scale counts
        {"micro", 2, 1, 0, 15, 2.0 / 15, true},
        {"datamatrix", 2.5, 1, 0.2, 14, 2.5 / 14, true}, // 0.179 mm < the setting's 0.2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.size));
        json cfg = code_settings(c.type);
        cfg["qr"]["size_mm"] = c.size;
        // Zero stands for "leave the default", so the setting is written just for the Data Matrix
        // case.
        if (c.min_setting > 0) cfg["qr"]["min_module_mm"] = c.min_setting;
        // The null program makes the size come from the settings; the scale is the last argument.
        const auto m = check::module_size(SERIAL, cfg, nullptr, c.scale);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->modules, c.modules);
        EXPECT_NEAR(m->module_mm, c.module_mm, 1e-12);
        EXPECT_NEAR(m->code_mm, c.size * c.scale, 1e-12);
        // Spot 0 means that no spot of a program was measured.
        EXPECT_EQ(m->spot, 0);
        EXPECT_EQ(m->below_minimum(), c.below);
        EXPECT_EQ(m->warning().isEmpty(), !c.below);
    }
    // Plain text has no modules, so the result is empty rather than a size of zero.
    EXPECT_FALSE(check::module_size(SERIAL, code_settings("text")));

    json cfg = code_settings("qr");
    cfg["qr"]["size_mm"] = 3;
    // No program and no scale are given here: 3 / 21 = 0.1429, written with two decimals as 0.14.
    const auto m = check::module_size(SERIAL, cfg);
    EXPECT_EQ(m->text(), "Module 0.14 mm");
    EXPECT_EQ(m->warning(), "Module 0.14 mm is below 0.15 mm: a scanner may not read this code");
}

TEST(ModuleSize, TheSettingFallsBackToTheDefaultUnlessAPositiveNumber)
{
    // Text that reads as a number counts as one, so "0.25" is used. Zero, a negative number, other
    // text, null and an array give the default and raise no error.
    struct Case { json value; double want; } cases[] = {
        {0.3, 0.3}, {"0.25", 0.25}, {0, 0.15}, {-1, 0.15}, {"abc", 0.15}, {nullptr, 0.15}, {json::array(), 0.15},
    };
    for (const auto& c : cases) {
        json cfg = config::defaults();
        cfg["qr"]["min_module_mm"] = c.value;
        EXPECT_DOUBLE_EQ(check::min_module_mm(cfg), c.want) << c.value.dump();
    }
    json none = config::defaults();
    // A missing key must act like an unusable value, as in settings that do not have it.
    none["qr"].erase("min_module_mm");
    EXPECT_DOUBLE_EQ(check::min_module_mm(none), 0.15);
}

TEST(ModuleSize, AProgramCountsItsSmallestSpotUnderItsGroups)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("Plate.lbrn2");
    // Spots are numbered in document order, nested ones included. The last rectangle has a side of
    // 1 mm and would win if the layer were ignored, so the expected 3 mm also proves the filter by
    // layer.
    write_file(path, spots_program(
                         // Spot 1: 12 × 8 turned 30°, side 8.
                         "    <Shape Type=\"Rect\" CutIndex=\"1\" W=\"12\" H=\"8\" Cr=\"0\">\n"
                         "        <XForm>0.866025 0.5 -0.5 0.866025 20 20</XForm>\n    </Shape>\n"
                         // Spot 2: 6 × 6 in a group scaled by 0.5 inside one turned 90°: side 3.
                         "    <Shape Type=\"Group\" CutIndex=\"0\">\n        <XForm>0 1 -1 0 50 50</XForm>\n"
                         "        <Children>\n"
                         "            <Shape Type=\"Group\" CutIndex=\"0\">\n"
                         "                <XForm>0.5 0 0 0.5 0 0</XForm>\n                <Children>\n"
                         "                    <Shape Type=\"Rect\" CutIndex=\"1\" W=\"6\" H=\"6\" Cr=\"0\">\n"
                         "                        <XForm>1 0 0 1 10 10</XForm>\n                    </Shape>\n"
                         "                </Children>\n            </Shape>\n"
                         "        </Children>\n    </Shape>\n"
                         // Spot 3: 10 × 10 stretched to 10 × 4 by its transform: side 4.
                         "    <Shape Type=\"Rect\" CutIndex=\"1\" W=\"10\" H=\"10\" Cr=\"0\">\n"
                         "        <XForm>1 0 0 0.4 80 80</XForm>\n    </Shape>\n"
                         // Not a spot: a rectangle on another layer.
                         "    <Shape Type=\"Rect\" CutIndex=\"0\" W=\"1\" H=\"1\" Cr=\"0\">\n"
                         "        <XForm>1 0 0 1 5 5</XForm>\n    </Shape>\n"));
    // The program is read from the file, so the file must be complete before this line.
    const Program p(path);
    const auto m = check::module_size(SERIAL, code_settings("qr"), &p);
    ASSERT_TRUE(m);
    // The spot's number counts from 1: the nested 6 × 6 rectangle comes second in the file. Its
    // side is 6 × 0.5 = 3, and the outer group's quarter turn changes no length.
    EXPECT_EQ(m->spot, 2);
    EXPECT_NEAR(m->code_mm, 3, 1e-9);
    EXPECT_NEAR(m->module_mm, 3.0 / 21, 1e-9);
    EXPECT_TRUE(m->below_minimum());
    EXPECT_EQ(m->warning(), "Module 0.14 mm (spot 2) is below 0.15 mm: a scanner may not read this code");

    // The same 3 mm spot is wide enough here, because 14 modules give 3 / 14 = 0.214 mm each,
    // above 0.15.
    const auto dm = check::module_size(SERIAL, code_settings("datamatrix"), &p);
    EXPECT_NEAR(dm->module_mm, 3.0 / 14, 1e-9);
    EXPECT_FALSE(dm->below_minimum());
    EXPECT_FALSE(check::module_size(SERIAL, code_settings("text"), &p));

    const QString bare = QDir(dir.path()).filePath("Bare.lbrn2");
    // A program without spots gives no result; the size from the settings does not step in for it.
    write_file(bare, spots_program(""));
    const Program none(bare);
    EXPECT_FALSE(check::module_size(SERIAL, code_settings("qr"), &none));
}

TEST(ModuleSize, AStretchedSpotCountsAcrossItsNarrowerSide)
{
    // The code is the spot's shorter side square, then stretched with the
    // spot: its modules are as narrow as its narrower side after that.
    QTemporaryDir dir;
    // Cosine and sine of 30°, for the turned case's matrix.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    // The order matters in the last 12 × 8 case: the code is 8 mm square first, then its width is
    // halved to 4. Halving the spot first would give 6 × 8 and a wrong side of 6. In the turned
    // case the first pair of the matrix has length 0.02 and the second has length 1, so the side
    // is 10 × 0.02 = 0.2.
    struct Case { const char* what; double w, h; QString xform; double code_mm; } cases[] = {
        {"squashed to 2 % of its width", 10, 10, "0.02 0 0 1 60 40", 0.2},
        {"turned 30° and squashed to 2 % across", 10, 10, QString("%1 %2 %3 %4 60 40").arg(0.02 * c).arg(0.02 * s).arg(-s).arg(c), 0.2},
        {"12 × 8, its height halved", 12, 8, "1 0 0 0.5 60 40", 4},
        {"12 × 8, its width halved", 12, 8, "0.5 0 0 1 60 40", 4},
        {"mirrored, a third as tall", 10, 10, "-1 0 0 0.3333 60 40", 3.333},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const QString path = QDir(dir.path()).filePath("Stretched.lbrn2");
        // Every case overwrites the same file, so a new Program has to be made after each write.
        write_file(path, spots_program(QString("    <Shape Type=\"Rect\" CutIndex=\"1\" W=\"%1\" H=\"%2\" Cr=\"0\">"
                                               "<XForm>%3</XForm></Shape>\n")
                                           .arg(k.w)
                                           .arg(k.h)
                                           .arg(k.xform)));
        const Program p(path);
        const auto m = check::module_size(SERIAL, code_settings("qr"), &p);
        ASSERT_TRUE(m);
        // The tolerance is wider than in the tests above because arg() writes the matrix numbers
        // with six significant digits.
        EXPECT_NEAR(m->code_mm, k.code_mm, 1e-4);
        EXPECT_NEAR(m->module_mm, k.code_mm / 21, 1e-5);
        // The two 0.2 mm cases fall below the limit; 4 / 21 = 0.190 and 3.333 / 21 = 0.159 stay
        // above it.
        EXPECT_EQ(m->below_minimum(), k.code_mm / 21 < 0.15);
    }
}
