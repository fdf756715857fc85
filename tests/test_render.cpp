// The job renderer: shapes land where their transforms put them, +Y up, and
// only what the laser would mark is drawn.

#include "check/lbrn_render.h"

#include <cstring>
#include <gtest/gtest.h>
#include <pugixml.hpp>

using lbrn_render::Options;
using lbrn_render::render;

namespace {

bool dark_at(const lbrn_render::Rendered& r, double x_mm, double y_mm)
{
    const QPointF p = r.to_px({x_mm, y_mm});
    return qGray(r.image.pixel(int(p.x()), int(p.y()))) < 128;
}

QString project(const QString& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LightBurnProject>"
           "<CutSetting type=\"Scan\"><index Value=\"0\"/></CutSetting>"
           "<CutSetting type=\"Cut\"><index Value=\"1\"/></CutSetting>"
           "<CutSetting type=\"Scan\"><index Value=\"2\"/><doOutput Value=\"0\"/></CutSetting>"
           "<CutSetting_Img type=\"Image\"><index Value=\"3\"/><doOutput Value=\"1\"/></CutSetting_Img>" +
           body + "</LightBurnProject>";
}

} // namespace

TEST(Render, ShapesFollowNestedTransformsWithYUp)
{
    const QString doc = project(
        // 4 × 2 rect centred at (10, 20).
        "<Shape Type=\"Rect\" CutIndex=\"0\" W=\"4\" H=\"2\" Cr=\"0\"><XForm>1 0 0 1 10 20</XForm></Shape>"
        // A group scaled by 2 and moved to (30, 0); its child 1 × 1 at (0, 5)
        // lands as 2 × 2 at (30, 10).
        "<Shape Type=\"Group\" CutIndex=\"0\"><XForm>2 0 0 2 30 0</XForm><Children>"
        "<Shape Type=\"Rect\" CutIndex=\"0\" W=\"1\" H=\"1\" Cr=\"0\"><XForm>1 0 0 1 0 5</XForm></Shape>"
        "</Children></Shape>"
        // Rotated by 90°: a 6 × 1 bar becomes 1 × 6, at (50, 20).
        "<Shape Type=\"Rect\" CutIndex=\"0\" W=\"6\" H=\"1\" Cr=\"0\"><XForm>0 1 -1 0 50 20</XForm></Shape>"
        // A closed path triangle and an ellipse.
        "<Shape Type=\"Path\" CutIndex=\"0\"><XForm>1 0 0 1 0 0</XForm>"
        "<VertList>V60 0c0x1c1x1V70 0c0x1c1x1V60 10c0x1c1x1</VertList><PrimList>LineClosed</PrimList></Shape>"
        "<Shape Type=\"Ellipse\" CutIndex=\"0\" Rx=\"3\" Ry=\"1\"><XForm>1 0 0 1 80 5</XForm></Shape>"
        // A text shape leaves no mark by default.
        "<Shape Type=\"Text\" CutIndex=\"0\" Str=\"ABC\" H=\"5\"><XForm>1 0 0 1 90 90</XForm></Shape>");
    const auto r = render(doc, {10, 1, std::nullopt, false});
    EXPECT_NEAR(r.area_mm.left(), 7, 1e-9);   // 10 - 2 - margin
    EXPECT_NEAR(r.area_mm.bottom(), 24, 1e-9); // the upright bar reaches 23, + margin
    EXPECT_EQ(r.image.size(), QSize(int(std::ceil((84 - 7) * 10.0)), int(std::ceil((24 - -1) * 10.0))));
    EXPECT_EQ(r.shapes_drawn, 5);

    struct Probe { double x, y; bool dark; } probes[] = {
        {10, 20, true}, {8.2, 20.8, true}, {11.8, 19.2, true}, {12.3, 20, false}, {10, 21.3, false},
        {30, 10, true}, {30.9, 10.9, true}, {31.2, 10, false}, {30, 5, false},
        {50, 22.8, true}, {50, 17.2, true}, {52, 20, false}, {50.7, 20, false},
        {61, 1, true}, {68, 1, true}, {68, 8, false}, {61, 8, true},
        {82.5, 5, true}, {80, 6.5, false},
    };
    for (const auto& p : probes) EXPECT_EQ(dark_at(r, p.x, p.y), p.dark) << p.x << "," << p.y;
}

