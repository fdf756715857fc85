// LightBurn's prefs.ini: selected-only settings turned off (with a backup),
// device field sizes by key patterns, and the device in use by its name in
// LightBurn's window title. Real files in a temporary folder.

#include "common/log.h"
#include "lightburn/prefs.h"
#include "support/qt_print.h"
#include "support/testing.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// A temporary folder with the station's log in it.
class Prefs : public ::testing::Test {
protected:
    // The log goes into the test's own folder, so a test can check what the prefs code wrote
    // there. GoogleTest builds a new fixture for each test, which gives each a new folder and an
    // empty log.
    void SetUp() override { slog::setup_log(dir.filePath("station.log")); }
    // TearDown runs before the fixture's members are destroyed, so the log is closed by the time
    // QTemporaryDir removes the folder it lies in.
    void TearDown() override { slog::close_log(); }

    QString file(const QString& name, const QByteArray& text)
    {
        QString path = dir.filePath(name);
        write_file(path, text);
        return path;
    }
    // Reads the whole log from its start, so a check also sees the lines of earlier calls in the
    // same test. Decoding as UTF-8 matters for messages with characters such as the arrow in
    // "SETUP → BED CENTER".
    QString log() const { return QString::fromUtf8(read_file(dir.filePath("station.log"))); }

    QTemporaryDir dir;
};

// Makes a plain number an optional, to stand beside std::nullopt in the tables of expected sizes.
std::optional<double> mm(double v) { return v; }

} // namespace

// A setting is turned off when its key is a selected-only one and its value is the boolean true.
// The text "yes", the number 1 and a value already false stay, and so does useSelectionOrigin: it
// is true and speaks of selection, but is not a selected-only key.
TEST_F(Prefs, SelectedOnlySettingsAreTurnedOffAtAnyDepth)
{
    const QByteArray original = R"({
  "cutSelectedGraphics": true,
  "sendSelectedOnly": false,
  "selectedOnly": "yes",
  "Settings": {"selectOnly": true, "framing": "rect", "Name": "Caf\u00e9 \u2192"},
  "Devices": [{"x": 1}, {"selectOnly": false}, {"selectOnly": true}],
  "markSelection": 1,
  "useSelectionOrigin": true
})";
    QString path = file("prefs.ini", original);

    // Each change is named by its path from the root, with list positions counted from 0:
    // Devices.2 is the third entry. Devices.1 was false already and is not reported.
    QStringList changes = prefs::uncheck_selected_only({path});
    EXPECT_EQ(changes, (QStringList{"cutSelectedGraphics", "Settings.selectOnly", "Devices.2.selectOnly"}));

    // The file keeps its keys in order, with two-blank indent and \u escapes;
    // only the true selected-only settings changed.
    QByteArray written = read_file(path);
    EXPECT_EQ(written, R"({
  "cutSelectedGraphics": false,
  "sendSelectedOnly": false,
  "selectedOnly": "yes",
  "Settings": {
    "selectOnly": false,
    "framing": "rect",
    "Name": "Caf\u00e9 \u2192"
  },
  "Devices": [
    {
      "x": 1
    },
    {
      "selectOnly": false
    },
    {
      "selectOnly": false
    }
  ],
  "markSelection": 1,
  "useSelectionOrigin": true
})");
    // The backup has the bytes from before the rewrite, one-line layout included, not a
    // reformatted copy.
    EXPECT_EQ(read_file(path + ".station-backup"), original);
    QString text = log();
    // The log lists every key that speaks of selecting, changed or not, with the value it had
    // before the change. Values are spelled True and False, and an entry that itself holds a
    // single quote, selectedOnly='yes', is put in double quotes.
    EXPECT_TRUE(text.contains("LightBurn prefs " + path + ": 'select' settings ['cutSelectedGraphics=True', "
                              "'sendSelectedOnly=False', \"selectedOnly='yes'\", 'Settings.selectOnly=True', "
                              "'Devices.1.selectOnly=False', 'Devices.2.selectOnly=True', 'markSelection=1', "
                              "'useSelectionOrigin=True']")) << qPrintable(text);
    EXPECT_TRUE(text.contains("LightBurn prefs: framing settings [\"Settings.framing='rect'\"]"));
    EXPECT_TRUE(text.contains("Turned off in LightBurn prefs: ['cutSelectedGraphics', 'Settings.selectOnly', 'Devices.2.selectOnly']"));

    // Nothing left to turn off: the file and its backup stay as they are.
    QByteArray backup = read_file(path + ".station-backup");
    // A backup made on this second run would replace the original settings with the ones already
    // changed, and the way back would be lost.
    EXPECT_EQ(prefs::uncheck_selected_only({path}), QStringList());
    EXPECT_EQ(read_file(path), written);
    EXPECT_EQ(read_file(path + ".station-backup"), backup);
}

