// Saved programs: opening LightBurn projects, their layers and spots, the
// state file beside them, adjustments, and the jobs built from them.

#include "common/errors.h"
#include "programs/program.h"
#include "qr_job/codes.h"
#include "qr_job/lbrn_doc.h"
#include "support/testing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sstream>

using namespace testing_support;

namespace {

const QString FIXTURES = QStringLiteral(TEST_DATA_DIR "/programs");

// A small LightBurn project: layers and shapes as LightBurn writes them.
QByteArray project(const QString& body)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<LightBurnProject AppVersion=\"1.7.03\" FormatVersion=\"1\" MaterialHeight=\"0\" "
                           "MirrorX=\"False\" MirrorY=\"False\">\n") +
            body + QStringLiteral("</LightBurnProject>\n"))
        .toUtf8();
}

// A null string leaves the element out altogether, while an empty one would write it with an empty
// value. QString() is therefore how a test asks for a layer without index or name.
QString layer(const QString& index, const QString& name, const QString& extra = {})
{
    QString s = QStringLiteral("    <CutSetting type=\"Scan\">\n");
    if (!index.isNull()) s += QStringLiteral("        <index Value=\"%1\"/>\n").arg(index);
    if (!name.isNull()) s += QStringLiteral("        <name Value=\"%1\"/>\n").arg(name);
    s += QStringLiteral("        <maxPower Value=\"30\"/>\n        <speed Value=\"1000\"/>\n") + extra;
    return s + QStringLiteral("    </CutSetting>\n");
}

QString rect(const QString& cut, const QString& w, const QString& h, const QString& xform)
{
    // The four values go in with a single arg call, so a percent sign inside one of them isn't
    // taken for a place to fill. They are written as given, which lets a test pass sizes or
    // transforms that make no sense.
    return QStringLiteral("    <Shape Type=\"Rect\" CutIndex=\"%1\" W=\"%2\" H=\"%3\" Cr=\"0\">\n"
                          "        <XForm>%4</XForm>\n    </Shape>\n")
        .arg(cut, w, h, xform);
}

