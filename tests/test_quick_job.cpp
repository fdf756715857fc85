// The Quick Serialize job: the document as written, and the code drawn from
// its rectangles as a laser marks them, decoded by ZXing.

#include "common/errors.h"
#include "config/config.h"
#include "qr_job/codes.h"
#include "qr_job/lbrn_doc.h"
#include "qr_job/quick_job.h"
#include "check/lbrn_render.h"
#include "support/decode.h"
#include "support/job_docs.h"
#include "support/qt_print.h"
#include "support/testing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <gtest/gtest.h>
#include <pugixml.hpp>

using namespace qr_job;
using testing_support::decode;
using testing_support::read_file;
using testing_support::write_file;

using namespace testing_support;

namespace {

QString data_path(const QString& name)
{
    return QDir(TEST_DATA_DIR).filePath(name);
}

} // namespace

// Two kinds of check back each other up: the start and end of the document are compared character
// by character, so attribute order, indentation and number format all count, while the rectangles
// in between are judged only by drawing them and reading the code back.
TEST(QuickJob, DefaultSettingsGiveTheBuiltInLayerAndA5mmCodeOnTheBedCentre)
{
    const QString text = build_lbrn2("QVR123456789", config::defaults());
    ASSERT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LightBurnProject "));
    EXPECT_FALSE(text.endsWith("\n"));
    // The rectangle's XForm carries its centre. The code's left edge is 55 - 2.5 = 52.5, and half
    // of 1.6667 brings x to 53.3333. Its top edge is 57.5, and half of 0.2381 below that gives y =
    // 57.381, so y grows upwards in the file. The layer has no frequency element with the default
    // settings.
    const QString head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<LightBurnProject AppVersion=\"1.7.00\" FormatVersion=\"1\" MaterialHeight=\"0\" MirrorX=\"False\" MirrorY=\"False\">\n"
        "  <CutSetting type=\"Scan\">\n"
        "    <index Value=\"0\" />\n"
        "    <name Value=\"QR Serial\" />\n"
        "    <minPower Value=\"30\" />\n"
        "    <maxPower Value=\"30\" />\n"
        "    <maxPower2 Value=\"30\" />\n"
        "    <speed Value=\"1000\" />\n"
        "    <interval Value=\"0.05\" />\n"
        "    <numPasses Value=\"1\" />\n"
        "    <crossHatch Value=\"1\" />\n"
        "    <priority Value=\"0\" />\n"
        "  </CutSetting>\n"
        "  <Shape Type=\"Group\" CutIndex=\"0\">\n"
        "    <XForm>1 0 0 1 0 0</XForm>\n"
        "    <Children>\n"
        // The 21-module code at 5 mm on (55, 55): module 0.2381; the first
        // run is the finder's top edge, 7 modules.
        "      <Shape Type=\"Rect\" CutIndex=\"0\" W=\"1.6667\" H=\"0.2381\" Cr=\"0\">\n"
        "        <XForm>1 0 0 1 53.3333 57.381</XForm>\n"
        "      </Shape>\n";
    EXPECT_EQ(text.left(head.size()), head);
    EXPECT_TRUE(text.endsWith("      </Shape>\n    </Children>\n  </Shape>\n</LightBurnProject>"));

    const auto r = lbrn_render::render(text, {});
    const auto d = decode(r.image);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.text, "QVR123456789");
    EXPECT_EQ(d.size, 21);
    EXPECT_EQ(d.ec_level, "M");
    // Coordinates reach the file rounded, as 53.3333 above shows, so the bounds are compared
    // within a thousandth of a millimetre and not exactly.
    const QRectF b = lbrn_render::marked_bounds(text);
    EXPECT_NEAR(b.center().x(), 55, 1e-3);
    EXPECT_NEAR(b.center().y(), 55, 1e-3);
    EXPECT_NEAR(b.width(), 5, 1e-3);
}