TEST_F(Prefs, OnlyFilesWithChangesAreBackedUpAndRewritten)
{
    QDir(dir.path()).mkpath("a");
    QDir(dir.path()).mkpath("b");
    QString first = file("a/prefs.ini", R"({"engraveSelectedOnly": true})");
    // The 1.50 shows up a needless rewrite: parsing and writing the number again could turn it
    // into 1.5, which the byte comparison below would catch.
    QString second = file("b/prefs.ini", R"({"engraveSelectedOnly": false, "x": 1.50})");
    QString broken = file("broken.ini", "{not json");
    QString missing = dir.filePath("missing/prefs.ini");
    // An older backup is replaced, and the copy keeps the file's time.
    file("a/prefs.ini.station-backup", "old");
    // Three days back, so a backup stamped with the time of copying can't pass for one that kept
    // the file's time.
    QDateTime stamp = QDateTime::currentDateTime().addDays(-3);
    {
        // setFileTime needs an open file. The block closes it again before the prefs code reads
        // and replaces it.
        QFile f(first);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }

    // The missing and the broken file come first, to show that neither keeps the later ones from
    // being handled.
    QStringList changes = prefs::uncheck_selected_only({missing, broken, first, second});
    EXPECT_EQ(changes, QStringList{"engraveSelectedOnly"});
    EXPECT_EQ(read_file(first + ".station-backup"), R"({"engraveSelectedOnly": true})");
    // Compared in whole seconds, since a file system may keep times less finely than QDateTime
    // does.
    EXPECT_EQ(QFileInfo(first + ".station-backup").lastModified().toSecsSinceEpoch(), stamp.toSecsSinceEpoch());
    EXPECT_EQ(read_file(first), "{\n  \"engraveSelectedOnly\": false\n}");
    EXPECT_EQ(read_file(second), R"({"engraveSelectedOnly": false, "x": 1.50})") << "untouched, byte for byte";
    EXPECT_FALSE(QFile::exists(second + ".station-backup"));
    EXPECT_EQ(read_file(broken), "{not json");
    EXPECT_TRUE(log().contains("WARNING Could not read LightBurn prefs " + broken + ": ")) << qPrintable(log());
    EXPECT_TRUE(log().contains("LightBurn prefs: framing settings none found"));
}

TEST_F(Prefs, DeviceSizesComeFromWholeKeyPatterns)
{
    // The first positive number under a fitting key wins, in file order: Width 0 is passed over
    // for bedWidth 300, and in "Order" bedWidth 300 comes before width 110. Letter case and a
    // prefix such as bed, field_ or _ don't matter, but WorkAreaWidth gives no size. Objects
    // inside a device are searched, lists are not, so Lens adds nothing and lens gives 70 x 60.
    QString path = file("prefs.ini", R"({
  "DeviceList": [
    {"Settings": {"Name": "Nested first"}, "name": "Galvo 110", "Width": 0, "bedWidth": 300, "Height": 110.5},
    {"DeviceName": "Order", "bedWidth": 300, "width": 110, "HEIGHT": 200},
    {"name": "Work area", "WorkAreaWidth": 400, "field_height": 150, "device_width": true},
    {"name": "Arrays", "Lens": [{"width": 70}], "lens": {"Width": 70, "Height": 60}},
    "not a device",
    {"name": "Negative", "width": -5, "_width": 90, "height": 0}
  ]
})");
    file("other.ini", R"({"DeviceList": {"name": "not a list"}})");
    file("texts.ini", R"({"DeviceList": ["a", "b"]})");

    std::vector<prefs::DeviceRecord> devices = prefs::device_sizes({path, dir.filePath("other.ini"), dir.filePath("texts.ini"),
                                                                    dir.filePath("missing.ini")});
    // Six entries give five records, as the text "not a device" is skipped; the three other files
    // add none. ASSERT rather than EXPECT, because the loop below indexes both lists by this
    // count.
    ASSERT_EQ(devices.size(), 5u);
    // Hints also keep what was not used as a size, such as Width=0, width=-5 and
    // WorkAreaWidth=400. The boolean device_width is no number and appears nowhere.
    struct Want { QString name; std::optional<double> width, height; QStringList hints; } want[] = {
        {"Nested first", mm(300), mm(110.5), {"Width=0", "bedWidth=300", "Height=110.5"}},
        {"Order", mm(300), mm(200), {"bedWidth=300", "width=110", "HEIGHT=200"}},
        {"Work area", std::nullopt, mm(150), {"WorkAreaWidth=400", "field_height=150"}},
        {"Arrays", mm(70), mm(60), {"lens.Width=70", "lens.Height=60"}},
        {"Negative", mm(90), std::nullopt, {"width=-5", "_width=90", "height=0"}},
    };
    for (size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i].name, want[i].name) << i;
        EXPECT_EQ(devices[i].width, want[i].width) << qPrintable(want[i].name);
        EXPECT_EQ(devices[i].height, want[i].height) << qPrintable(want[i].name);
        EXPECT_EQ(devices[i].hints, want[i].hints) << qPrintable(want[i].name);
    }
    EXPECT_TRUE(prefs::device_sizes({dir.filePath("other.ini"), dir.filePath("texts.ini")}).empty());
}