TEST(Render, LayersDecideWhatIsMarked)
{
    const QString doc = project(
        "<Shape Type=\"Rect\" CutIndex=\"1\" W=\"10\" H=\"10\" Cr=\"0\"><XForm>1 0 0 1 10 10</XForm></Shape>"
        "<Shape Type=\"Rect\" CutIndex=\"2\" W=\"10\" H=\"10\" Cr=\"0\"><XForm>1 0 0 1 30 10</XForm></Shape>"
        "<Shape Type=\"Text\" CutIndex=\"0\" Str=\"ABCD\" H=\"2\"><XForm>1 0 0 1 50 10</XForm></Shape>");
    Options opt;
    opt.px_per_mm = 10;
    opt.area_mm = QRectF(0, 0, 60, 20);
    opt.text_boxes = true;
    const auto r = render(doc, opt);
    EXPECT_EQ(r.image.size(), QSize(600, 200));
    // The cut layer traces the outline only; the switched-off layer is not marked.
    EXPECT_TRUE(dark_at(r, 5.0, 10));
    EXPECT_FALSE(dark_at(r, 10, 10));
    EXPECT_FALSE(dark_at(r, 30, 10));
    EXPECT_FALSE(dark_at(r, 25.0, 10));
    // A layer saved in parts under one index marks when any part does, and
    // fills when any part that marks fills.
    struct Parts { const char* first; const char* second; bool edge, middle; } parts[] = {
        {"type=\"Scan\"><index Value=\"4\"/><doOutput Value=\"0\"/>", "type=\"Cut\"><index Value=\"4\"/>", true, false},
        {"type=\"Cut\"><index Value=\"4\"/>", "type=\"Scan\"><index Value=\"4\"/>", true, true},
        {"type=\"Scan\"><index Value=\"4\"/><doOutput Value=\"0\"/>", "type=\"Cut\"><index Value=\"4\"/><doOutput Value=\"False\"/>", false, false},
    };
    for (const Parts& p : parts) {
        const auto two = render(project(QStringLiteral("<CutSetting %1</CutSetting><CutSetting %2</CutSetting>"
                                                       "<Shape Type=\"Rect\" CutIndex=\"4\" W=\"10\" H=\"10\" Cr=\"0\">"
                                                       "<XForm>1 0 0 1 10 10</XForm></Shape>")
                                            .arg(p.first, p.second)),
                                opt);
        EXPECT_EQ(dark_at(two, 5.0, 10), p.edge) << p.first << p.second;
        EXPECT_EQ(dark_at(two, 10, 10), p.middle) << p.first << p.second;
    }
    // Text as an outline box of its assumed extent (0.62 × H per character).
    EXPECT_TRUE(dark_at(r, 50, 11.0));
    EXPECT_FALSE(dark_at(r, 50, 10));
    EXPECT_EQ(r.shapes_drawn, 2);

    EXPECT_THROW(render("<LightBurnProject>"), lbrn_render::RenderError);
    EXPECT_THROW(render(project("<Shape Type=\"Rect\" W=\"1\" H=\"1\"><XForm>1 0 0 1 a b</XForm></Shape>")),
                 lbrn_render::RenderError);
    // Nothing marked: a small white image.
    const auto empty = render(project(""));
    EXPECT_EQ(empty.shapes_drawn, 0);
    EXPECT_TRUE(lbrn_render::marked_bounds(project("")).isNull());
}

TEST(Render, ASceneDrawsAnyAreaOfItsMarksAndReadsEveryNumberForm)
{
    // Vertices with fractions, signs, exponents and commas as LightBurn and
    // other writers put them; read without regard to the C locale.
    const QString doc = project(
        "<Shape Type=\"Path\" CutIndex=\"0\"><XForm>1 0 0 1 0 0</XForm>"
        "<VertList>V10.5 -0.25c0x1c1x1V1.15e1,-0.25c0x1c1x1V+11.5 0.75c0x1c1x1V10.5 .75c0x1c1x1</VertList>"
        "<PrimList>L0 1L1 2L2 3L3 0</PrimList></Shape>"
        "<Shape Type=\"Rect\" CutIndex=\"0\" W=\"2\" H=\"2\" Cr=\"0\"><XForm>1 0 0 1 40 40</XForm></Shape>");
    const lbrn_render::Scene scene(doc);
    EXPECT_NEAR(scene.bounds().left(), 10.5, 1e-9);
    EXPECT_NEAR(scene.bounds().top(), -0.25, 1e-9);
    EXPECT_NEAR(scene.bounds().right(), 41, 1e-9);

    Options opt;
    opt.px_per_mm = 20;
    opt.area_mm = QRectF(10, -1, 2, 2);
    const auto near = scene.render(opt);
    EXPECT_EQ(near.shapes_drawn, 1); // the far square is not touched
    EXPECT_TRUE(dark_at(near, 11, 0.25));
    EXPECT_FALSE(dark_at(near, 11, 0.9));
    EXPECT_FALSE(dark_at(near, 10.3, 0.25));
    // The same scene drawn again elsewhere, as often as asked.
    opt.area_mm = QRectF(39, 39, 2, 2);
    const auto far = scene.render(opt);
    EXPECT_EQ(far.shapes_drawn, 1);
    EXPECT_TRUE(dark_at(far, 40, 40));
}

