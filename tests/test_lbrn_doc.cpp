// The number format, XForm arithmetic and the one .lbrn2 writer: documents
// come out in the same form whatever the source looked like.

#include "common/errors.h"
#include "qr_job/lbrn_doc.h"
#include "support/testing.h"
#include "support/qt_print.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace lbrn;

namespace {

QString rewrite(const QString& source)
{
    // Parsing and writing in one go, with no edit between, so a difference between source and
    // result comes from the reader and the writer alone.
    pugi::xml_document doc;
    parse_document(doc, source);
    return write_document(doc);
}

} // namespace

TEST(NumberFormat, FourDecimalsWithoutTrailingZeros)
{
    // Only zeros after the decimal point go: 100 stays whole, while 57.3810 becomes 57.381. A
    // small negative value keeps its sign as "-0", and 1e20 is written out in digits, without an
    // exponent.
    struct Case { double v; const char* want; } cases[] = {
        {5, "5"}, {2.5, "2.5"}, {0.384615, "0.3846"}, {100, "100"}, {0.00004, "0"},
        {-0.00004, "-0"}, {0.00005, "0.0001"}, {0.2380952381, "0.2381"}, {57.380952, "57.381"},
        {53.333333, "53.3333"}, {-12.5, "-12.5"}, {1e20, "100000000000000000000"}, {6.123e-17, "0"},
        {0.12345, "0.1235"}, // 0.12345 is 0.123450000000000004174438572... as a double
    };
    for (const auto& c : cases) EXPECT_EQ(_fmt(c.v), c.want) << c.v;
}

TEST(XFormText, ParsesSixNumbersAndWritesThemInTheNumberFormat)
{
    EXPECT_EQ(XForm::parse("1 0 0 1 53.3333 57.381"), (XForm{1, 0, 0, 1, 53.3333, 57.381}));
    // Any run of white space separates the numbers, and a leading plus and an exponent are taken:
    // -3e1 is -30.
    EXPECT_EQ(XForm::parse("  1\t0\n0 1 +2 -3e1 "), (XForm{1, 0, 0, 1, 2, -30}));
    // Any count other than six is the identity.
    for (const char* t : {"", "1 0 0 1 5", "1 0 0 1 5 6 7"}) EXPECT_EQ(XForm::parse(t), XForm::identity()) << t;
    // Anything that is not a number is refused, as the reader words it.
    for (const char* t : {"1 0 0 1 a 2", "1 0 0 1 2,5 3", "1 0 0 1 +-2 3", "x"}) {
        try {
            XForm::parse(t);
            ADD_FAILURE() << t;
        } catch (const ValueError& e) {
            EXPECT_TRUE(e.message().startsWith("could not convert string to float: '")) << t;
        }
    }
    // The cosine of 90° comes out as about 6e-17 in floating point and is written as 0, so a
    // quarter turn gives clean text. Likewise 10.00004 rounds to 10.
    EXPECT_EQ((XForm{std::cos(M_PI / 2), 1, -1, std::cos(M_PI / 2), 10.00004, 1.0 / 3}).text(),
              "0 1 -1 0 10 0.3333");
}

TEST(XFormText, ComposeAppliesTheRightOperandFirst)
{
    const XForm scale{2, 0, 0, 2, 0, 0}, move = XForm::translate(3, 4);
    // Move then scale: (x + 3) * 2.
    const XForm a = _compose(scale, move);
    // Traced for the point (1, 2): the move gives (4, 6) and the scale (8, 12), which is also 2 *
    // 1 + 6 and 2 * 2 + 8. The offset is doubled because the move comes first.
    EXPECT_EQ(a, (XForm{2, 0, 0, 2, 6, 8}));
    // Scale then move: 2x + 3.
    EXPECT_EQ(_compose(move, scale), (XForm{2, 0, 0, 2, 3, 4}));
    // A rotation by 90° after a move: the composed map agrees with applying both.
    const XForm rot{0, 1, -1, 0, 0, 0};
    const XForm r = _compose(rot, move);
    // The point (1, 2) goes through the composed map once and through both maps in turn, by way of
    // (4, 6). The turn mixes x and y, so a mix-up of the two middle numbers would show here,
    // though not with the plain scale above.
    EXPECT_DOUBLE_EQ(r.map_x(1, 2), rot.map_x(move.map_x(1, 2), move.map_y(1, 2)));
    EXPECT_DOUBLE_EQ(r.map_y(1, 2), rot.map_y(move.map_x(1, 2), move.map_y(1, 2)));
    EXPECT_EQ(_compose(XForm::identity(), r), r);

    pugi::xml_document doc;
    pugi::xml_node shape = doc.append_child("Shape");
    EXPECT_EQ(_xform(shape), XForm::identity());
    // An XForm element without text holds no numbers, so it falls under the rule for a count other
    // than six and reads like a missing one.
    shape.append_child("XForm");
    EXPECT_EQ(_xform(shape), XForm::identity());
    // The empty XForm from above is filled, not joined by a second one: child_value reads the
    // first XForm child and would otherwise still find it empty.
    set_xform(shape, XForm::translate(1.5, -2));
    EXPECT_STREQ(shape.child_value("XForm"), "1 0 0 1 1.5 -2");
    EXPECT_EQ(_xform(shape), XForm::translate(1.5, -2));
}