TEST(QuickJob, LaserSettingsAreWrittenAsTheFileHoldsThem)
{
    struct Case {
        json laser;
        // Only the elements that matter to a case are listed; the others go unchecked.
        std::vector<std::pair<const char*, const char*>> want; // element, Value
        // Whether a frequency element must exist at all. The setting is in kHz and the file's
        // value is 1000 times that, so 30.5 becomes 30500, while 0 and null leave the element out.
        bool frequency;
    } cases[] = {
        {{{"power_percent", 45.5}, {"speed_mm_s", 2000.0}, {"interval_mm", 0.01}, {"passes", 3},
          {"cross_hatch", false}, {"frequency_khz", 20}},
         {{"minPower", "45.5"}, {"maxPower2", "45.5"}, {"speed", "2000"}, {"interval", "0.01"},
          {"numPasses", "3"}, {"crossHatch", "0"}, {"frequency", "20000"}},
         true},
        {{{"power_percent", 30}, {"speed_mm_s", 1000}, {"interval_mm", 0.05}, {"passes", 1},
          {"frequency_khz", 30.5}},
         {{"crossHatch", "0"}, {"frequency", "30500"}},
         true},
        {{{"power_percent", 30}, {"speed_mm_s", 1000}, {"interval_mm", 0.05}, {"passes", 1},
          {"cross_hatch", true}, {"frequency_khz", 0}},
         {{"crossHatch", "1"}},
         false},
        {{{"power_percent", 30}, {"speed_mm_s", 1000}, {"interval_mm", 0.05}, {"passes", 1},
          {"cross_hatch", 1}, {"frequency_khz", nullptr}},
         {{"crossHatch", "1"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.laser.dump());
        json cfg = config::defaults();
        // The whole laser block is replaced, so a key that a case leaves out is really absent and
        // not filled in from the defaults. That is how the second case shows that a missing
        // cross_hatch is written as 0.
        cfg["laser"] = c.laser;
        Doc d(build_lbrn2("QVR123456789", cfg));
        pugi::xml_node cut = d.root().child("CutSetting");
        // A missing element gives pugixml's null node, whose value reads as an empty string, so
        // the comparison fails with the element's name instead of crashing.
        for (const auto& [name, value] : c.want) EXPECT_STREQ(cut.child(name).attribute("Value").value(), value) << name;
        EXPECT_EQ(bool(cut.child("frequency")), c.frequency);
        // frequency, when written, comes last, after priority.
        if (c.frequency) {
            EXPECT_STREQ(cut.last_child().name(), "frequency");
        }
    }
    json cfg = config::defaults();
    // Unlike cross_hatch and frequency_khz, the speed has no fallback: without it the build throws
    // and returns no document.
    cfg["laser"].erase("speed_mm_s");
    EXPECT_THROW(build_lbrn2("QVR123456789", cfg), ValueError);
}

// Each serial goes through the full path of settings, document, drawn image and decoder for 4 QR,
// 3 Micro QR and 1 Data Matrix setting, which makes 40 jobs for the five serials.
TEST(QuickJob, TheMarkedCodeScansBackForEveryTypeLevelAndSerial)
{
    // Generated, formatted and client serials (punctuation, XML's own
    // characters and text outside ASCII).
    const QString serials[] = {"QVR048215937", "QV26000123", "PO-4471/17;A", "A&B<C>\"D'", "Gießerei-Ø12"};
    // The level each serial is marked at when Micro QR is asked for L, M, Q:
    // 12 alphanumerics need M4 for Q; 12 bytes hold at M4-M, not Q; 14 bytes
    // only at M4-L.
    const std::map<QString, QStringList> micro_levels = {
        {"QVR048215937", {"L", "M", "Q"}}, {"QV26000123", {"L", "M", "Q"}},
        {"PO-4471/17;A", {"L", "M", "M"}}, {"A&B<C>\"D'", {"L", "M", "Q"}},
        {"Gießerei-Ø12", {"L", "L", "L"}}};
    // Micro QR has no level H, and Data Matrix offers no choice of level, so its single entry only
    // fills the argument and the decoded level is not compared for it.
    struct Kind { QString kind; QStringList levels; } kinds[] = {
        {"qr", {"L", "M", "Q", "H"}}, {"micro", {"L", "M", "Q"}}, {"datamatrix", {"M"}}};
    for (const QString& serial : serials)
        for (const Kind& k : kinds)
            for (const QString& level : k.levels) {
                SCOPED_TRACE((k.kind + " " + level + " " + serial).toStdString());
                // The matrix is built separately just for its size. The decoded symbol must have
                // the same number of modules, which shows that the job was drawn from the same
                // choice of symbol.
                const Matrix m = qr_matrix(serial, level, k.kind);
                json cfg = code_settings(k.kind, level);
                cfg["qr"]["size_mm"] = 8;
                const QString job = build_lbrn2(serial, cfg);
                const auto d = decode(lbrn_render::render(job, {}).image);
                ASSERT_TRUE(d.ok);
                EXPECT_EQ(d.text, serial);
                // The file's y axis points up while image rows run down, so a slip in either
                // direction would give a mirrored code. Some decoders read those anyway, hence the
                // separate check.
                EXPECT_FALSE(d.mirrored);
                EXPECT_EQ(d.size, int(m.size()));
                // QR Code keeps the level asked for; Micro QR steps down
                // only where the serial does not fit.
                if (k.kind == "qr") {
                    EXPECT_EQ(d.ec_level, level);
                } else if (k.kind == "micro") {
                    // The lists in micro_levels are read by position, so they must keep the order
                    // of MICRO_ECC. For PO-4471/17;A asked at Q, the index is 2 and the expected
                    // level is M. A new serial needs its own entry, because at() throws without
                    // one.
                    EXPECT_EQ(d.ec_level, micro_levels.at(serial)[MICRO_ECC.indexOf(level)]);
                }
                // The fixed patterns of all three symbols touch all four sides, whatever the
                // serial, so the marked area must be the full 8 mm both ways. The quiet zone is
                // therefore not part of size_mm.
                const QRectF b = lbrn_render::marked_bounds(job);
                EXPECT_NEAR(b.center().x(), 55, 1e-3);
                EXPECT_NEAR(b.center().y(), 55, 1e-3);
                EXPECT_NEAR(b.width(), 8, 2e-3);
                EXPECT_NEAR(b.height(), 8, 2e-3);
            }
}

TEST(QuickJob, TextTypeIsOneTextShapeAndNeedsNoCode)
{
    json cfg = code_settings("text");
    cfg["qr"]["text_height_mm"] = 3;
    // Far too long for any code: no encoder is asked.
    const QString serial = QString(3000, 'Q');
    Doc d(build_lbrn2(serial, cfg));
    pugi::xml_node shape = d.root().child("Shape");
    ASSERT_TRUE(shape);
    EXPECT_FALSE(shape.next_sibling("Shape"));
    // Attributes are walked in file order, so this table fixes their sequence as well as their
    // values. A null value means that only the name is checked here; Str is compared with the
    // serial after the loop.
    const char* want[][2] = {{"Type", "Text"}, {"CutIndex", "0"}, {"Font", "Arial,-1,100,5,50,0,0,0,0,0"},
                             {"Str", nullptr}, {"H", "3"}, {"LS", "0"}, {"LnS", "0"}, {"Ah", "1"},
                             {"Av", "2"}, {"Weld", "1"}, {"HasBackupPath", "0"}};
    pugi::xml_attribute a = shape.first_attribute();
    for (const auto& w : want) {
        // Stops the test when attributes run out early, since every later row would fail as well.
        ASSERT_TRUE(a);
        EXPECT_STREQ(a.name(), w[0]);
        if (w[1]) {
            EXPECT_STREQ(a.value(), w[1]) << w[0];
        }
        a = a.next_attribute();
    }
    // Nothing may follow the last row, so an attribute added to the writer must be added to the
    // table too.
    EXPECT_FALSE(a);
    EXPECT_EQ(QString::fromUtf8(shape.attribute("Str").value()), serial);
    // A text shape is placed by its own transform, which holds the bed centre directly.
    EXPECT_STREQ(shape.child_value("XForm"), "1 0 0 1 55 55");

    // The font setting, when set, names the family; text_height defaults to 5.
    cfg["qr"].erase("text_height_mm");
    cfg["qr"]["font"] = "DejaVu Sans";
    Doc f(build_lbrn2("QV26000123", cfg));
    EXPECT_STREQ(f.root().child("Shape").attribute("Font").value(), "DejaVu Sans,-1,100,5,50,0,0,0,0,0");
    EXPECT_STREQ(f.root().child("Shape").attribute("H").value(), "5");
    cfg["qr"]["font"] = "";
    Doc g(build_lbrn2("QV26000123", cfg));
    EXPECT_STREQ(g.root().child("Shape").attribute("Font").value(), "Arial,-1,100,5,50,0,0,0,0,0");
}

TEST(QuickJob, SerialsWithXmlCharactersAreEscapedAndReadBackTheSame)
{
    const QString serial = "A&B<C>\"D'\tE";
    const QString text = build_lbrn2(serial, code_settings("text"));
    // The apostrophe can stay as it is because the attribute is enclosed in double quotes. The tab
    // must be a character reference: an XML parser turns a raw tab in an attribute into a space,
    // and the serial would read back changed.
    EXPECT_TRUE(text.contains("Str=\"A&amp;B&lt;C&gt;&quot;D'&#09;E\"")) << text.toStdString();
    Doc d(text);
    EXPECT_EQ(QString::fromUtf8(d.root().child("Shape").attribute("Str").value()), serial);
}

TEST(QuickJob, TypedBedCentrePlacesTheShape)
{
    json cfg = code_settings("qr");
    cfg["workspace"]["center_x"] = 64.5;
    cfg["workspace"]["center_y"] = 40;
    const QString job = build_lbrn2("QVR123456789", cfg);
    Doc d(job);
    // For a code the group's transform stays the identity whatever the centre is; the offset is
    // already in each rectangle's position, which is why the bounds are measured next.
    EXPECT_STREQ(d.root().child("Shape").child_value("XForm"), "1 0 0 1 0 0");
    const QRectF b = lbrn_render::marked_bounds(job);
    EXPECT_NEAR(b.center().x(), 64.5, 1e-3);
    EXPECT_NEAR(b.center().y(), 40, 1e-3);

    cfg["qr"]["type"] = "text";
    Doc t(build_lbrn2("QV26000123", cfg));
    EXPECT_STREQ(t.root().child("Shape").child_value("XForm"), "1 0 0 1 64.5 40");

    // The middle of the field when no centre is typed: a 300 × 200 field.
    cfg["workspace"]["center_x"] = nullptr;
    // Only center_x was cleared and center_y is still 40, yet the result below is 150 100. One
    // missing coordinate therefore drops the typed centre on both axes, and half the width and
    // half the height are used.
    cfg["workspace"]["width_mm"] = 300;
    cfg["workspace"]["height_mm"] = 200;
    Doc m(build_lbrn2("QV26000123", cfg));
    EXPECT_STREQ(m.root().child("Shape").child_value("XForm"), "1 0 0 1 150 100");
}

TEST(QuickJob, TemplateKeepsEverythingButItsShapes)
{
    const QString tpl = data_path("qr_job/lightburn_template.lbrn2");
    const QString job = build_lbrn2("QVR123456789", config::defaults(), tpl);

    // What the template holds, less its shapes, in the writer's form.
    Doc source(QString::fromUtf8(read_file(tpl)));
    // The shapes are gathered first and removed in a second loop, because removing a node while
    // iterating over its siblings would break the iteration.
    std::vector<pugi::xml_node> shapes;
    for (auto s : source.root().children("Shape")) shapes.push_back(s);
    ASSERT_EQ(shapes.size(), 2u);
    for (auto s : shapes) source.root().remove_child(s);
    const QString kept = lbrn::write_document(source.doc);
    ASSERT_TRUE(kept.endsWith("\n</LightBurnProject>"));
    // With the closing tag cut off, what remains must be an exact prefix of the job, since the new
    // shape is added after everything that was kept.
    const QString head = kept.chopped(int(QString("\n</LightBurnProject>").size()));
    EXPECT_EQ(job.left(head.size()), head);
    // These literal checks are needed besides the prefix comparison: both sides pass through the
    // same parser and writer, so anything lost or altered there would be missing from both and go
    // unnoticed.
    EXPECT_TRUE(kept.contains(
        "<LightBurnProject AppVersion=\"1.6.03\" DeviceName=\"Fiber 110 (Galvo)\" FormatVersion=\"1\""));
    EXPECT_TRUE(kept.contains("\n  <Thumbnail Source=\"iVBORw0KGgo"));
    EXPECT_TRUE(kept.contains("\n  <VariableText>\n    <Start Value=\"0\" />"));
    EXPECT_TRUE(kept.contains("<name Value=\"Marking &amp; Co &lt;fiber&gt;\" />"));
    EXPECT_TRUE(kept.contains("Notes=\"Place the part in the jig&#10;then press START &amp; wait\" />"));
    EXPECT_FALSE(job.contains("OLD-SERIAL"));
    EXPECT_FALSE(job.contains("BackupPath"));
    EXPECT_FALSE(job.contains("<!--"));

    // The new shape comes last, on the first CutSetting's layer (index 0)
    // although a CutSetting_Img with index 1 comes first in the file.
    Doc d(job);
    pugi::xml_node shape = d.root().last_child();
    EXPECT_STREQ(shape.name(), "Shape");
    EXPECT_STREQ(shape.attribute("CutIndex").value(), "0");
    EXPECT_STREQ(shape.child("Children").first_child().attribute("CutIndex").value(), "0");
    EXPECT_STREQ(shape.previous_sibling().name(), "Notes");
    // The template's layer is used as it is; the laser settings are not.
    EXPECT_STREQ(d.root().child("CutSetting").child("speed").attribute("Value").value(), "1200");
    // The lookup matches the exact name, so CutSetting_Img is not counted. One match means that no
    // built-in layer was added beside the template's own.
    EXPECT_EQ(std::distance(d.root().children("CutSetting").begin(), d.root().children("CutSetting").end()), 1);
    EXPECT_TRUE(d.root().child("CutSetting_Img"));

    const auto r = decode(lbrn_render::render(job, {}).image);
    EXPECT_EQ(r.text, "QVR123456789");
}

TEST(QuickJob, TemplateLayerIndexRules)
{
    QTemporaryDir dir;
    // The rules in turn: a CutSetting wins over an earlier CutSetting_Img; among several, the
    // first in the file wins and not the lowest index; CutSetting_Img serves when there is no
    // other; a layer nested in another element is ignored. The index is copied as text, spaces
    // included.
    struct Case { const char* body; const char* index; } cases[] = {
        {"<CutSetting_Img type=\"Image\"><index Value=\"1\"/></CutSetting_Img>"
         "<CutSetting type=\"Scan\"><index Value=\"0\"/></CutSetting>", "0"},
        {"<CutSetting type=\"Cut\"><index Value=\"3\"/></CutSetting>"
         "<CutSetting type=\"Scan\"><index Value=\"0\"/></CutSetting>", "3"},
        {"<CutSetting_Img type=\"Image\"><index Value=\"7\"/></CutSetting_Img>", "7"},
        {"<Group><CutSetting><index Value=\"9\"/></CutSetting></Group>"
         "<CutSetting_Img><index Value=\" 12 \"/></CutSetting_Img>", " 12 "},
    };
    int i = 0;
    for (const auto& c : cases) {
        const QString path = QDir(dir.path()).filePath(QString("t%1.lbrn2").arg(i++));
        write_file(path, QByteArray("<LightBurnProject>") + c.body + "</LightBurnProject>");
        // The text type gives a single shape as the root's last child, so its CutIndex shows the
        // chosen layer directly.
        Doc d(build_lbrn2("QV26000123", code_settings("text"), path));
        EXPECT_STREQ(d.root().last_child().attribute("CutIndex").value(), c.index) << c.body;
    }
}

TEST(QuickJob, FailuresReachTheCallerAndNothingIsWritten)
{
    QTemporaryDir dir;
    auto tpl = [&](const char* name, const QByteArray& text) {
        const QString path = QDir(dir.path()).filePath(name);
        write_file(path, text);
        return path;
    };
    const QString no_layers = tpl("no_layers.lbrn2", "<LightBurnProject><Shape Type=\"Rect\"/><Notes/></LightBurnProject>");
    const QString no_index = tpl("no_index.lbrn2", "<LightBurnProject><CutSetting><name Value=\"x\"/></CutSetting></LightBurnProject>");
    const QString broken = tpl("broken.lbrn2", "<LightBurnProject><CutSetting>");
    const QString missing = QDir(dir.path()).filePath("missing.lbrn2");
    const QString micro_long = "This serial is too long for Micro QR -- use QR Code or Data Matrix";

    // Messages are compared as prefixes. For the broken template only the path and colon are
    // fixed, and the parser's own wording may follow.
    struct Case { QString serial, kind, template_path, kind_name, message; } cases[] = {
        {"QVR123456789", "qr", no_layers, "ValueError", "Template " + no_layers + " has no layers (CutSetting)"},
        {"QVR123456789", "qr", no_index, "ValueError",
         "Template " + no_index + ": its first layer (CutSetting) has no index Value"},
        {"QVR123456789", "qr", broken, "ValueError", broken + ": "},
        {"QVR123456789", "qr", missing, "OSError", "Could not read " + missing},
        // The code comes first: the missing template is never read.
        {"ACME-2024-000123-ABCDEFG", "micro", missing, "ValueError", micro_long},
        {"ACME-2024-000123-ABCDEFG", "micro", "", "ValueError", micro_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // All cases share one output path, so a file left behind by one case would also fail those
        // after it.
        const QString out = QDir(dir.path()).filePath("job.lbrn2");
        try {
            write_job(c.serial, code_settings(c.kind), out, c.template_path);
            ADD_FAILURE() << "no error";
        } catch (const StationError& e) {
            EXPECT_EQ(QString::fromStdString(e.kind()), c.kind_name);
            EXPECT_TRUE(e.message().startsWith(c.message)) << e.message().toStdString();
        }
        EXPECT_FALSE(QFile::exists(out));
    }
}

TEST(QuickJob, WriteJobWritesTheTextAndReturnsThePath)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("QV26000123.lbrn2");
    json cfg = code_settings("datamatrix");
    EXPECT_EQ(write_job("QV26000123", cfg, path), path);
    // The document is built a second time for comparison, so the same serial and settings must
    // give the same text on every call.
    QByteArray want = build_lbrn2("QV26000123", cfg).toUtf8();
#ifdef Q_OS_WIN
    // On Windows the file is expected with CRLF line ends, while build_lbrn2 returns plain line
    // feeds on every platform.
    want.replace("\n", "\r\n");
#endif
    EXPECT_EQ(read_file(path), want);
    // Rewritten on each lase: the old file is replaced whole.
    write_job("QV26000124", code_settings("text"), path);
    EXPECT_TRUE(QString::fromUtf8(read_file(path)).contains("Str=\"QV26000124\""));
}
