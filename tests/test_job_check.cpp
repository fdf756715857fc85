// The pre-lase self-check: every code of a job the station wrote is drawn as
// it will be marked and read back by ZXing; a job whose code does not read
// as the serial, in the chosen code type, is refused with a message naming
// the code and why. Jobs are the real ones (Quick Serialize, the Bracket
// program), nudged as the part cycle nudges them, then broken on purpose.

#include "check/job_check.h"
#include "config/config.h"
#include "programs/program.h"
#include "qr_job/lbrn_doc.h"
#include "qr_job/nudge.h"
#include "qr_job/quick_job.h"
#include "support/job_docs.h"
#include "support/testing.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTransform>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace testing_support;
using check::CheckError;
using check::Expectation;

namespace {

// Twelve characters. The expected messages below quote this serial letter for letter, so a change
// here has to be carried into them as well.
const QString SERIAL = QStringLiteral("DKX123456789");
const QString PROGRAMS = QStringLiteral(TEST_DATA_DIR "/programs");
const QString TEMPLATE = QStringLiteral(TEST_DATA_DIR "/qr_job/lightburn_template.lbrn2");

// The job as the part cycle writes it: built, then nudged.
QString quick_job(const QString& serial, const json& cfg, double dx = 0, double dy = 0, double scale = 1,
                  const QString& tpl = {})
{
    const auto [cx, cy] = config::bed_center(cfg);
    return qr_job::nudge_job(qr_job::build_lbrn2(serial, cfg, tpl), dx, dy, scale, QPointF(cx, cy));
}

QString program_job(const Program& p, const QString& serial, const json& cfg, double dx = 0, double dy = 0,
                    double scale = 1)
{
    const auto [cx, cy] = config::bed_center(cfg);
    // Code type and error correction come from the same settings the expectation is later made
    // from, so job and expectation agree unless a test passes different settings to each.
    const QString kind = QString::fromStdString(cfg["qr"]["type"].get<std::string>());
    const QString ecc = QString::fromStdString(cfg["qr"]["error_correction"].get<std::string>());
    return qr_job::nudge_job(p.build(serial, ecc, kind), dx, dy, scale, QPointF(cx, cy));
}

// The job with a change made to its document.
QString edited(const QString& job, const std::function<void(pugi::xml_node)>& change)
{
    // The change works on a parsed copy that lives until this function returns, so a node handed
    // to it must not be kept. The result goes through the document writer again and stays
    // well-formed XML, so a refusal is down to the change itself.
    pugi::xml_document doc;
    lbrn::parse_document(doc, job);
    change(doc.document_element());
    return lbrn::write_document(doc);
}

// A layer of a document by its name.
pugi::xml_node layer(const pugi::xml_node& root, const char* name)
{
    // The first match wins. pugixml gives an empty string for a missing child or attribute, so
    // children without a name, such as shapes, compare as unequal instead of handing strcmp a null
    // pointer.
    for (pugi::xml_node l : root.children())
        if (std::strcmp(l.child("name").attribute("Value").value(), name) == 0) return l;
    // ADD_FAILURE marks the test as failed but does not stop it. Edits on the null node returned
    // next do nothing in pugixml, so a wrong layer name shows up as a failure and not as a crash.
    ADD_FAILURE() << "no layer " << name;
    return {};
}

// Switches a layer's output on ("1") or off ("0") as LightBurn saves it.
void set_output(pugi::xml_node layer, const char* value)
{
    // Element and attribute are created when missing, so a layer saved without doOutput can be
    // switched too. Existing ones are reused, which keeps a second doOutput from standing beside
    // the first.
    pugi::xml_node output = layer.child("doOutput");
    if (!output) output = layer.append_child("doOutput");
    if (!output.attribute("Value")) output.append_attribute("Value");
    output.attribute("Value").set_value(value);
}

// The n-th code group (1 = first) in document order: a Group whose shapes
// are the code's rectangles. Code groups are not looked into.
pugi::xml_node find_code(const pugi::xml_node& parent, int& n)
{
    // n is a reference shared by the whole recursion and counts down at each code found, so the
    // order runs across nesting depths. With n = 2 the first code leaves 1 and is passed over; the
    // next brings it to 0 and is returned, even from a deeper group.
    for (pugi::xml_node s : parent.children("Shape")) {
        pugi::xml_node kids = s.child("Children");
        // Only the first child shape is looked at. A group that opens with a plain rectangle
        // counts as a code too, so this suits built jobs, not the source of a program whose spot
        // opens its group.
        if (std::strcmp(s.attribute("Type").value(), "Group") == 0 &&
            std::strcmp(kids.child("Shape").attribute("Type").value(), "Rect") == 0) {
            if (--n == 0) return s;
            continue;
        }
        // A search that comes back empty has still lowered n by the codes it passed, so the
        // siblings that follow carry on from the right count.
        if (kids)
            if (pugi::xml_node found = find_code(kids, n)) return found;
    }
    return {};
}
pugi::xml_node nth_code(const pugi::xml_node& root, int n)
{
    // find_code counts down the local copy of n, so the caller's number stays as it was. The check
    // below is an EXPECT because ASSERT returns without a value, which a function returning a node
    // does not allow.
    pugi::xml_node code = find_code(root, n);
    EXPECT_TRUE(code) << "no code " << n;
    return code;
}

// The message of the refusal, or "passed".
std::string outcome(const QString& job, const QString& serial, const Expectation& e)
{
    // Pass and refusal both become text, so a table can compare either with one expected string.
    // Only CheckError is caught: another exception type leaves this function and GoogleTest
    // reports the test as failed.
    try {
        check::check_job(job, serial, e);
        return "passed";
    } catch (const CheckError& err) {
        EXPECT_EQ(err.kind(), "CheckError");
        return err.what();
    }
}

// A small program whose one QR spot is turned by 30° inside a scaled and
// moved group, beside a {SERIAL} text.
QByteArray turned_spot_program()
{
    // CutIndex ties a shape to the layer with that index: the rectangle is on 1 (QR), the text on
    // 0 (Text). Tests below derive variants by replacing the W and H attributes and the closing
    // root tag as spelled here; a replace without a match changes nothing and gives no error, so
    // keep the spelling in step.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<LightBurnProject AppVersion=\"1.7.03\" FormatVersion=\"1\" MaterialHeight=\"0\" MirrorX=\"False\" "
           "MirrorY=\"False\">\n"
           "    <CutSetting type=\"Scan\">\n        <index Value=\"0\"/>\n        <name Value=\"Text\"/>\n"
           "    </CutSetting>\n"
           "    <CutSetting type=\"Scan\">\n        <index Value=\"1\"/>\n        <name Value=\"QR\"/>\n"
           "    </CutSetting>\n"
           "    <Shape Type=\"Group\" CutIndex=\"0\">\n        <XForm>1.2 0 0 1.2 5 -3</XForm>\n        <Children>\n"
           "            <Shape Type=\"Rect\" CutIndex=\"1\" W=\"8\" H=\"8\" Cr=\"0\">\n"
           "                <XForm>0.866025 0.5 -0.5 0.866025 30 30</XForm>\n            </Shape>\n"
           "            <Shape Type=\"Text\" CutIndex=\"0\" Str=\"SN {SERIAL}\" H=\"2\" Font=\"Arial\">\n"
           "                <XForm>1 0 0 1 30 20</XForm>\n            </Shape>\n"
           "        </Children>\n    </Shape>\n"
           "</LightBurnProject>\n";
}

// GoogleTest makes a new fixture for each test, so each one starts with its own empty directory.
// Programs are written there as files because Program is constructed from a path.
class JobCheck : public ::testing::Test {
protected:
    Program program(const QString& name, const QByteArray& data)
    {
        // The file name matters beyond the path: a refusal names the program by it, so
        // Bracket.lbrn2 turns up as "program Bracket". A second call with the same name in one
        // test overwrites the earlier file.
        const QString path = QDir(dir.path()).filePath(name);
        write_file(path, data);
        return Program(path);
    }
    Program bracket() { return program("Bracket.lbrn2", read_file(QDir(PROGRAMS).filePath("Bracket.lbrn2"))); }
    // A program of the test data, changed before it is saved.
    Program program_of(const char* name, const std::function<void(pugi::xml_node)>& change = {})
    {
        // An empty std::function converts to false, and then the text is saved as it was read.
        // Otherwise it goes through edited() and comes out in the document writer's form with the
        // change in it. The file in the test data is left as it is.
        const QString text = QString::fromUtf8(read_file(QDir(PROGRAMS).filePath(name)));
        return program(name, (change ? edited(text, change) : text).toUtf8());
    }

