// The job nudge: whole jobs moved and scaled about their middle, drawn as a
// laser marks them and decoded again.

#include "common/errors.h"
#include "config/config.h"
#include "qr_job/codes.h"
#include "qr_job/nudge.h"
#include "qr_job/quick_job.h"
#include "check/lbrn_render.h"
#include "support/decode.h"
#include "support/job_docs.h"
#include "support/qt_print.h"

#include <cmath>
#include <gtest/gtest.h>
#include <pugixml.hpp>

using namespace qr_job;
using testing_support::decode;

using namespace testing_support;

namespace {

lbrn::XForm xform_of(const pugi::xml_node& shape)
{
    return lbrn::XForm::parse(shape.child_value("XForm"));
}

// The middle of the rectangles' centres of a Quick Serialize code.
QPointF rect_centres_middle(const QString& job)
{
    Doc d(job);
    double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
    for (auto r : d.shape().child("Children").children("Shape")) {
        const auto m = xform_of(r);
        x0 = std::min(x0, m.e), x1 = std::max(x1, m.e), y0 = std::min(y0, m.f), y1 = std::max(y1, m.f);
    }
    return {(x0 + x1) / 2, (y0 + y1) / 2};
}

} // namespace

TEST(Nudge, UnmovedJobComesBackByteForByte)
{
    // Not in the writer's form on purpose: nothing may be re-indented.
    const QString odd = "  <?xml version='1.0'?>\r\n<!-- kept -->\n<LightBurnProject>\n\t<Shape Type=\"Rect\"/></LightBurnProject>\n";
    EXPECT_EQ(nudge_job(odd), odd);
    EXPECT_EQ(nudge_job(odd, 0, 0, 1, QPointF(55, 55)), odd);
    // Even text that is not XML: no move means no reading.
    EXPECT_EQ(nudge_job("not xml"), "not xml");
    const QString job = build_lbrn2("QVR123456789", code_settings("qr"));
    EXPECT_EQ(nudge_job(job, -0.0, 0.0, 1.0), job);
}

TEST(Nudge, MovedCodeKeepsItsRectanglesAndScans)
{
    const QString job = build_lbrn2("QVR123456789", code_settings("qr"));
    const QString moved = nudge_job(job, 1, -0.5, 1, QPointF(55, 55));
    Doc before(job), after(moved);
    EXPECT_STREQ(after.shape().child_value("XForm"), "1 0 0 1 1 -0.5");
    // The rectangles keep their own transforms; only the group moved.
    auto r0 = before.shape().child("Children").first_child(), r1 = after.shape().child("Children").first_child();
    for (; r0 && r1; r0 = r0.next_sibling(), r1 = r1.next_sibling())
        ASSERT_STREQ(r0.child_value("XForm"), r1.child_value("XForm"));
    EXPECT_FALSE(r0 || r1);
    // Everything else is as before, in the writer's form.
    EXPECT_EQ(QString(moved).replace("<XForm>1 0 0 1 1 -0.5</XForm>", "<XForm>1 0 0 1 0 0</XForm>"), job);

    const QRectF b0 = lbrn_render::marked_bounds(job), b1 = lbrn_render::marked_bounds(moved);
    EXPECT_NEAR(b1.center().x() - b0.center().x(), 1, 1e-6);
    EXPECT_NEAR(b1.center().y() - b0.center().y(), -0.5, 1e-6);

    // A text job at (55, 55) moves its own transform.
    Doc text(nudge_job(build_lbrn2("QV26000123", code_settings("text")), 1, -0.5, 1, QPointF(55, 55)));
    EXPECT_STREQ(text.shape().child_value("XForm"), "1 0 0 1 56 54.5");
}

TEST(Nudge, ScaleGrowsTheCodeAboutTheMiddleOfItsRectangles)
{
    json cfg = code_settings("qr");
    cfg["workspace"]["center_x"] = 64.5;
    cfg["workspace"]["center_y"] = 40;
    const QString job = build_lbrn2("QVR123456789", cfg);
    // The rectangles' centres are not symmetric about the code's centre
    // (runs differ per row), so their middle is not the bed centre.
    const QPointF mid = rect_centres_middle(job);
    const QString scaled = nudge_job(job, 0, 0, 1.1, QPointF(0, 0));
    const auto want = lbrn::XForm{1.1, 0, 0, 1.1, mid.x() - 1.1 * mid.x(), mid.y() - 1.1 * mid.y()};
    EXPECT_EQ(QString::fromUtf8(Doc(scaled).shape().child_value("XForm")), QString::fromStdString(want.text()));

    const QRectF b0 = lbrn_render::marked_bounds(job), b1 = lbrn_render::marked_bounds(scaled);
    EXPECT_NEAR(b1.width(), 1.1 * b0.width(), 1e-3);
    EXPECT_NEAR(b1.height(), 1.1 * b0.height(), 1e-3);
}