class Programs : public ::testing::Test {
protected:
    QString folder() const { return QDir(dir.path()).filePath("programs"); }
    QString put(const QString& name, const QByteArray& data)
    {
        // The folder doesn't exist until the first file is put there, and writing into it needs it
        // to be there.
        QDir().mkpath(folder());
        QString path = QDir(folder()).filePath(name);
        write_file(path, data);
        return path;
    }
    QString install(const QString& fixture)
    {
        return put(fixture, read_file(QDir(FIXTURES).filePath(fixture)));
    }
    QString state_text(const Program& p) const { return QString::fromUtf8(read_file(p.state_path())); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(Programs, OpensAProjectAndListsItsLayersWithShownValues)
{
    Program p(install("Bracket.lbrn2"));
    EXPECT_EQ(p.name(), "Bracket");
    EXPECT_EQ(QFileInfo(p.state_path()).fileName(), "Bracket.station.json");
    EXPECT_EQ(QFileInfo(p.csv_path()).fileName(), "Bracket.serials.csv");

    // The values are compared as JSON text, which also fixes the order of the settings and how
    // numbers are written: 40.5 keeps its decimal and 20 has none. A setting the layer doesn't
    // have is left out, as pulse is for layer 2.
    struct Want { const char* index; const char* name; const char* values; bool qr; } want[] = {
        {"0", "Logo", R"({"passes":2,"power":30,"speed":1000,"frequency":30,"pulse":200})", false},
        {"1", "QR Code", R"({"passes":1,"power":45,"speed":500,"frequency":20,"pulse":100})", true},
        {"2", "C02", R"({"passes":1,"power":80,"speed":300,"frequency":40.5})", false},
        {"3", "Photo", R"({"passes":1,"power":50,"speed":2000,"frequency":60,"pulse":8})", false},
    };
    auto layers = p.layers();
    // Stops the test if the count is wrong, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(layers.size(), std::size(want));
    for (size_t i = 0; i < layers.size(); ++i) {
        EXPECT_EQ(layers[i].index, want[i].index);
        EXPECT_EQ(layers[i].name, want[i].name);
        EXPECT_EQ(layers[i].values.dump(), want[i].values) << want[i].name;
        EXPECT_EQ(layers[i].qr, want[i].qr) << want[i].name;
    }
    // Whole values are whole numbers (shown as 20, not 20.0).
    EXPECT_TRUE(layers[1].values["frequency"].is_number_integer());

    // Four rectangles on the QR layer, at depths 0 to 2; the square turned
    // into a path stays a path.
    EXPECT_EQ(p.qr_spots().size(), 4u);
    ASSERT_EQ(p.serial_texts().size(), 1u);
    EXPECT_STREQ(p.serial_texts()[0].attribute("Str").value(), "LOT {SERIAL} / {SERIAL}");

    EXPECT_EQ(p.device(), "");
    EXPECT_TRUE(p.scan_test());
    EXPECT_FALSE(p.adjusted());
    EXPECT_FALSE(p.uses_csv());
    // Reading the defaults must not leave a state file behind, so a program that was just looked
    // at stays a single file.
    EXPECT_FALSE(QFileInfo::exists(p.state_path())) << "opening writes nothing";
}

TEST_F(Programs, LayerNamesAndQrLayers)
{
    // index 0 without a name, index 1 named QR, a layer without index.
    Program p(put("Tag.lbrn2", project(layer("0", QString()) + layer("1", "QR") + layer("7", QString()) +
                                        layer(QString(), "QR stray") + rect("1", "10", "10", "1 0 0 1 30 40"))));
    auto layers = p.layers();
    ASSERT_EQ(layers.size(), 3u) << "a layer without index is left out";
    // A layer without a name gets C and its index in two digits: 0 gives C00 and 7 gives C07.
    EXPECT_EQ(layers[0].name, "C00");
    EXPECT_EQ(layers[1].name, "QR");
    EXPECT_EQ(layers[2].name, "C07");
    // The rectangle counts as a spot because its CutIndex matches the index of the layer named QR,
    // not because of anything in the shape itself.
    EXPECT_EQ(p.qr_spots().size(), 1u);

    // The letters may stand anywhere in the name and in either case, which is why sQRt counts.
    // Square doesn't, as its q is followed by a u.
    struct Case { const char* name; bool qr; } names[] = {
        {"QR", true}, {"qr code", true}, {"Layer QR-2", true}, {"sQRt", true}, {"Square", false}, {"C01", false},
    };
    for (const auto& c : names) EXPECT_EQ(is_qr_layer_name(c.name), c.qr) << c.name;
}

TEST_F(Programs, BadFilesAreRefusedWithAClearMessage)
{
    struct Case {
        const char* what;
        QByteArray program;
        QByteArray state; // empty: no state file
        const char* kind;
        const char* message_part;
    } cases[] = {
        {"not XML", "<LightBurnProject><CutSetting></LightBurnProject>", {}, "ValueError", "Prog.lbrn2"},
        {"an empty file", "", {}, "ValueError", "Prog.lbrn2"},
        {"another root", "<?xml version=\"1.0\"?><svg/>", {}, "ValueError", "Prog.lbrn2 is not a LightBurn project"},
        {"state file not JSON", project(layer("0", "A")), "{\"device\": ", "ValueError", "Could not read Prog.station.json: "},
        {"state file a list", project(layer("0", "A")), "[1, 2]", "ValueError", "Prog.station.json does not hold a JSON object"},
        {"state file not UTF-8", project(layer("0", "A")), "{\"device\": \"\xFF\"}", "ValueError", "Could not read Prog.station.json"},
    };
    for (const auto& c : cases) {
        QString path = put("Prog.lbrn2", c.program);
        QString state = QDir(folder()).filePath("Prog.station.json");
        // All cases share one file name, so the state file of the case before has to go first.
        // Otherwise a case without one would be judged with the wrong state.
        QFile::remove(state);
        if (!c.state.isEmpty()) write_file(state, c.state);
        try {
            Program p(path);
            ADD_FAILURE() << c.what << ": opened";
        } catch (const StationError& e) {
            // StationError is caught as the common base, and the kind tells which error it was.
            // The message has to name the file at fault, which may be the program or the state
            // file beside it.
            EXPECT_EQ(e.kind(), c.kind) << c.what;
            EXPECT_TRUE(e.message().contains(c.message_part)) << c.what << ": " << e.what();
        }
        // A file that can't be opened must stay byte for byte as it was, so that it can still be
        // mended by hand.
        EXPECT_EQ(read_file(path), c.program) << c.what;
        EXPECT_EQ(read_file(state), c.state) << c.what;
    }
    // A program that isn't there is a FileError, unlike a file that is there but can't be used,
    // which is a ValueError.
    EXPECT_THROW(Program(QDir(folder()).filePath("missing.lbrn2")), FileError);
}

TEST_F(Programs, DeeplyNestedProgramsAreRefusedWhenOpened)
{
    // A saved program nested 40,000 elements deep crashed the job writer on
    // every part (and the state file reopened it at every start).
    auto nested = [](int groups) {
        // Each group adds two levels, a Shape and its Children, so 20000 groups make the 40,000
        // levels spoken of above. The serial's text sits in the innermost group, where only a walk
        // through all the levels finds it.
        QString body = layer("0", "Marks");
        for (int i = 0; i < groups; ++i) body += "<Shape Type=\"Group\"><XForm>1 0 0 1 0 0</XForm><Children>";
        body += "<Shape Type=\"Text\" CutIndex=\"0\" Str=\"{SERIAL}\" H=\"3\"><XForm>1 0 0 1 5 5</XForm></Shape>";
        for (int i = 0; i < groups; ++i) body += "</Children></Shape>";
        return project(body);
    };
    const QString deep = put("Deep.lbrn2", nested(20000));
    try {
        Program p(deep);
        ADD_FAILURE() << "opened";
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), "Deep.lbrn2 is not a LightBurn project: nested too deeply");
    }
    // The refusal comes before anything is written, so no state file is left for the refused
    // program.
    EXPECT_FALSE(QFileInfo::exists(QDir(folder()).filePath("Deep.station.json")));

