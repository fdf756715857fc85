// Jobs built from saved programs: only the serial's places and the adjusted
// values change, and the code drawn in each QR spot scans as the serial at
// the spot's centre, size and rotation.

#define ZX_USE_UTF8 1
#include "common/errors.h"
#include "check/lbrn_render.h"
#include "programs/program.h"
#include "qr_job/codes.h"
#include "qr_job/lbrn_doc.h"
#include "support/testing.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <ZXing/ReadBarcode.h>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

using namespace testing_support;

namespace {

const QString FIXTURES = QStringLiteral(TEST_DATA_DIR "/programs");
const QString SERIAL = QStringLiteral("DKX123456789");

// Text and comment nodes are left out, so an element's index doesn't depend on line breaks or
// indentation. The paths below rely on that to fit both a parsed program and a built job.
std::vector<pugi::xml_node> elements(const pugi::xml_node& n)
{
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_element) out.push_back(c);
    return out;
}

// Where a node sits: its element index at each level below the root.
std::vector<int> path_of(pugi::xml_node n)
{
    std::vector<int> path;
    // The loop ends at the root element, whose parent is the document and has no parent itself.
    // The walk goes upwards, so each index is put in front. The first element inside the Children
    // of the root's seventh element, where Children is that element's second child, gets {6, 1,
    // 0}.
    for (; n.parent().parent(); n = n.parent()) {
        auto sibs = elements(n.parent());
        path.insert(path.begin(), int(std::find(sibs.begin(), sibs.end(), n) - sibs.begin()));
    }
    return path;
}

// This undoes path_of in another document of the same shape. An index past the last sibling makes
// at() throw, so a missing element ends the test instead of yielding an empty node.
pugi::xml_node at_path(const pugi::xml_document& doc, const std::vector<int>& path)
{
    pugi::xml_node n = doc.document_element();
    for (int i : path) n = elements(n).at(size_t(i));
    return n;
}

void replace_with_marker(pugi::xml_node n)
{
    // The marker goes in before the node is removed, because the node is the anchor for its place.
    // One element replaces one, so the sibling indexes stay as they were and paths worked out for
    // other spots still fit.
    n.parent().insert_child_before("SPOT", n);
    n.parent().remove_child(n);
}

// The spot's transform in the workspace: its groups' transforms applied after its own.
lbrn::XForm placed(pugi::xml_node shape)
{
    // The walk goes from the inside out, and each parent's transform is composed on the left, so
    // it acts after what has been gathered so far. The Children elements between two groups are
    // passed over by the name test, as they carry no transform.
    lbrn::XForm m = lbrn::_xform(shape);
    for (pugi::xml_node p = shape.parent(); p; p = p.parent())
        if (std::strcmp(p.name(), "Shape") == 0) m = lbrn::_compose(lbrn::_xform(p), m);
    return m;
}

// Layer 1 is named QR, which makes rectangles with CutIndex 1 spots. Without extra layers the two
// CutSettings are elements 0 and 1 of the root, so the first shape is element 2. Tests that index
// the built job count on this.
QByteArray tag_project(const QString& spots, const QString& extra_layers = {})
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<LightBurnProject AppVersion=\"1.7.03\" FormatVersion=\"1\" MaterialHeight=\"0\" "
                           "MirrorX=\"False\" MirrorY=\"False\">\n"
                           "    <CutSetting type=\"Scan\">\n        <index Value=\"0\"/>\n"
                           "        <maxPower Value=\"30\"/>\n    </CutSetting>\n"
                           "    <CutSetting type=\"Scan\">\n        <index Value=\"1\"/>\n"
                           "        <name Value=\"QR\"/>\n        <maxPower Value=\"40\"/>\n    </CutSetting>\n") +
            extra_layers + spots + QStringLiteral("</LightBurnProject>\n"))
        .toUtf8();
}