    // Removed with its files when the fixture is destroyed, so paths into it do not outlive the
    // test.
    QTemporaryDir dir;
};

} // namespace

TEST_F(JobCheck, QuickSerializeJobsOfEveryCodeTypePass)
{
    // The size is in millimetres before the nudge, so the finished code measures size times scale:
    // 20 at 1.4 gives 28 mm, and 2.5 at 0.5 gives 1.25 mm, the smallest here.
    struct Case { const char* type; const char* ecc; double size, dx, dy, scale; QString tpl; } cases[] = {
        {"qr", "M", 5, 0, 0, 1, {}},
        {"qr", "H", 3, 0, 0, 1, {}},
        {"qr", "L", 20, 12.5, -7, 1.4, {}},  // moved and scaled by the nudge
        {"micro", "Q", 4, -3, 2, 0.8, {}},
        {"micro", "H", 5, 0, 0, 1, TEMPLATE}, // on the template's first layer
        {"datamatrix", "M", 5, 0, 0, 1, {}},
        {"datamatrix", "M", 2.5, 1, 1, 0.5, {}},
        {"text", "M", 5, 4, 4, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.ecc + " " + std::to_string(c.size));
        // One cfg makes both the job and the expectation, so a refusal here means that building,
        // nudging and checking disagree, not that their inputs do.
        json cfg = code_settings(c.type, c.ecc);
        cfg["qr"]["size_mm"] = c.size;
        const QString job = quick_job(SERIAL, cfg, c.dx, c.dy, c.scale, c.tpl);
        EXPECT_EQ(outcome(job, SERIAL, Expectation::from_settings(cfg)), "passed");
    }

    // The file as written is what is checked: its platform line ends and all.
    const json cfg = code_settings("datamatrix");
    const QString path = QDir(dir.path()).filePath(SERIAL + ".lbrn2");
    lbrn::write_text_file(path, quick_job(SERIAL, cfg));
    EXPECT_NO_THROW(check::check_job_file(path, SERIAL, Expectation::from_settings(cfg)));
    // The file still exists and opens, but it breaks off before the closing root tag. Incomplete
    // XML has to come out as a CheckError like the other refusals.
    write_file(path, read_file(path).left(500)); // cut short, as by a full disk
    EXPECT_THROW(check::check_job_file(path, SERIAL, Expectation::from_settings(cfg)), CheckError);
    try {
        // Caught by hand because the wording counts here: the message must give the path. Only its
        // start is compared, which leaves the reason after the colon open.
        check::check_job_file(path + ".gone", SERIAL, Expectation::from_settings(cfg));
        ADD_FAILURE() << "a missing file passed";
    } catch (const CheckError& e) {
        EXPECT_TRUE(QString(e.what()).startsWith("The job file " + path + ".gone could not be read back: "));
    }
}