    // Groups a few levels deep, as LightBurn writes them, work as before;
    // the walk into them finds the serial's text.
    Program fine(put("Fine.lbrn2", nested(20)));
    ASSERT_EQ(fine.serial_texts().size(), 1u);
    EXPECT_TRUE(fine.build("QVR123456789").contains("Str=\"QVR123456789\""));
}

TEST_F(Programs, StateFileIsLaidOverTheDefaultsAndWrittenInItsOwnOrder)
{
    QString path = install("Bracket.lbrn2");
    QString state = QDir(folder()).filePath("Bracket.station.json");

    // The file holds one member only. The checks below show that the others take their defaults,
    // and save then writes all four, not just the one that was read.
    write_file(state, R"({"scan_test": false})");
    Program p(path);
    EXPECT_EQ(p.device(), "");
    EXPECT_FALSE(p.scan_test());
    EXPECT_FALSE(p.adjusted());
    EXPECT_FALSE(p.uses_csv());
    p.save();
    EXPECT_EQ(state_text(p), "{\n"
                             "  \"device\": \"\",\n"
                             "  \"adjust\": {},\n"
                             "  \"scan_test\": false,\n"
                             "  \"serials\": {\n"
                             "    \"source\": \"random\"\n"
                             "  }\n"
                             "}");

    // Members come in the station's order, unknown ones after them in the
    // file's order; a serials member replaces the default whole.
    write_file(state, R"({"zeta": 1, "serials": {"source": "csv", "file": "a.csv"}, "device": "Old", "alpha": [true]})");
    Program q(path);
    q.set_device("  Fiber \u00f6 110  ");
    EXPECT_EQ(q.device(), "Fiber \u00f6 110");
    // zeta comes before alpha because that is how the file had them, so the reader has to keep the
    // order of members and not sort them.
    EXPECT_EQ(state_text(q), "{\n"
                             "  \"device\": \"Fiber \\u00f6 110\",\n"
                             "  \"adjust\": {},\n"
                             "  \"scan_test\": true,\n"
                             "  \"serials\": {\n"
                             "    \"source\": \"csv\",\n"
                             "    \"file\": \"a.csv\"\n"
                             "  },\n"
                             "  \"zeta\": 1,\n"
                             "  \"alpha\": [\n"
                             "    true\n"
                             "  ]\n"
                             "}");
    q.set_scan_test(false);
    // A new object reads the state from disk, which shows that the setter saved it and didn't just
    // change the object.
    EXPECT_FALSE(Program(path).scan_test());
}