TEST(Render, TouchingTurnedRectanglesMeetWithoutASeam)
{
    // Two 2 × 1 rectangles turned 30° (one of them mirrored), one above the
    // other: the code's runs of two rows. Smoothed or not, the pixels along
    // the edge they share are as dark as their middles.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    auto rect = [&](double y, bool mirrored) {
        const double a = mirrored ? -c : c, b = mirrored ? -s : s;
        return QStringLiteral("<Shape Type=\"Rect\" CutIndex=\"0\" W=\"2\" H=\"1\" Cr=\"0\"><XForm>%1 %2 %3 %4 %5 %6</XForm></Shape>")
            .arg(a).arg(b).arg(-s).arg(c).arg(10 - s * y).arg(10 + c * y);
    };
    const lbrn_render::Scene scene(project(rect(0.5, false) + rect(-0.5, true)));
    for (bool smooth : {true, false}) {
        QImage image(80, 80, QImage::Format_Grayscale8);
        scene.render_into(image, QRectF(8, 8, 4, 4), 20, smooth);
        int lightest = 0;
        for (double t = -0.8; t <= 0.8; t += 0.05) {
            // Along the shared edge (the line through (10, 10) at 30°).
            const QPointF px((10 + c * t - 8) * 20, (12 - (10 + s * t)) * 20);
            lightest = std::max(lightest, qGray(image.pixel(int(px.x()), int(px.y()))));
        }
        EXPECT_LT(lightest, 40) << (smooth ? "smoothed" : "whole pixels");
    }
}

TEST(Render, CopiesOfAPathShareItsVertices)
{
    // LightBurn writes a path's lists once and names them (VertID, PrimID)
    // in its copies: each copy is marked where its own transform puts it,
    // even when the original is on a layer whose output is off.
    const QString doc = project(
        "<Shape Type=\"Path\" CutIndex=\"2\" VertID=\"0\" PrimID=\"0\"><XForm>1 0 0 1 0 0</XForm>"
        "<VertList>V0 0c0x1c1x1V4 0c0x1c1x1V4 4c0x1c1x1V0 4c0x1c1x1</VertList><PrimList>LineClosed</PrimList></Shape>"
        "<Shape Type=\"Path\" CutIndex=\"0\" VertID=\"0\" PrimID=\"0\"><XForm>1 0 0 1 10 0</XForm></Shape>"
        "<Shape Type=\"Path\" CutIndex=\"3\" VertID=\"0\" PrimID=\"0\"><XForm>1 0 0 1 20 0</XForm></Shape>"
        "<Shape Type=\"Path\" CutIndex=\"0\" VertID=\"7\" PrimID=\"7\"><XForm>1 0 0 1 30 0</XForm></Shape>");
    Options opt;
    opt.px_per_mm = 10;
    opt.area_mm = QRectF(-1, -1, 40, 6);
    const auto r = render(doc, opt);
    EXPECT_EQ(r.shapes_drawn, 2);
    EXPECT_FALSE(dark_at(r, 2, 2)); // the original, switched off
    EXPECT_TRUE(dark_at(r, 12, 2));
    EXPECT_TRUE(dark_at(r, 22, 2)); // an image layer marks its vectors as a fill
    EXPECT_FALSE(dark_at(r, 32, 2)); // lists never written: nothing
}

TEST(Render, TheLayersReachingIntoAnArea)
{
    // Around a 2 × 2 area at (50, 50): a filled square over its corner, a
    // traced frame around it (its line far off), a traced line through it,
    // a switched-off square on it, and a group of squares of its own.
    const QString doc = project(
        "<Shape Type=\"Rect\" CutIndex=\"0\" W=\"2\" H=\"2\" Cr=\"0\"><XForm>1 0 0 1 51.5 51.5</XForm></Shape>"
        "<Shape Type=\"Rect\" CutIndex=\"1\" W=\"30\" H=\"30\" Cr=\"1\"><XForm>1 0 0 1 50 50</XForm></Shape>"
        "<Shape Type=\"Rect\" CutIndex=\"2\" W=\"2\" H=\"2\" Cr=\"0\"><XForm>1 0 0 1 50 50</XForm></Shape>"
        "<Shape Type=\"Group\" CutIndex=\"3\"><XForm>1 0 0 1 0 0</XForm><Children>"
        "<Shape Type=\"Rect\" CutIndex=\"3\" W=\"1\" H=\"1\" Cr=\"0\"><XForm>1 0 0 1 50 50</XForm></Shape>"
        "</Children></Shape>");
    pugi::xml_document d;
    const QByteArray data = doc.toUtf8();
    ASSERT_TRUE(d.load_buffer(data.constData(), size_t(data.size())));
    const lbrn_render::Scene scene(d.document_element());
    pugi::xml_node group;
    for (pugi::xml_node s : d.document_element().children("Shape"))
        if (std::strcmp(s.attribute("Type").value(), "Group") == 0) group = s;
    const QPolygonF area(QRectF(49, 49, 2, 2));
    EXPECT_EQ(scene.layers_reaching(area), QStringList({"0", "3"}));
    EXPECT_EQ(scene.layers_reaching(area, group), QStringList({"0"}));
    EXPECT_EQ(scene.layers_reaching(QPolygonF(QRectF(64.9, 40, 1, 1)), group), QStringList({"1"})); // on the frame's line
    EXPECT_TRUE(scene.layers_reaching(QPolygonF(QRectF(20, 20, 1, 1))).isEmpty());
}