TEST_F(JobCheck, ProgramSpotsPassAtEveryAngleAndDepthInGroups)
{
    const Program brk = bracket();
    const Program turned = program("Turned.lbrn2", turned_spot_program());
    // ASSERT ends the test at once if the test data holds another number of spots, since the turns
    // and depths listed below rest on these.
    ASSERT_EQ(brk.qr_spots().size(), 4u);
    ASSERT_EQ(turned.qr_spots().size(), 1u);
    struct Case { const Program* p; const char* type; const char* ecc; double dx, dy, scale; } cases[] = {
        // Bracket: spots upright, turned 30°, 90° in a group, -45° two groups deep.
        {&brk, "qr", "M", 0, 0, 1},
        {&brk, "qr", "H", 3, -2, 1.3},
        {&brk, "micro", "M", 0, 0, 1},
        {&brk, "datamatrix", "M", -5, 5, 0.7},
        {&brk, "text", "M", 0, 0, 1},
        {&turned, "qr", "M", 0, 0, 1},
        {&turned, "micro", "L", 1, 1, 1.1},
        {&turned, "datamatrix", "M", 0, 0, 1},
        {&turned, "text", "M", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p->name().toStdString() + " " + c.type + " " + c.ecc);
        const json cfg = code_settings(c.type, c.ecc);
        const QString job = program_job(*c.p, SERIAL, cfg, c.dx, c.dy, c.scale);
        // The program goes in beside the settings, which lets a refusal name the spot and its
        // layer. Quick Serialize jobs have no program and leave the argument out.
        EXPECT_EQ(outcome(job, SERIAL, Expectation::from_settings(cfg, c.p)), "passed");
    }
}