TEST(Nudge, NudgedJobsScanForEveryType)
{
    struct Case { QString kind, ecc; double dx, dy, scale; int size; QString level; } cases[] = {
        {"qr", "H", 3.25, -2, 1, 25, "H"},
        {"qr", "L", 0, 0, 0.8, 21, "L"},
        {"qr", "Q", -1.5, 0.75, 1.35, 21, "Q"},
        {"micro", "M", 2, 2, 1.2, 15, "M"},
        {"micro", "Q", -0.5, 0, 0.9, 17, "Q"},
        {"datamatrix", "M", 0.1, -0.1, 1.5, 14, ""},
        {"datamatrix", "M", -4, 0, 0.75, 14, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.kind + " " + c.ecc + QString(" %1 %2 %3").arg(c.dx).arg(c.dy).arg(c.scale)).toStdString());
        json cfg = code_settings(c.kind, c.ecc);
        cfg["qr"]["size_mm"] = 6;
        const QString job = build_lbrn2("QVR123456789", cfg);
        const QString nudged = nudge_job(job, c.dx, c.dy, c.scale, QPointF(55, 55));
        const auto d = decode(lbrn_render::render(nudged, {}).image);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.text, "QVR123456789");
        EXPECT_FALSE(d.mirrored);
        EXPECT_EQ(d.size, c.size);
        EXPECT_EQ(d.ec_level, c.level);
        // Scaled about the middle of the rectangles' centres, then moved.
        const QRectF b0 = lbrn_render::marked_bounds(job), b1 = lbrn_render::marked_bounds(nudged);
        const QPointF mid = rect_centres_middle(job);
        EXPECT_NEAR(b1.width(), c.scale * 6, 1e-3);
        EXPECT_NEAR(b1.left(), mid.x() + c.scale * (b0.left() - mid.x()) + c.dx, 1e-3);
        EXPECT_NEAR(b1.top(), mid.y() + c.scale * (b0.top() - mid.y()) + c.dy, 1e-3);
    }
}

TEST(Nudge, TransformsOfTopLevelShapesOnly)
{
    const QString job =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<LightBurnProject>\n"
        "  <CutSetting type=\"Scan\">\n    <index Value=\"0\" />\n  </CutSetting>\n"
        // Rotated by 90° about its own origin, placed at (10, 20).
        "  <Shape Type=\"Rect\" CutIndex=\"0\" W=\"2\" H=\"1\" Cr=\"0\">\n"
        "    <XForm>6.123233995736766e-17 1 -1 6.123233995736766e-17 10 20</XForm>\n  </Shape>\n"
        // No XForm: the identity, a leaf at its own origin (0, 0): no point.
        "  <Shape Type=\"Ellipse\" CutIndex=\"0\" Rx=\"1\" Ry=\"1\">\n    <Label Value=\"dot\" />\n  </Shape>\n"
        // A group: its children follow it; the point is where a child lands.
        "  <Shape Type=\"Group\" CutIndex=\"0\">\n    <XForm>1 0 0 1 30 0</XForm>\n    <Children>\n"
        "      <Shape Type=\"Rect\" CutIndex=\"0\" W=\"1\" H=\"1\" Cr=\"0\">\n        <XForm>1 0 0 1 0 40</XForm>\n      </Shape>\n"
        "    </Children>\n  </Shape>\n"
        "</LightBurnProject>";
    Doc d(nudge_job(job, 1, 2, 2, QPointF(99, 99)));
    // Middle of (10, 20) and (30, 40) is (20, 30): N = 2 0 0 2 -19 -28.
    pugi::xml_node rect = d.shape();
    EXPECT_STREQ(rect.child_value("XForm"), "0 2 -2 0 1 12");
    pugi::xml_node ellipse = rect.next_sibling("Shape");
    EXPECT_STREQ(ellipse.first_child().name(), "XForm");
    EXPECT_STREQ(ellipse.child_value("XForm"), "2 0 0 2 -19 -28");
    EXPECT_STREQ(ellipse.child("Label").attribute("Value").value(), "dot");
    pugi::xml_node group = ellipse.next_sibling("Shape");
    EXPECT_STREQ(group.child_value("XForm"), "2 0 0 2 41 -28");
    EXPECT_STREQ(group.child("Children").child("Shape").child_value("XForm"), "1 0 0 1 0 40");
}