TEST(DocumentWriter, OneFormWhateverTheSource)
{
    // Tabs and line breaks inside attribute values come out as character references, because an
    // XML reader turns raw ones into blanks and the value would change on the next read. A
    // blank-only text survives in an element without children, but between elements it is dropped
    // as indentation.
    struct Case { const char* name; QString source; QString want; } cases[] = {
        {"declaration replaced, four blanks and CR LF become two blanks, no final break",
         "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\r\n"
         "<LightBurnProject AppVersion=\"1.6.03\" DeviceName=\"Fiber\">\r\n"
         "    <CutSetting type=\"Scan\">\r\n        <index Value=\"0\"/>\r\n    </CutSetting>\r\n"
         "</LightBurnProject>\r\n",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<LightBurnProject AppVersion=\"1.6.03\" DeviceName=\"Fiber\">\n"
         "  <CutSetting type=\"Scan\">\n    <index Value=\"0\" />\n  </CutSetting>\n"
         "</LightBurnProject>"},
        {"attribute order kept; escapes in values and text",
         "<R z=\"1\" a=\"x &amp; y &lt; &gt; &quot;q&quot; 'a'\" t=\"a&#9;b&#13;c&#10;d\">"
         "<XForm>1 &amp; &lt;2&gt; \"3\"</XForm></R>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<R z=\"1\" a=\"x &amp; y &lt; &gt; &quot;q&quot; 'a'\" t=\"a&#09;b&#13;c&#10;d\">\n"
         "  <XForm>1 &amp; &lt;2&gt; \"3\"</XForm>\n</R>"},
        {"comments, processing instructions and a doctype are not carried over",
         "<!DOCTYPE R><?pi x?><R><!-- note --><A/><?keep no?><B></B></R><!-- after -->",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R>\n  <A />\n  <B />\n</R>"},
        {"text of childless elements stays, whitespace included; CDATA is text",
         "<R><N>  two  </N><W> </W><C><![CDATA[a<b]]></C><U>Gießerei Ø12 – 北</U></R>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R>\n  <N>  two  </N>\n  <W> </W>\n"
         "  <C>a&lt;b</C>\n  <U>Gießerei Ø12 – 北</U>\n</R>"},
        {"text that is not only whitespace stays where it is, between children too",
         "<R>lead<A/>  mid  <B/>\n tail </R>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R>lead<A />  mid  <B />\n tail </R>"},
        {"a childless root is one short element",
         "<LightBurnProject/>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LightBurnProject />"},
        {"deep nesting: each level two blanks more",
         "<a><b><c><d x=\"1\"/></c></b></a>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n  <b>\n    <c>\n      <d x=\"1\" />\n"
         "    </c>\n  </b>\n</a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = rewrite(c.source);
        EXPECT_EQ(out, c.want);
        // Written once, the form is fixed: writing it again changes nothing.
        EXPECT_EQ(rewrite(out), out);
    }
}

TEST(DocumentWriter, RemovingAnElementTakesItsPlaceWithIt)
{
    pugi::xml_document doc;
    parse_document(doc, "<R><A/>after A<S/>after S<B/></R>");
    // In pugixml the text behind an element is a node of its own, so removing S alone would leave
    // "after S" in the document. remove_element takes that text along and leaves "after A", which
    // stands before S.
    remove_element(doc.document_element().child("S"));
    EXPECT_EQ(write_document(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R>\n  <A />after A<B />\n</R>");
}

TEST(DocumentReader, BrokenTextNamesWhatAndWhere)
{
    // Lines and columns count from 1. In the first case column 9 is the R of the closing tag that
    // does not match; "not xml" has seven characters, so column 8 is just past its end. "Job"
    // stands in for the name, as none is passed.
    struct Case { QString text; QString want; } cases[] = {
        {"<R><A></R>", "Job: Start-end tags mismatch (line 1, column 9)"},
        {"", "Job: No document element found (line 1, column 1)"},
        {"<R>\n  <A x=1/>\n</R>", "Job: Error parsing element attribute (line 2, column 8)"},
        {"not xml", "Job: No document element found (line 1, column 8)"},
    };
    for (const auto& c : cases) {
        pugi::xml_document doc;
        try {
            parse_document(doc, c.text);
            ADD_FAILURE() << c.text.toStdString();
        } catch (const ValueError& e) {
            EXPECT_EQ(e.message(), c.want);
        }
    }

    QTemporaryDir dir;
    const QString missing = QDir(dir.path()).filePath("missing.lbrn2");
    pugi::xml_document doc;
    try {
        read_document_file(doc, missing);
        ADD_FAILURE();
    } catch (const FileError& e) {
        // A file that cannot be opened is a FileError, while one that opens but holds broken XML
        // is the ValueError below, so callers can tell the two apart. Both messages carry the full
        // path.
        EXPECT_TRUE(e.message().startsWith("Could not read " + missing)) << e.message().toStdString();
    }
    const QString broken = QDir(dir.path()).filePath("broken.lbrn2");
    testing_support::write_file(broken, "<LightBurnProject><CutSetting>");
    try {
        read_document_file(doc, broken);
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_TRUE(e.message().startsWith(broken + ": ")) << e.message().toStdString();
    }
}

TEST(DocumentFile, Utf8WithoutMarkAndPlatformLineEnds)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("job.lbrn2");
    const QString text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R a=\"Ø\">\n  <B />\n</R>";
    write_text_file(path, text);
    QByteArray want = text.toUtf8();
#ifdef Q_OS_WIN
    want.replace("\n", "\r\n");
#endif
    // The bytes are compared as they lie on the disk, so a byte order mark or a wrong line end
    // would show.
    EXPECT_EQ(testing_support::read_file(path), want);
    // Nothing is left behind beside the file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"job.lbrn2"});
    // Missing folders are not created; the write fails with a FileError instead.
    EXPECT_THROW(write_text_file(QDir(dir.path()).filePath("no/such/folder/x.lbrn2"), text), FileError);
}

TEST(DocumentWriter, DepthDecidesNothingAboutTheStack)
{
    // 200,000 levels: a writer that recursed per level ran out of stack.
    // (Text beside each level keeps the indentation, and so the output,
    // small.)
    const int levels = 200000;
    QByteArray text;
    // Nine bytes a level: four for "<a>x" and five for "</a>y".
    text.reserve(levels * 9);
    for (int i = 0; i < levels; ++i) text += "<a>x";
    for (int i = 0; i < levels; ++i) text += "</a>y";
    // Drops the last y, which would stand behind the root element, where XML allows no text.
    text.chop(1);
    pugi::xml_document doc;
    lbrn::parse_document(doc, QString::fromLatin1(text));
    EXPECT_EQ(lbrn::element_depth(doc), levels);
    // The root's first child is the text x, so its next sibling is the second element, which has
    // one level less below it.
    EXPECT_EQ(lbrn::element_depth(doc.document_element().first_child().next_sibling()), levels - 1);
    const std::string out = lbrn::write_document_utf8(doc);
    // With text at each level the writer adds no line breaks or blanks, so the result must be the
    // input itself behind the declaration.
    EXPECT_EQ(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text.toStdString());
    // The writer copes with this depth, but the depth limit still refuses it. The name passed in
    // is meant for the message.
    EXPECT_THROW(lbrn::check_depth(doc, "Deep.lbrn2"), ValueError);
}

TEST(DocumentFile, DeepOrHugeFilesAreNotLightBurnProjects)
{
    QTemporaryDir dir;
    auto nested = [](int groups) {
        QByteArray t = "<LightBurnProject>";
        for (int i = 0; i < groups; ++i) t += "<Shape Type=\"Group\"><Children>";
        t += "<Shape Type=\"Rect\" W=\"1\" H=\"1\"/>";
        for (int i = 0; i < groups; ++i) t += "</Children></Shape>";
        return t + "</LightBurnProject>";
    };
    // An empty error means that the file must be read without an exception. The first two rows sit
    // on either side of the depth limit: 1 + 2 * 31 + 1 = 64 passes and 1 + 2 * 32 + 1 = 66 does
    // not.
    struct Case { const char* what; QByteArray text; QString error; } cases[] = {
        // The root, two levels per group, the rectangle: 64 and 66 levels.
        {"31 groups deep", nested(31), ""},
        {"32 groups deep", nested(32), "Deep.lbrn2 is not a LightBurn project: nested too deeply"},
        {"40,000 elements deep", nested(20000), "Deep.lbrn2 is not a LightBurn project: nested too deeply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath("Deep.lbrn2");
        testing_support::write_file(path, c.text);
        pugi::xml_document doc;
        try {
            lbrn::read_document_file(doc, path);
            EXPECT_EQ(c.error, "");
        } catch (const ValueError& e) {
            // This message gives the file name without its folder, unlike the one for broken XML,
            // which starts with the full path.
            EXPECT_EQ(e.message(), c.error);
        }
    }

    // Larger than any project: refused from its size, before it is read
    // (the file is sparse, so it takes no room on the disk).
    const QString big = dir.filePath("Big.lbrn2");
    {
        // The inner braces close the file before it is read below.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte over the limit, the smallest size that has to be refused.
        ASSERT_TRUE(f.resize(lbrn::MAX_FILE_BYTES + 1));
    }
    pugi::xml_document doc;
    try {
        lbrn::read_document_file(doc, big);
        ADD_FAILURE() << "read";
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), "Big.lbrn2 is too large for a LightBurn project (over 100 MB)");
    }
}