TEST_F(JobCheck, SpotsPassAtAnyTurnMirroredOrStretched)
{
    // One program, spots in a grid: every 15° turn, the same mirrored, and
    // squashed to half or 0.42 (2.4:1, as far as scanners go) across their turn.
    QString shapes;
    int n = 0;
    auto spot = [&](double a, double b, double c, double d) {
        // Twelve spots to a row, 15 mm apart: for n = 13 the column is 1 and the row is 1, so the
        // centre is (30, 30). A 6 mm square turned by 45° is about 8.5 mm wide, which still leaves
        // some 6.5 mm between neighbours for their quiet zones.
        const double x = 15 + (n % 12) * 15, y = 15 + (n / 12) * 15;
        shapes += QStringLiteral("<Shape Type=\"Rect\" CutIndex=\"1\" W=\"6\" H=\"6\" Cr=\"0\">"
                                 "<XForm>%1 %2 %3 %4 %5 %6</XForm></Shape>\n")
                      .arg(a).arg(b).arg(c).arg(d).arg(x).arg(y);
        ++n;
    };
    // The 24 turns give 48 spots, plain and mirrored. The multiples of 45° add 8 squashed ones,
    // and 30°, 120°, 210° and 300° add 4 more, so the grid holds 60 spots in five rows.
    for (int deg = 0; deg < 360; deg += 15) {
        const double r = deg * M_PI / 180, cs = std::cos(r), sn = std::sin(r);
        spot(cs, sn, -sn, cs);
        // Only the first axis is negated, which makes the determinant -cs² - sn² = -1. Negating
        // both axes would be a half turn, not a mirror image.
        spot(-cs, -sn, -sn, cs);                 // mirrored
        if (deg % 45 == 0) spot(cs, sn, -sn * 0.5, cs * 0.5); // squashed
        // 1 / 0.42 is about 2.38, just inside the 2.5:1 limit that the stretch test below checks
        // from the other side. Here the first axis is squashed, in the line above the second.
        if (deg % 90 == 30) spot(cs * 0.42, sn * 0.42, -sn, cs);
    }
    const Program p = program("Grid.lbrn2", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LightBurnProject>"
                                            "<CutSetting type=\"Scan\"><index Value=\"1\"/><name Value=\"QR\"/>"
                                            "</CutSetting>" + shapes.toUtf8() + "</LightBurnProject>");
    // Stops the test if one of the matrices kept its rectangle from counting as a spot; the loop
    // below would otherwise pass while covering fewer turns than were drawn.
    ASSERT_EQ(p.qr_spots().size(), size_t(n));
    for (const char* type : {"qr", "micro", "datamatrix"}) {
        SCOPED_TRACE(type);
        const json cfg = code_settings(type, "Q");
        EXPECT_EQ(outcome(program_job(p, SERIAL, cfg), SERIAL, Expectation::from_settings(cfg, &p)), "passed");
    }
}