// GoogleTest makes a new fixture object for each test, so each has a temporary folder of its own,
// which is removed with the object.
class ProgramJobs : public ::testing::Test {
protected:
    QString put(const QString& name, const QByteArray& data)
    {
        QString path = QDir(dir.path()).filePath(name);
        write_file(path, data);
        return path;
    }
    // Works on a copy, so the state files a program writes beside itself don't end up among the
    // fixtures.
    QString install(const QString& fixture) { return put(fixture, read_file(QDir(FIXTURES).filePath(fixture))); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ProgramJobs, OnlyTheSerialsPlacesAndTheAdjustedValuesChange)
{
    const QString path = install("Bracket.lbrn2");
    Program p(path);
    p.set_value("0", "power", 35);
    // Has more decimals than the job keeps: 1234.56789 is expected as 1234.5679 further down.
    p.set_value("0", "speed", 1234.56789);
    // Frequencies are set in thousands of the file's unit: 21 becomes 21000 in the job, and 20.5
    // becomes 20500.
    p.set_value("1", "frequency", 21);
    p.set_value("1", "passes", 2);
    p.set_value("2", "frequency", 20.5);
    p.set_value("3", "pulse", 9);
    // Both snapshots are taken after the adjustments, which do write the state file, so a
    // difference at the end can only come from build.
    const QString root_before = lbrn::write_document(p.root());
    const QByteArray state_before = read_file(p.state_path());

    const QString job = p.build(SERIAL);
    EXPECT_TRUE(job.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LightBurnProject "));
    EXPECT_TRUE(job.endsWith("</LightBurnProject>"));
    // The expected document starts as the untouched program file and is then changed by hand, step
    // by step, into what the job should be. Whatever build alters beyond those steps shows up in
    // the last comparison.
    pugi::xml_document built, expected;
    lbrn::parse_document(built, job);
    lbrn::read_document_file(expected, path);

    // Each spot became the serial's code, at the spot's place among its
    // siblings, under the spot's transform text as it stood.
    const auto matrix = qr_job::qr_matrix(SERIAL, "M", "qr");
    const size_t runs = qr_job::row_runs(matrix).size();
    const auto spots = p.qr_spots();
    ASSERT_EQ(spots.size(), 4u);
    for (pugi::xml_node spot : spots) {
        // The path is taken in the program's own tree and used in both other documents. That works
        // because build puts one group in the place of one rectangle and shifts no siblings.
        auto where = path_of(spot);
        pugi::xml_node code = at_path(built, where);
        ASSERT_STREQ(code.attribute("Type").value(), "Group");
        EXPECT_STREQ(code.attribute("CutIndex").value(), "1");
        EXPECT_STREQ(code.child_value("XForm"), spot.child_value("XForm"));
        EXPECT_EQ(elements(code.child("Children")).size(), runs);
        // The code is square, so the spot's shorter side sets its size. Divided by the number of
        // modules along a side, it gives the height of one row of the code.
        const double side = std::min(spot.attribute("W").as_double(), spot.attribute("H").as_double());
        pugi::xml_node first = code.child("Children").child("Shape");
        EXPECT_EQ(first.attribute("H").value(), lbrn::_fmt(side / double(matrix.size())));
        // The code was checked just above, so both documents get the same empty marker here. The
        // final comparison then covers everything around the spots without having to know the
        // code's shapes.
        replace_with_marker(code);
        replace_with_marker(at_path(expected, where));
    }

    // Everything else is the program as it was, but for the adjustments and
    // the serial texts.
    pugi::xml_node root = expected.document_element();
    // The index counts all element children of the root, not just layers. In this fixture the
    // first layer is element 2, which the next line makes sure of before the edits rely on it.
    auto layer = [&](int i) { return elements(root).at(size_t(i)); };
    ASSERT_STREQ(layer(2).child("index").attribute("Value").value(), "0");
    layer(2).child("maxPower").attribute("Value").set_value("35");
    layer(2).child("speed").attribute("Value").set_value("1234.5679");
    layer(3).child("frequency").attribute("Value").set_value("21000");
    // This layer has no numPasses in the file, so the adjustment has to add one, and it is
    // expected as the layer's last child. The other settings already exist and are changed in
    // place.
    layer(3).append_child("numPasses").append_attribute("Value").set_value("2");
    layer(4).child("frequency").attribute("Value").set_value("20500");
    layer(5).child("pulseWidth").attribute("Value").set_value("9");
    for (pugi::xml_node s : root.children("Shape")) {
        if (std::string(s.attribute("Str").value()) == "LOT {SERIAL} / {SERIAL}") {
            s.attribute("Str").set_value("LOT DKX123456789 / DKX123456789");
            // The BackupPath child is expected to go when the text changes, while the
            // HasBackupPath attribute keeps its value.
            s.remove_child("BackupPath");
            EXPECT_STREQ(s.attribute("HasBackupPath").value(), "1");
        }
    }
    // Both sides go through the same writer, so differences in spacing or quoting in the fixture
    // file don't count, but a change in the order of elements does.
    EXPECT_EQ(lbrn::write_document(built).toStdString(), lbrn::write_document(expected).toStdString());

    EXPECT_EQ(lbrn::write_document(p.root()), root_before) << "building changes no program";
    EXPECT_EQ(read_file(p.state_path()), state_before);
}

TEST_F(ProgramJobs, TheCodeScansWhereEachSpotWasAtItsSizeAndRotation)
{
    Program p(install("Bracket.lbrn2"));
    struct Kind { const char* kind; ZXing::BarcodeFormat format; } kinds[] = {
        {"qr", ZXing::BarcodeFormat::QRCode},
        {"datamatrix", ZXing::BarcodeFormat::DataMatrix},
    };
    for (const auto& k : kinds) {
        const QString job = p.build(SERIAL, "M", k.kind);
        for (pugi::xml_node spot : p.qr_spots()) {
            const lbrn::XForm m = placed(spot);
            // The length of the transformed x axis is the scale, whatever the rotation: a = 0 and
            // b = 2 give 2. Using it for both sides takes for granted that the groups scale
            // evenly.
            const double scale = std::hypot(m.a, m.b);
            const double side = std::min(spot.attribute("W").as_double(), spot.attribute("H").as_double()) * scale;
            const QPointF centre(m.e, m.f);
            // Half the diagonal of a square is about 0.71 of its side, so 0.75 takes in the code
            // at any rotation, and 2 mm more leave a margin for the reader. A side of 10 gives a
            // reach of 9.5 and a picture 19 mm wide, 570 pixels at 30 per mm.
            const double reach = side * 0.75 + 2;
            lbrn_render::Options opt;
            opt.px_per_mm = 30;
            opt.area_mm = QRectF(centre.x() - reach, centre.y() - reach, 2 * reach, 2 * reach);
            const auto r = lbrn_render::render(job, opt);
            const QImage gray = r.image.convertToFormat(QImage::Format_Grayscale8);

            ZXing::DecodeHints hints;
            hints.setFormats(k.format);
            hints.setTryHarder(true);
            hints.setTryRotate(true);
            // QImage pads its rows to a multiple of four bytes, so the reader is told the real row
            // length. With the width alone, the rows would run askew for widths that are not such
            // a multiple.
            const auto res = ZXing::ReadBarcode(
                {gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum, int(gray.bytesPerLine())}, hints);
            const std::string where = std::string(k.kind) + " spot at " + spot.child_value("XForm");
            ASSERT_TRUE(res.isValid()) << where;
            EXPECT_EQ(QString::fromStdString(res.text()), SERIAL) << where;

            const auto& pos = res.position();
            const QPointF tl(pos.topLeft().x, pos.topLeft().y), tr(pos.topRight().x, pos.topRight().y),
                br(pos.bottomRight().x, pos.bottomRight().y), bl(pos.bottomLeft().x, pos.bottomLeft().y);
            // One module in pixels is the measure for the tolerances below. A 10 mm code of 25
            // modules has modules of 0.4 mm, or 12 pixels.
            const double module_px = side / double(qr_job::qr_matrix(SERIAL, "M", k.kind).size()) * opt.px_per_mm;
            // The mean of the four corners is the code's centre whatever its rotation, so it can
            // be held against the spot's centre directly.
            const QPointF mid = (tl + tr + br + bl) / 4, want = r.to_px(centre);
            EXPECT_LT(std::hypot(mid.x() - want.x(), mid.y() - want.y()), module_px) << where;
            const QPointF top = tr - tl;
            EXPECT_NEAR(std::hypot(top.x(), top.y()), side * opt.px_per_mm, 2 * module_px) << where;
            // The code's top edge runs along the spot's own x axis (image y is down).
            const double got_deg = std::atan2(top.y(), top.x()) * 180 / M_PI;
            const double want_deg = std::atan2(-m.b, m.a) * 180 / M_PI;
            // The remainder brings the difference into -180 to 180, so angles on both sides of the
            // half turn compare as close: -179 and 179 differ by -358, which becomes 2.
            EXPECT_NEAR(std::remainder(got_deg - want_deg, 360.0), 0, 4) << where;
        }
    }
}

TEST_F(ProgramJobs, SpotsTakeTheCodeOrTextAtTheirShorterSideWithTheirTransformUnchanged)
{
    Program p(put("Tag.lbrn2",
                  tag_project("    <Shape Type=\"Rect\" CutIndex=\"1\" W=\"10\" H=\"6\" Cr=\"0\">\n"
                              "        <XForm>0 1 -1 0 30.123456 40</XForm>\n    </Shape>\n"
                              "    <Shape Type=\"Rect\" CutIndex=\"1\" W=\"20\" H=\"4\" Cr=\"0\">\n"
                              "        <XForm>1 0 0 1 50 50</XForm>\n    </Shape>\n")));
    pugi::xml_document doc;
    lbrn::parse_document(doc, p.build(SERIAL));
    auto shapes = elements(doc.document_element());
    // Two layers and two shapes: each spot was replaced by exactly one element.
    ASSERT_EQ(shapes.size(), 4u);
    EXPECT_STREQ(shapes[2].attribute("Type").value(), "Group");
    EXPECT_STREQ(shapes[2].child_value("XForm"), "0 1 -1 0 30.123456 40");
    const auto matrix = qr_job::qr_matrix(SERIAL, "M", "qr");
    pugi::xml_node first = shapes[2].child("Children").child("Shape");
    EXPECT_EQ(first.attribute("H").value(), lbrn::_fmt(6.0 / double(matrix.size())));
    // The top-left finder's top edge: 7 modules wide, its centre 3.5
    // modules right of the code's left edge, on its top row.
    const double mod = 6.0 / double(matrix.size());
    // The group's origin is the middle of the code and y points up, so the left edge is at -3 and
    // the top edge at 3. With 21 modules, for example, a module is 0.2857, which puts this bar's
    // centre at -2 and 2.8571.
    EXPECT_EQ(first.child_value("XForm"), "1 0 0 1 " + lbrn::_fmt(-3 + 3.5 * mod) + " " + lbrn::_fmt(3 - 0.5 * mod));

    // As text: the serial's height fits the spot's width at 0.62 of the
    // height per character: min(4, 20 / (0.62 × 12)) = 2.6882.
    lbrn::parse_document(doc, p.build(SERIAL, "M", "text"));
    // Parsing into the same document throws away its old nodes, so the list has to be fetched
    // again before it is used.
    shapes = elements(doc.document_element());
    EXPECT_STREQ(shapes[3].attribute("Type").value(), "Text");
    EXPECT_STREQ(shapes[3].attribute("Str").value(), "DKX123456789");
    EXPECT_STREQ(shapes[3].attribute("H").value(), "2.6882");
    EXPECT_STREQ(shapes[3].attribute("CutIndex").value(), "1");
    EXPECT_STREQ(shapes[3].attribute("Font").value(), "Arial,-1,100,5,50,0,0,0,0,0");
    EXPECT_STREQ(shapes[3].child_value("XForm"), "1 0 0 1 50 50");
    // The first spot is 10 by 6. Here its width sets the text's height, since 1.3441 is well below
    // 6, although its shorter side had set the size of the code.
    EXPECT_STREQ(shapes[2].attribute("H").value(), "1.3441") << "10 / (0.62 × 12)";
}

TEST_F(ProgramJobs, SpotsWithoutPlaceOrSize)
{
    // A spot without XForm sits at the identity, and so does its code.
    Program bare(put("Bare.lbrn2", tag_project("    <Shape Type=\"Rect\" CutIndex=\"1\" W=\"8\" H=\"8\" Cr=\"0\"/>\n")));
    pugi::xml_document doc;
    lbrn::parse_document(doc, bare.build(SERIAL));
    pugi::xml_node code = doc.document_element().child("Shape");
    EXPECT_STREQ(code.attribute("Type").value(), "Group");
    EXPECT_STREQ(code.child_value("XForm"), "1 0 0 1 0 0");

    // A spot without a usable size can't carry the serial: the job fails
    // and nothing is written.
    for (const char* w : {"abc", "0", "-5", ""}) {
        // The program is opened outside the try block: a bad size must not stop it from opening,
        // only from being built. Each round writes over the same file.
        Program p(put("Bad.lbrn2", tag_project(QStringLiteral("    <Shape Type=\"Rect\" CutIndex=\"1\" W=\"%1\" H=\"8\" Cr=\"0\">\n"
                                                               "        <XForm>1 0 0 1 5 5</XForm>\n    </Shape>\n")
                                                    .arg(w))));
        QString out = QDir(dir.path()).filePath("job.lbrn2");
        try {
            p.write_job(SERIAL, out);
            ADD_FAILURE() << "W " << w << " built";
        } catch (const ValueError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("A QR spot on layer 1 has no usable size (W \"%1\")").arg(w));
        }
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

TEST_F(ProgramJobs, TheCodeIsMadeFirstEvenWithoutSpots)
{
    Program p(put("Label.lbrn2", tag_project("    <Shape Type=\"Text\" CutIndex=\"0\" Font=\"Arial,-1,100,5,50,0,0,0,0,0\" "
                                             "Str=\"{SERIAL}\" H=\"3\" LS=\"0\" LnS=\"0\" Ah=\"1\" Av=\"2\" Weld=\"1\" "
                                             "HasBackupPath=\"0\">\n        <XForm>1 0 0 1 20 20</XForm>\n    </Shape>\n")));
    // These 52 characters are more than a Micro QR code can hold, which is 21 letters and digits
    // at most.
    const QString too_long = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJKLMNOP");
    QString encoder_says;
    try {
        qr_job::qr_matrix(too_long, "M", "micro");
    } catch (const StationError& e) {
        // The encoder's own message is taken down first, so the test doesn't depend on its
        // wording. If the encoder accepted the serial, the check after this would stop the test
        // instead of comparing with nothing.
        encoder_says = e.message();
    }
    ASSERT_FALSE(encoder_says.isEmpty());
    try {
        // The program has only a text and no spot, so nothing would draw the code. The build must
        // still fail with the encoder's message, or a serial that can't be encoded would get
        // through on such programs.
        p.build(too_long, "M", "micro");
        ADD_FAILURE() << "built";
    } catch (const StationError& e) {
        EXPECT_EQ(e.message(), encoder_says);
    }
    QString out = QDir(dir.path()).filePath("out.lbrn2");
    // The same kind of code works with a serial of 12 characters, so the failure above came from
    // the length.
    EXPECT_EQ(p.write_job(SERIAL, out, "M", "micro"), out);
    EXPECT_EQ(QString::fromUtf8(read_file(out)), p.build(SERIAL, "M", "micro"));
    EXPECT_TRUE(QString::fromUtf8(read_file(out)).contains("Str=\"DKX123456789\""));
}

TEST_F(ProgramJobs, BuildsOnWorkersWhileTheObjectIsShared)
{
    Program p(install("Bracket.lbrn2"));
    std::vector<QString> jobs(4);
    std::vector<std::thread> workers;
    // The list of jobs has its full size before the threads start, so each one writes to its own
    // element and nothing is moved. The index is captured by value because the loop goes on
    // changing its own.
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&, i] { jobs[size_t(i)] = p.build(QStringLiteral("DKX00000000%1").arg(i)); });
    for (auto& w : workers) w.join();
    for (int i = 0; i < 4; ++i) {
        // The reference is built again on one thread after the joins. A serial that slipped from
        // one build into another would make the texts differ.
        EXPECT_EQ(jobs[size_t(i)], p.build(QStringLiteral("DKX00000000%1").arg(i)));
        EXPECT_TRUE(jobs[size_t(i)].contains(QStringLiteral("LOT DKX00000000%1 /").arg(i)));
    }
}