TEST_F(Prefs, DeviceInUseIsTheLongestNameInTheTitle)
{
    // "Galvo" is part of "Galvo 110", so a title with the longer name holds both. Fiber and Fibre
    // are equally long, and the one listed first here is taken even where the title has Fibre
    // first.
    QString two = file("two.ini", R"({"DeviceList": [
      {"name": "Galvo", "width": 70, "height": 70},
      {"name": "Galvo 110", "width": 110, "height": 110},
      {"name": "Fiber", "width": 150, "height": 150},
      {"name": "Fibre", "width": 175, "height": 175}
    ], "activeDevice": "Galvo 110", "lastDevices": ["x"]})");
    // The third entry repeats the first one's size, which the log lists once: two sizes for three
    // devices.
    QString same_name = file("same.ini", R"({"DeviceList": [
      {"name": "Galvo 110", "width": 110, "height": 110},
      {"name": "Galvo 110", "width": 150, "height": 150},
      {"name": "Galvo 110", "width": 110, "height": 110}
    ]})");
    // Delta has no size and doesn't stop the other three from counting as one size for all.
    QString one_size = file("one.ini", R"({"DeviceList": [
      {"name": "Alpha", "width": 110, "height": 110},
      {"name": "Bravo", "width": 110, "height": 110},
      {"name": "Charlie", "width": 110, "height": 110},
      {"name": "Delta"}
    ]})");

    struct Case {
        const char* what;
        std::optional<QString> title;
        QString file;
        std::optional<prefs::DeviceSize> want;
    } cases[] = {
        {"longer name wins", "job.lbrn2 - Galvo 110 - LightBurn 1.7", two, prefs::DeviceSize{"Galvo 110", mm(110), mm(110)}},
        {"shorter name alone", "job.lbrn2 - Galvo - LightBurn", two, prefs::DeviceSize{"Galvo", mm(70), mm(70)}},
        {"equal length, first stays", "Fibre Fiber LightBurn", two, prefs::DeviceSize{"Fiber", mm(150), mm(150)}},
        {"letter case counts", "job - galvo 110 - LightBurn", two, std::nullopt},
        {"one name, two sizes", "Galvo 110 - LightBurn", same_name, std::nullopt},
        {"no title, one size for all", std::nullopt, one_size, prefs::DeviceSize{"Alpha", mm(110), mm(110)}},
        {"blank title, one size for all", "   ", one_size, prefs::DeviceSize{"Alpha", mm(110), mm(110)}},
        {"no title, several sizes", "", two, std::nullopt},
        {"named but without size", "Delta - LightBurn", one_size, prefs::DeviceSize{"Delta", std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        std::optional<prefs::DeviceSize> got = prefs::active_device_size(c.title, {c.file});
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        // Past the ASSERT both sides are empty or both are filled, so this skips the cases that
        // expect no device before anything is dereferenced.
        if (!got) continue;
        EXPECT_EQ(got->name, c.want->name) << c.what;
        EXPECT_EQ(got->width, c.want->width) << c.what;
        EXPECT_EQ(got->height, c.want->height) << c.what;
    }

    // One log for all nine cases: these checks show that a line was written, not which case wrote
    // it.
    QString text = log();
    EXPECT_TRUE(text.contains("Several LightBurn devices are called 'Galvo 110' with different sizes [(110.0, 110.0), "
                              "(150.0, 150.0)]: can't tell which is in use. Type the centre in SETUP \u2192 BED CENTER."))
        << qPrintable(text);
    EXPECT_TRUE(text.contains("LightBurn device 'Galvo 110': size 110.0 x 110.0; size settings ['width=110', 'height=110']"));
    EXPECT_TRUE(text.contains("LightBurn window title not readable; all devices are 110.0 x 110.0 mm, using that"));
    EXPECT_TRUE(text.contains("None of LightBurn's devices ('Galvo', 'Galvo 110', 'Fiber', 'Fibre') is the one in its "
                              "title 'job - galvo 110 - LightBurn'"));
    // The setting is logged but doesn't decide: the case without a title on this file finds no
    // device, though activeDevice names Galvo 110. The list in lastDevices is left out of the log
    // line.
    EXPECT_TRUE(text.contains("LightBurn prefs: device choice settings [\"activeDevice='Galvo 110'\"]"));
    EXPECT_TRUE(text.contains("LightBurn devices: [('Galvo', 70.0, 70.0), ('Galvo 110', 110.0, 110.0), "
                              "('Fiber', 150.0, 150.0), ('Fibre', 175.0, 175.0)]"));
    EXPECT_TRUE(text.contains("LightBurn prefs: device choice settings none found"));
}

// With a readable title that names no known device there is no fallback, even when a single device
// is listed. The one-size rule is for a missing or blank title.
TEST_F(Prefs, ADeviceNotInTheTitleIsToldInWordsAndOnlyWhenThereIsOne)
{
    QString none = file("none.ini", R"({"DeviceList": [], "activeDevice": ""})");
    QString one = file("one.ini", R"({"DeviceList": [{"name": "Fiber", "width": 150, "height": 150}]})");
    QString two = file("two.ini", R"({"DeviceList": [
      {"name": "Galvo", "width": 70, "height": 70}, {"name": "Fiber", "width": 150, "height": 150}]})");
    struct Case {
        std::optional<QString> title;
        QString file;
        const char* line;   // nullptr: nothing said about the title
    } cases[] = {
        {std::nullopt, dir.filePath("missing.ini"), nullptr},
        {"job - LightBurn", dir.filePath("missing.ini"), nullptr},
        {std::nullopt, none, nullptr},
        {"job - LightBurn", none, nullptr},
        {"job - Galvo - LightBurn", one, "LightBurn's device 'Fiber' is not the one in its title 'job - Galvo - LightBurn'"},
        {"job - LightBurn", two, "None of LightBurn's devices ('Galvo', 'Fiber') is the one in its title 'job - LightBurn'"},
        {std::nullopt, two,
         "LightBurn's window title could not be read, so which of its devices ('Galvo', 'Fiber') is in use is not known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.value_or("(no title)").toStdString() + " / " + QFileInfo(c.file).fileName().toStdString());
        // Each case starts with an empty log, or the checks for absent text would trip over lines
        // of the case before. It is closed before it is removed, because Windows may refuse to
        // delete an open file.
        slog::close_log();
        QFile::remove(dir.filePath("station.log"));
        slog::setup_log(dir.filePath("station.log"));
        EXPECT_FALSE(prefs::active_device_size(c.title, {c.file}).has_value());
        const QString text = log();
        EXPECT_FALSE(text.contains("not matched")) << qPrintable(text);
        // With no devices to choose from, the log must not mention the title at all, whether or
        // not one was given.
        if (c.line)
            EXPECT_TRUE(text.contains(c.line)) << qPrintable(text);
        else
            EXPECT_FALSE(text.contains("title")) << qPrintable(text);
    }
}

TEST_F(Prefs, PlacesOfTheFile)
{
    QStringList places = prefs::prefs_paths();
#if defined(Q_OS_MACOS)
    EXPECT_EQ(places, (QStringList{QDir::homePath() + "/Library/Preferences/LightBurn/prefs.ini",
                                   QDir::homePath() + "/Library/Application Support/LightBurn/prefs.ini"}));
#elif !defined(Q_OS_WIN)
    EXPECT_EQ(places, QStringList{QDir::homePath() + "/.config/LightBurn/prefs.ini"});
#else
    // The size is asserted first because places[0] is read next. The check is on the end of the
    // path, since its start depends on the user's account.
    ASSERT_EQ(places.size(), 1);
    EXPECT_TRUE(places[0].endsWith("LightBurn\\prefs.ini"));
#endif
}