TEST_F(JobCheck, ABrokenJobIsRefusedNamingTheCodeAndWhy)
{
    // These programs and the two built below are passed to the expectations by address, so they
    // must stay in scope until the last case has run.
    const Program brk = bracket();
    const Program turned = program("Turned.lbrn2", turned_spot_program());
    const json qr = code_settings("qr"), dm = code_settings("datamatrix"), text = code_settings("text");
    // Same prefix and length as SERIAL, so the two differ in their digits alone.
    const QString other = QStringLiteral("DKX000000002");

    // A block on the text layer over the middle of the spot ((30, 30) in a
    // group scaled by 1.2 and moved by (5, -3)).
    QByteArray blocked_data = turned_spot_program();
    // The spot's centre lands at 1.2 * 30 + 5 = 41 and 1.2 * 30 - 3 = 33, where this block is
    // placed outside the group. It is 6 mm wide against the spot's 8 * 1.2 = 9.6 mm, and its
    // CutIndex 0 is why the refusal names layer Text.
    blocked_data.replace("</LightBurnProject>", "<Shape Type=\"Rect\" CutIndex=\"0\" W=\"6\" H=\"6\" Cr=\"0\">"
                                                "<XForm>1 0 0 1 41 33</XForm></Shape></LightBurnProject>");
    const Program blocked = program("Blocked.lbrn2", blocked_data);

    // A flat spot: the code is drawn into a rectangle of (next to) no height.
    QByteArray flat_data = turned_spot_program();
    // The height is tiny but not 0, and the rectangle still counts as spot 1, so the refusal comes
    // from the check of the finished job and not from loading the program.
    flat_data.replace("W=\"8\" H=\"8\"", "W=\"8\" H=\"0.00001\"");
    const Program flat = program("Flat.lbrn2", flat_data);

    struct Case {
        const char* what;
        QString job;
        Expectation expect;
        std::string message;
    } cases[] = {
        {"the Quick Serialize code of another serial", quick_job(other, qr), Expectation::from_settings(qr),
         "The Quick Serialize code reads 'DKX000000002' instead of 'DKX123456789'"},
        {"spot 2's code replaced by another serial's",
         edited(program_job(brk, SERIAL, qr),
                [&](pugi::xml_node root) {
                    pugi::xml_document theirs;
                    lbrn::parse_document(theirs, program_job(brk, other, qr));
                    // The copy goes in right behind the original before that is removed, so it
                    // takes over the same place in the document and still counts as spot 2.
                    // insert_copy_after copies the whole subtree, so nothing in the job points
                    // into theirs once it is gone.
                    pugi::xml_node mine = nth_code(root, 2);
                    mine.parent().insert_copy_after(nth_code(theirs.document_element(), 2), mine);
                    mine.parent().remove_child(mine);
                }),
         Expectation::from_settings(qr, &brk),
         "The code at spot 2 on layer QR Code reads 'DKX000000002' instead of 'DKX123456789'"},
        {"spot 4's code (two groups deep) drawn into rectangles of zero size",
         edited(program_job(brk, SERIAL, qr, 2, 2, 1.1),
                [&](pugi::xml_node root) {
                    // The group and its transform stay whole and only the modules lose their size.
                    // That is why the code is reported as not reading, while a collapsed spot or
                    // group is reported as drawn at no size.
                    for (pugi::xml_node r : nth_code(root, 4).child("Children").children("Shape")) {
                        r.attribute("W").set_value("0");
                        r.attribute("H").set_value("0");
                    }
                }),
         Expectation::from_settings(qr, &brk), "The code at spot 4 on layer QR Code does not read"},
        {"a spot squashed flat", program_job(flat, SERIAL, qr), Expectation::from_settings(qr, &flat),
         "The code at spot 1 on layer QR is drawn at no size"},
        {"the code group scaled to nothing", edited(program_job(turned, SERIAL, dm), [](pugi::xml_node root) {
             // With the four scale and turn numbers at 0, every point of the group maps to (30,
             // 30), whatever size its rectangles have.
             lbrn::set_xform(nth_code(root, 1), {0, 0, 0, 0, 30, 30});
         }),
         Expectation::from_settings(dm, &turned), "The code at spot 1 on layer QR is drawn at no size"},
        {"a QR Code where a Data Matrix was asked for", quick_job(SERIAL, qr), Expectation::from_settings(dm),
         "The Quick Serialize code is a QR Code, not a Data Matrix"},
        {"the code's layer switched off",
         edited(program_job(turned, SERIAL, qr), [](pugi::xml_node root) { set_output(layer(root, "QR"), "0"); }),
         Expectation::from_settings(qr, &turned),
         "The code at spot 1 on layer QR is on layer QR, whose output is off: it would not be marked"},
        {"the Quick Serialize layer switched off",
         edited(quick_job(SERIAL, dm), [](pugi::xml_node root) { set_output(layer(root, "QR Serial"), "0"); }),
         Expectation::from_settings(dm),
         "The Quick Serialize code is on layer QR Serial, whose output is off: it would not be marked"},
        {"a text spot on a layer switched off",
         edited(program_job(turned, SERIAL, text), [](pugi::xml_node root) { set_output(layer(root, "QR"), "0"); }),
         Expectation::from_settings(text, &turned),
         "The text at spot 1 on layer QR is on layer QR, whose output is off: it would not be marked"},
        {"the code on a line (Cut) layer",
         edited(program_job(turned, SERIAL, qr),
                [](pugi::xml_node root) { layer(root, "QR").attribute("type").set_value("Cut"); }),
         Expectation::from_settings(qr, &turned),
         "The code at spot 1 on layer QR is on layer QR, a line (Cut) layer: its modules would be outlined, not filled"},
        {"a block on another layer over the code", program_job(blocked, SERIAL, qr), Expectation::from_settings(qr, &blocked),
         "The code at spot 1 on layer QR does not read: marks of layer Text reach into its quiet zone"},
        {"a spot's code missing", edited(program_job(brk, SERIAL, qr), [](pugi::xml_node root) {
             // The job then has a shape less than the program calls for. The refusal names the
             // program and no spot, because the shapes of the two can no longer be paired.
             pugi::xml_node code = nth_code(root, 1);
             code.parent().remove_child(code);
         }),
         Expectation::from_settings(qr, &brk), "The job does not hold the shapes of program Bracket"},
        {"a Quick Serialize text of another serial", quick_job(other, text), Expectation::from_settings(text),
         "The Quick Serialize text holds 'DKX000000002' instead of 'DKX123456789'"},
        {"a text spot without the serial", program_job(brk, other, text), Expectation::from_settings(text, &brk),
         "The text 'LOT {SERIAL} / {SERIAL}' on layer Logo holds 'LOT DKX000000002 / DKX000000002' instead of "
         "'LOT DKX123456789 / DKX123456789'"},
        {"a text spot's serial changed", edited(program_job(turned, SERIAL, text), [](pugi::xml_node root) {
             // The first Shape under the root is the outer group, and in it the shape with
             // CutIndex 1 is the text put in place of the spot. Its new string lacks the last
             // digit, a near miss that a comparison by prefix would let through.
             for (pugi::xml_node s : root.child("Shape").child("Children").children("Shape"))
                 if (std::strcmp(s.attribute("CutIndex").value(), "1") == 0) s.attribute("Str").set_value("DKX12345678");
         }),
         Expectation::from_settings(text, &turned),
         "The text at spot 1 on layer QR holds 'DKX12345678' instead of 'DKX123456789'"},
        {"a {SERIAL} text left as it was beside good codes",
         edited(program_job(turned, SERIAL, qr),
                [](pugi::xml_node root) {
                    // The QR Code itself stays good here. The case shows that ordinary texts are
                    // compared too, with the program's {SERIAL} wording filled in, and that a good
                    // code does not make up for a wrong text.
                    for (pugi::xml_node s : root.child("Shape").child("Children").children("Shape"))
                        if (std::strcmp(s.attribute("Type").value(), "Text") == 0)
                            s.attribute("Str").set_value("SN {SERIAL}");
                }),
         Expectation::from_settings(qr, &turned),
         "The text 'SN {SERIAL}' on layer Text holds 'SN {SERIAL}' instead of 'SN DKX123456789'"},
        {"a job that is not XML", QStringLiteral("<LightBurnProject><Shape"), Expectation::from_settings(qr),
         "The job could not be read: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The check is given SERIAL in each case, also for the jobs built with the other serial;
        // that mismatch is what those cases are about.
        const std::string got = outcome(c.job, SERIAL, c.expect);
        // An expected message that ends in a blank is a prefix: the XML reader's own words follow
        // it and are not pinned here. Other messages must match in full, so do not end one with a
        // blank by accident.
        if (c.message.back() == ' ')
            EXPECT_EQ(got.substr(0, c.message.size()), c.message);
        else
            EXPECT_EQ(got, c.message);
    }
}

TEST_F(JobCheck, LayersWhoseOutputIsOffLeaveNoMark)
{
    // LightBurn 2.0 projects given a filled QR layer with a code spot, their
    // other layers over it switched off: a filled plate and a cut outline
    // with a cross through the spot; a shading blob and a circle around a
    // spot turned in groups.
    const Program nameplate = program_of("Nameplate.lbrn2"), housing = program_of("Housing.lbrn2");
    ASSERT_EQ(nameplate.qr_spots().size(), 1u);
    ASSERT_EQ(housing.qr_spots().size(), 1u);
    for (const Program* p : {&nameplate, &housing}) {
        for (const char* type : {"qr", "micro", "datamatrix", "text"}) {
            SCOPED_TRACE(p->name().toStdString() + " " + type);
            const json cfg = code_settings(type);
            // The shapes over the spot are still in the job, so this passes only if the check
            // leaves out layers whose output is off. The small nudge moves and scales them along
            // with the code.
            EXPECT_EQ(outcome(program_job(*p, SERIAL, cfg, 1.5, -1, 1.05), SERIAL, Expectation::from_settings(cfg, p)),
                      "passed");
        }
    }

    // Switched on, the same layers are marked over the code.
    struct Case { const char* program; const char* layer; std::string message; } cases[] = {
        {"Nameplate.lbrn2", "Plate", "The code at spot 1 on layer QR does not read: marks of layer Plate reach into its quiet zone"},
        {"Housing.lbrn2", "Shading",
         "The code at spot 1 on layer QR code does not read: marks of layer Shading reach into its quiet zone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.layer);
        // The layer is switched on in the program before it is saved, not in the finished job. Job
        // and program therefore agree about it, and what gets refused is the marks over the code.
        const Program p = program_of(c.program, [&](pugi::xml_node root) { set_output(layer(root, c.layer), "1"); });
        const json cfg = code_settings("qr");
        EXPECT_EQ(outcome(program_job(p, SERIAL, cfg), SERIAL, Expectation::from_settings(cfg, &p)), c.message);
    }
}

TEST_F(JobCheck, ASpotStretchedBeyondWhatScannersTakeIsRefused)
{
    // A 10 mm spot squashed by its transform (or its group's): the code is
    // read as it is marked, squashed, and refused beyond 2.5:1 even where
    // the decoder here would still make it out.
    const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6), h = std::sqrt(0.5);
    const std::string fifty = "The code at spot 1 on layer QR is stretched 50:1";
    // QTransform takes its numbers in XForm order, and {} is the identity. The ratio is the longer
    // side over the shorter: 0.02 gives 50:1 and a third gives 3:1, while 0.45 gives about 2.2:1
    // and passes. Where the group squashes the height, the spot's y is larger to make up for it:
    // 400 * 0.1 and 80 * 0.5 both put the centre at 40.
    struct Case { const char* what; QTransform group, spot; std::string qr, datamatrix; } cases[] = {
        {"squashed to 2 % of its width", {}, {0.02, 0, 0, 1, 60, 40}, fifty, fifty},
        {"turned 30° and squashed to 2 % across", {}, {0.02 * c30, 0.02 * s30, -s30, c30, 60, 40}, fifty, fifty},
        {"mirrored and squashed to a third", {}, {-1.0 / 3, 0, 0, 1, 60, 40},
         "The code at spot 1 on layer QR is stretched 3:1", "The code at spot 1 on layer QR is stretched 3:1"},
        {"turned 45° in a group squashed to a tenth", {1, 0, 0, 0.1, 0, 0}, {h, h, -h, h, 60, 400},
         "The code at spot 1 on layer QR is stretched 10:1", "The code at spot 1 on layer QR is stretched 10:1"},
        // Squashed slantwise (2:1 across the workspace, the code turned
        // 45°): a lozenge the decoder makes out as a Data Matrix, not as a
        // QR Code, though both read unstretched.
        {"turned 45° in a group halved in height", {1, 0, 0, 0.5, 0, 0}, {h, h, -h, h, 60, 80},
         "The code at spot 1 on layer QR is stretched 2:1", "passed"},
        {"squashed to 45 % in a group turned 30°", {c30, s30, -s30, c30, 0, 0}, {0.45, 0, 0, 1, 60, 40}, "passed",
         "passed"},
    };
    // The order m11, m12, m21, m22, dx, dy has to match the XForm text; with m12 and m21 swapped,
    // the turns would run the other way.
    auto xform = [](const QTransform& t) {
        return QStringLiteral("<XForm>%1 %2 %3 %4 %5 %6</XForm>")
            .arg(t.m11()).arg(t.m12()).arg(t.m21()).arg(t.m22()).arg(t.dx()).arg(t.dy());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Program p = program("Squashed.lbrn2",
                                  ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LightBurnProject>"
                                   "<CutSetting type=\"Scan\"><index Value=\"0\"/><name Value=\"QR\"/></CutSetting>"
                                   "<Shape Type=\"Group\" CutIndex=\"0\">" + xform(c.group) + "<Children>"
                                   "<Shape Type=\"Rect\" CutIndex=\"0\" W=\"10\" H=\"10\" Cr=\"0\">" + xform(c.spot) +
                                   "</Shape></Children></Shape></LightBurnProject>")
                                      .toUtf8());
        // Each spot is tried as both code types with a message of its own, because the slantwise
        // case ends differently for the two.
        for (const auto& [type, message] : {std::pair{"qr", c.qr}, std::pair{"datamatrix", c.datamatrix}}) {
            const json cfg = code_settings(type);
            EXPECT_EQ(outcome(program_job(p, SERIAL, cfg), SERIAL, Expectation::from_settings(cfg, &p)), message)
                << type;
        }
    }
}