TEST_F(Programs, AdjustmentsAreRecordedAgainstTheProgramsOwnValues)
{
    QString path = install("Bracket.lbrn2");
    // The bytes are kept for the last check of this test: adjustments belong in the state file,
    // and the program itself must come out unchanged.
    const QByteArray original = read_file(path);
    Program p(path);

    EXPECT_EQ(p.value("0", "power"), 30);
    EXPECT_EQ(p.value("1", "passes"), 1) << "a layer without numPasses runs once";
    // No value at all, rather than zero, stands for a setting the layer doesn't have, and also for
    // a layer that doesn't exist.
    EXPECT_EQ(p.value("2", "pulse"), std::nullopt);
    EXPECT_EQ(p.value("9", "power"), std::nullopt);

    p.set_value("0", "power", 35);
    p.set_value("1", "frequency", 20.5);
    EXPECT_EQ(p.value("0", "power"), 35);
    EXPECT_EQ(p.value("1", "frequency"), 20.5);
    EXPECT_TRUE(p.adjusted());
    EXPECT_TRUE(state_text(p).contains("\"adjust\": {\n    \"0\": {\n      \"power\": 35\n    },\n"
                                       "    \"1\": {\n      \"frequency\": 20.5\n    }\n  },"))
        << state_text(p).toStdString();

    // Taking both back leaves the layers' members empty, and no adjustment.
    p.set_value("0", "power", 30);
    // The new value equals the program's own, so the entry is taken out instead of being recorded
    // as 20. That keeps adjusted() true to its name after a value is changed back.
    p.set_value("1", "frequency", 20);
    EXPECT_FALSE(p.adjusted());
    EXPECT_TRUE(state_text(p).contains("\"adjust\": {\n    \"0\": {},\n    \"1\": {}\n  },")) << state_text(p).toStdString();

    p.set_value("2", "passes", 3);
    EXPECT_TRUE(Program(path).adjusted()) << "saved at once";
    p.reset();
    EXPECT_FALSE(Program(path).adjusted());

    // Unlike value(), which answers with nothing, set_value throws for an unknown layer or
    // setting. A typing mistake therefore can't end up in the state file.
    EXPECT_THROW(p.set_value("9", "power", 10), ValueError);
    EXPECT_THROW(p.set_value("0", "focus", 10), ValueError);
    EXPECT_EQ(read_file(path), original) << "the program file is never written";
}