TEST(Nudge, DesignCentreFromPlacedLeaves)
{
    struct Case { const char* name; const char* body; QPointF want; } cases[] = {
        {"no shapes: the fallback", "", {55, 55}},
        {"shapes at their own origin only: the fallback",
         "<Shape Type=\"Path\"><XForm>1 0 0 1 0 0</XForm></Shape><Shape Type=\"Rect\"/>", {55, 55}},
        {"one leaf", "<Shape><XForm>1 0 0 1 3 4</XForm></Shape>", {3, 4}},
        {"nested groups compose their transforms",
         "<Shape Type=\"Group\"><XForm>2 0 0 2 10 0</XForm><Children>"
         "<Shape Type=\"Group\"><XForm>1 0 0 1 1 1</XForm><Children>"
         "<Shape><XForm>1 0 0 1 1 0</XForm></Shape></Children></Shape></Children></Shape>"
         "<Shape><XForm>1 0 0 1 0 10</XForm></Shape>",
         {7, 6}},
        {"a group without children adds nothing", "<Shape Type=\"Group\"><XForm>1 0 0 1 5 5</XForm><Children/></Shape>", {55, 55}},
        {"a leaf within 1e-9 of the origin adds nothing",
         "<Shape><XForm>1 0 0 1 1e-10 -1e-10</XForm></Shape><Shape><XForm>1 0 0 1 4 -2</XForm></Shape>", {4, -2}},
    };
    for (const auto& c : cases) {
        pugi::xml_document doc;
        lbrn::parse_document(doc, QString("<LightBurnProject>%1</LightBurnProject>").arg(c.body));
        const QPointF got = design_center(doc.document_element(), QPointF(55, 55));
        EXPECT_NEAR(got.x(), c.want.x(), 1e-12) << c.name;
        EXPECT_NEAR(got.y(), c.want.y(), 1e-12) << c.name;
    }
    // Nothing placed: a scale works about the fallback (the bed centre).
    Doc d(nudge_job("<LightBurnProject><Shape Type=\"Path\"><XForm>1 0 0 1 0 0</XForm></Shape></LightBurnProject>",
                    0, 0, 2, QPointF(55, 40)));
    EXPECT_STREQ(d.shape().child_value("XForm"), "2 0 0 2 -55 -40");
}

TEST(Nudge, DeeplyNestedGroupsAreWalkedWithoutRecursion)
{
    // 100,000 groups inside each other around one placed shape: the
    // design's middle is still found (a recursive walk ran out of stack),
    // and a job that deep is refused rather than written.
    const int groups = 100000;
    QByteArray body;
    for (int i = 0; i < groups; ++i) body += "<Shape Type=\"Group\"><XForm>1 0 0 1 0.001 0</XForm><Children>";
    body += "<Shape Type=\"Rect\"><XForm>1 0 0 1 0 5</XForm></Shape>";
    for (int i = 0; i < groups; ++i) body += "</Children></Shape>";
    const QString job = "<LightBurnProject>" + QString::fromLatin1(body) + "</LightBurnProject>";
    pugi::xml_document doc;
    lbrn::parse_document(doc, job);
    const QPointF c = design_center(doc.document_element(), QPointF(55, 55));
    EXPECT_NEAR(c.x(), 100.0, 1e-6);
    EXPECT_NEAR(c.y(), 5.0, 1e-9);
    try {
        nudge_job(job, 1, 0, 1, QPointF(55, 55));
        ADD_FAILURE() << "nudged";
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), "Job is not a LightBurn project: nested too deeply");
    }
}

TEST(Nudge, BrokenJobsFailWithTheReadersMessage)
{
    struct Case { QString job; QString message; } cases[] = {
        {"<LightBurnProject><Shape></LightBurnProject>", "Job: Start-end tags mismatch"},
        {"<?xml version=\"1.0\"?>", "Job: No document element found"},
        {"<LightBurnProject><Shape><XForm>1 0 0 1 a b</XForm></Shape></LightBurnProject>",
         "could not convert string to float: 'a'"},
        // Inside a group the transform is read too, for the design's middle.
        {"<LightBurnProject><Shape><Children><Shape><XForm>1 0 0 1 2 x</XForm></Shape></Children></Shape></LightBurnProject>",
         "could not convert string to float: 'x'"},
    };
    for (const auto& c : cases) {
        try {
            nudge_job(c.job, 1, 0, 1, QPointF(55, 55));
            ADD_FAILURE() << c.job.toStdString();
        } catch (const ValueError& e) {
            EXPECT_TRUE(e.message().startsWith(c.message)) << e.message().toStdString();
        }
    }
}