TEST_F(Programs, HandEditedAdjustmentsOnlyCountForTheFiveSettings)
{
    QString path = install("Bracket.lbrn2");
    // Four kinds of oddity in one file: an unknown setting, a value of the wrong type, a layer
    // entry that is no object, and an unknown member that is null. None of them may stop the
    // program from opening.
    write_file(QDir(folder()).filePath("Bracket.station.json"),
               R"({"adjust": {"0": {"focus": 2, "power": "high"}, "x": 5}, "later": null})");
    Program p(path);
    EXPECT_FALSE(p.adjusted());
    EXPECT_EQ(p.value("0", "power"), 30) << "a value that is not a number is passed over";
    QString job = p.build("DKX000000001");
    // The build uses the layer's own power of 30, just as value() does, since the text "high"
    // can't be taken as a number.
    EXPECT_TRUE(job.contains("<maxPower Value=\"30\" />"));
    EXPECT_FALSE(job.contains("focus"));
    // A change to another layer makes the station write the whole state again, which is the moment
    // when entries it doesn't understand could get lost.
    p.set_value("1", "speed", 600);
    QString saved = state_text(p);
    EXPECT_TRUE(saved.contains("\"focus\": 2") && saved.contains("\"x\": 5") && saved.contains("\"later\": null"))
        << "kept as they were";
}

TEST_F(Programs, ListsProjectFilesSortedWithoutRegardToCase)
{
    // Two levels are missing here, so the folder has to be made together with its parent.
    QString where = QDir(dir.path()).filePath("new/programs");
    EXPECT_TRUE(list_programs(where).isEmpty());
    EXPECT_TRUE(QFileInfo(where).isDir()) << "created when missing";
    for (const char* n : {"C.lbrn2", "notes.txt", "Bracket.LBRN2", "b.lbrn2", "b.lbrn2.bak"})
        write_file(QDir(where).filePath(n), "x");
    // A folder with the right ending is no program and must not be listed.
    QDir(where).mkdir("dir.lbrn2");
    QStringList names;
    for (const QString& p : list_programs(where)) {
        EXPECT_TRUE(QFileInfo(p).isAbsolute());
        names << QFileInfo(p).fileName();
    }
    // Sorting by character codes would put Bracket and C before b. Without regard to case, b.lbrn2
    // comes first because the dot sorts before the r of Bracket. The ending is matched without
    // regard to case as well.
    EXPECT_EQ(names, QStringList({"b.lbrn2", "Bracket.LBRN2", "C.lbrn2"}));
}

TEST_F(Programs, DeleteRemovesTheProgramWithWhatTheStationKeptBesideIt)
{
    QString path = install("Bracket.lbrn2");
    Program p(path);
    // Setting the device is what creates the state file; without it the check below would pass
    // with nothing to delete.
    p.set_device("Fiber");
    write_file(p.csv_path(), "S1\nS2\n");
    // A second program in the same folder shows that only files named after the deleted program
    // go.
    QString other = put("Other.lbrn2", read_file(path));
    p.delete_();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(p.state_path()));
    EXPECT_FALSE(QFileInfo::exists(p.csv_path()));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_NO_THROW(p.delete_()) << "nothing left to delete is no error";
}

TEST_F(Programs, AStateThatCouldNotBeSavedIsNotTaken)
{
    QString path = install("Bracket.lbrn2");
    Program p(path);
    p.set_device("Fiber");
    // Something in the state file's place that can't be replaced.
    QFile::remove(p.state_path());
    ASSERT_TRUE(QDir().mkdir(p.state_path()));
    // With a file inside, the folder can't be replaced by a rename or removed as an empty folder,
    // so the save is bound to fail.
    write_file(QDir(p.state_path()).filePath("keep"), "x");
    EXPECT_THROW(p.set_device("Other"), FileError);
    EXPECT_THROW(p.set_value("0", "power", 50), FileError);
    EXPECT_THROW(p.set_serial_source_random(), FileError);
    // The object still holds what was last saved. If a setter kept its value after a failed save,
    // the station would go on with settings that are gone at the next start.
    EXPECT_EQ(p.device(), "Fiber");
    EXPECT_FALSE(p.adjusted());
}
