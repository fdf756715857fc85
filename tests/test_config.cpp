// The settings file: defaults, merging, migrations, section saves, reading
// helpers and the folders.

#include "common/errors.h"
#include "config/config.h"
#include "support/testing.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// The file a first start writes, byte for byte.
const char* const kFreshFile = R"({
  "brand_name": "QUORVEL LASER",
  "serial_prefix": "QVR",
  "workspace": {
    "width_mm": 110,
    "height_mm": 110,
    "center_x": null,
    "center_y": null
  },
  "qr": {
    "size_mm": 5,
    "type": "qr",
    "error_correction": "M",
    "text_height_mm": 5,
    "min_module_mm": 0.15
  },
  "serial_format": {
    "length": 10,
    "boxes": [
      "Q",
      "V",
      "{Y}",
      "{Y}",
      "",
      "",
      "",
      "",
      "",
      ""
    ],
    "vary": "random",
    "start": 1
  },
  "lightburn_template": "",
  "laser": {
    "power_percent": 30,
    "speed_mm_s": 1000,
    "interval_mm": 0.05,
    "passes": 1,
    "cross_hatch": true,
    "frequency_khz": 0
  },
  "lightburn": {
    "exe_path": "EXE_PATH",
    "hide_window": true,
    "uncheck_mark_selected": true
  },
  "verify": {
    "scan_test": true,
    "timeout_seconds": 20,
    "auto_next_seconds": 3
  },
  "simulate": false,
  "settings_version": 2,
  "fullscreen": true,
  "splash_seconds": 10,
  "ui_scale": "auto",
  "redlight": {
    "start": "alt+r",
    "next_mode": "f1",
    "stop": "escape",
    "mode_buttons": {
      "bounds": "Bounds",
      "hull": "Hull",
      "contour": "Contour"
    },
    "size_step": 1
  },
  "first_admin_password": "mabrick",
  "register": {
    "url": ""
  }
})";

// Fills in the one value that depends on the platform. The four backslashes in the source are two
// in the JSON text, which stand for one in the path itself.
QByteArray fresh_file()
{
#if defined(Q_OS_MACOS)
    const char* exe = "/Applications/LightBurn.app";
#else
    const char* exe = "C:\\\\Program Files\\\\LightBurn\\\\LightBurn.exe";
#endif
    return QByteArray(kFreshFile).replace("EXE_PATH", exe);
}

// A settings file in a folder of its own.
class ConfigFile : public ::testing::Test {
protected:
    // `dir` must stay declared before `path`: members are initialised in this order, and `path` is
    // built from the folder's name. Each test gets a new fixture and so an empty folder.
    QTemporaryDir dir;
    QString path = QDir(dir.path()).filePath("config.json");

    void put(const QByteArray& text) { write_file(path, text); }
    // Parses the file directly and not through config::load, so it shows what is stored, without
    // the defaults merged in.
    json on_disk() { return json::parse(read_file(path).toStdString()); }
};

// Two digits of the current year, as an old format typed them.
std::string year_digit(int i)
{
    // For 2026 the last two digits are "26", so index 0 gives "2" and index 1 gives "6".
    return QString::number(QDate::currentDate().year()).right(2).mid(i, 1).toStdString();
}

} // namespace

TEST_F(ConfigFile, NoFileWritesEveryDefaultInOrderAndReadsBackTheSame)
{
    json first = config::load(path);
    EXPECT_EQ(read_file(path), fresh_file());
    EXPECT_EQ(first, config::defaults());
    EXPECT_EQ(first.dump(), config::defaults().dump());  // same order too

    // This load finds a file where the first found none. Both ways must end in the same tree, and
    // reading a complete file must not change it.
    json second = config::load(path);
    EXPECT_EQ(second.dump(), first.dump());
    EXPECT_EQ(read_file(path), fresh_file());
    // Written whole in one step: no temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"config.json"});
}

TEST_F(ConfigFile, APartialFileIsMergedAndOnlyWhatChangesIsWritten)
{
    put(R"({"simulate": true})");
    json cfg = config::load(path);
    json want = config::defaults();
    want["simulate"] = true;
    EXPECT_EQ(cfg, want);
    // It counted as version 1: only the version is added.
    EXPECT_EQ(read_file(path), "{\n  \"simulate\": true,\n  \"settings_version\": 2\n}");

    // The tree in memory has every "qr" default, but only the field passed in reaches the file.
    // Defaults that were never saved stay out of it, so a later change to them still takes effect.
    config::save_qr({{"size_mm", 7}}, path);
    EXPECT_EQ(read_file(path),
              "{\n  \"simulate\": true,\n  \"settings_version\": 2,\n  \"qr\": {\n    \"size_mm\": 7\n  }\n}");
}

TEST_F(ConfigFile, OldFilesWithCodeSize8MoveTo5)
{
    // `size` is a json value and not a number because a size typed as text has to come back as
    // that text.
    struct Case { const char* file; json size; const char* written; };
    const Case cases[] = {
        {R"({"qr": {"size_mm": 8}})", 5, R"({"qr":{"size_mm":5},"settings_version":2})"},
        {R"({"qr": {"size_mm": 8.0}})", 5, R"({"qr":{"size_mm":5},"settings_version":2})"},
        {R"({"qr": {"size_mm": 6}})", 6, R"({"qr":{"size_mm":6},"settings_version":2})"},
        {R"({"qr": {"size_mm": "8"}})", "8", R"({"qr":{"size_mm":"8"},"settings_version":2})"},
        {R"({"settings_version": 2, "qr": {"size_mm": 8}})", 8, R"({"settings_version":2,"qr":{"size_mm":8}})"},
        // The version reads as a whole number: a fraction is cut, digits as text count.
        {R"({"settings_version": 1.9, "qr": {"size_mm": 8}})", 5, R"({"settings_version":2,"qr":{"size_mm":5}})"},
        {R"({"settings_version": " 2 ", "qr": {"size_mm": 8}})", 8, R"({"settings_version":" 2 ","qr":{"size_mm":8}})"},
        {R"({"settings_version": 3, "qr": {"size_mm": 8}})", 8, R"({"settings_version":3,"qr":{"size_mm":8}})"},
    };
    // Only a version below 2 is migrated, and only a numeric 8 is changed. 1.9 is cut to 1, so the
    // size moves to 5 and the version is written as 2; " 2 " reads as 2, so nothing is rewritten
    // and even its spaces stay. The text "8" is kept, yet the version is still raised.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        put(c.file);
        json cfg = config::load(path);
        EXPECT_EQ(cfg["qr"]["size_mm"], c.size);
        // The type is in none of these files, so it has to come from the defaults although the
        // file has a "qr" section of its own.
        EXPECT_EQ(cfg["qr"]["type"], "qr");
        // The compact dump also fixes the order: a missing version goes to the end, one already
        // there is updated in place.
        EXPECT_EQ(on_disk().dump(), c.written);
    }
}

TEST_F(ConfigFile, ObjectsMergeMemberByMemberAndListsReplaceWhole)
{
    // The file is at version 2 already, so whatever the load changes here comes from merging and
    // not from the size migration.
    put(R"({"settings_version": 2,
            "serial_format": {"boxes": ["A", "B", "C", "D"]},
            "redlight": {"mode_buttons": {"hull": "Outline"}},
            "ui_scale": "1.5",
            "laser": 7,
            "hand_typed": {"x": 1}})");
    const QByteArray before = read_file(path);
    json cfg = config::load(path);

    // The four typed boxes replace all ten default ones; merging by position would leave six
    // defaults behind them. The length stays at its default of 10, so a merged format can have
    // fewer boxes than its length says.
    EXPECT_EQ(cfg["serial_format"]["boxes"], json::array({"A", "B", "C", "D"}));
    EXPECT_EQ(cfg["serial_format"]["length"], 10);
    EXPECT_EQ(cfg["serial_format"]["vary"], "random");
    // Merging goes down through nested objects: one renamed button leaves the other two and the
    // rest of "redlight" at their defaults.
    EXPECT_EQ(cfg["redlight"]["mode_buttons"],
              json({{"bounds", "Bounds"}, {"hull", "Outline"}, {"contour", "Contour"}}));
    EXPECT_EQ(cfg["redlight"]["start"], "alt+r");
    // A number written as text stays text: readers take it as "auto".
    EXPECT_EQ(cfg["ui_scale"], "1.5");
    // A plain value where the defaults have an object wins over the whole section, so code that
    // reads "laser" can't count on finding an object.
    EXPECT_EQ(cfg["laser"], 7);
    EXPECT_EQ(cfg["hand_typed"], json({{"x", 1}}));
    // The tree keeps the defaults' order with unknown keys after them.
    EXPECT_EQ(cfg.begin().key(), "brand_name");
    EXPECT_EQ((--cfg.end()).key(), "hand_typed");
    // Nothing needed writing.
    EXPECT_EQ(read_file(path), before);
}

TEST_F(ConfigFile, TypedYearDigitsBecomeYearBoxesInTreeAndFile)
{
    // The digits are worked out from today's date; fixed ones would tie the test to a single year.
    const std::string y0 = year_digit(0), y1 = year_digit(1);
    // This file has version 2 and is still changed, so the year rule doesn't depend on the version
    // number.
    put(QByteArray::fromStdString(json({{"settings_version", 2},
                                        {"serial_format", {{"length", 10},
                                                           {"boxes", {"Q", "V", y0, y1, "", "", "", "", "", ""}},
                                                           {"start", 5}}},
                                        {"mine", true}})
                                      .dump()));
    json cfg = config::load(path);
    const json migrated = json::array({"Q", "V", "{Y}", "{Y}", "", "", "", "", "", ""});
    EXPECT_EQ(cfg["serial_format"]["boxes"], migrated);
    EXPECT_EQ(cfg["serial_format"]["start"], 5);
    // Only the boxes are rewritten. The user's own key survives, and no defaults slip into the
    // file along with the change.
    json disk = on_disk();
    EXPECT_EQ(disk["serial_format"]["boxes"], migrated);
    EXPECT_EQ(disk["serial_format"]["length"], 10);
    EXPECT_EQ(disk["mine"], true);
    EXPECT_FALSE(disk.contains("brand_name"));

    // Formats the rule can't read are left alone, and the load goes on.
    for (const char* sf : {R"({"boxes": "QV", "length": 10})", R"({"boxes": ["Q", "V"], "length": "x"})",
                           R"({"boxes": ["Q", "V"], "length": null})"}) {
        SCOPED_TRACE(sf);
        QByteArray text = QByteArray(R"({"settings_version": 2, "serial_format": )") + sf + "}";
        put(text);
        json c = config::load(path);
        EXPECT_EQ(c["serial_format"]["boxes"], json::parse(sf)["boxes"]);
        EXPECT_EQ(read_file(path), text);
    }
}

TEST_F(ConfigFile, FilesThatCantBeReadStopTheLoadAndStayAsTheyAre)
{
    struct Case { const char* text; const char* kind; };
    const Case cases[] = {
        {R"({"simulate": tru)", "JSONDecodeError"},
        {"", "JSONDecodeError"},
        // Beyond a double: the parser's own range error, not a crash.
        {R"({"qr": {"size_mm": 2222E22222222}})", "JSONDecodeError"},
        {R"([1, 2])", "ValueError"},
        {R"("text")", "ValueError"},
        {R"({"settings_version": null, "qr": {"size_mm": 8}})", "ValueError"},
        {R"({"settings_version": "two", "qr": {"size_mm": 8}})", "ValueError"},
    };
    // An empty file is an error, unlike a missing one, which is filled with the defaults. In the
    // same way a null version is refused, while an absent one counts as version 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        put(c.text);
        try {
            config::load(path);
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& e) {
            // The rows fail with different error types, so the catch takes the common base and the
            // kind is compared by name.
            EXPECT_EQ(error_kind(e), c.kind) << e.what();
            EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
        }
        // ADD_FAILURE doesn't leave the test, so these checks run after every row: the text must
        // be unchanged and no temporary file may lie beside it.
        EXPECT_EQ(read_file(path), c.text);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"config.json"});
    }
}

TEST_F(ConfigFile, AFileThatIsNotJsonIsNamedWithTheLineAndColumnAndNeverQuoted)
{
    // The file may hold a password (the register's address, the first admin
    // password): the message names the file and the place, and quotes none
    // of the text around it. Columns count characters, not bytes; a place
    // past the end of a line is the column after its last character.
    struct Case { QByteArray text; const char* place; };
    // In the first row the second line has 35 characters and its string is never closed, so the
    // place is column 36. The row with two letters of two bytes each has 49 characters, which
    // gives column 50 where counting bytes would give 52. A byte order mark at the start isn't
    // counted, and a number out of range is placed at its last character.
    const Case cases[] = {
        {"{\n  \"first_admin_password\": \"Se/cret9\n}", " (line 2, column 36)"},
        {"{\n  \"register\": {\"url\": \"postgresql://station:Se/cret9@db/x\"},\n  \"simulate\": tru\n}",
         " (line 3, column 18)"},
        {"{\"first_admin_password\": Se/cret9}", " (line 1, column 26)"},
        {"{\"n\u00f8te\": \"\u00c6r\", \"first_admin_password\": \"Se/cret9\"", " (line 1, column 50)"},
        {"\xEF\xBB\xBF{\"first_admin_password\": \"Se/cret9\",}", " (line 1, column 37)"},
        {"{\"first_admin_password\": \"Se/cret9\", \"x\": 1e999}", " (line 1, column 47)"},
        {"", " (line 1, column 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        put(c.text);
        try {
            config::load(path);
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& e) {
            EXPECT_EQ(error_kind(e), "JSONDecodeError");
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      "The settings file " + QDir::toNativeSeparators(path) + " is not valid JSON" + c.place);
            // Looking for just the end of the sample password also catches a message that quotes
            // only part of it.
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains("cret9"));
        }
        EXPECT_EQ(read_file(path), c.text);
    }

    // A save into a file that has become unreadable says the same.
    put("{\"first_admin_password\": \"Se/cret9\"");
    // A save has to read the file first to keep the other settings, so it meets the same parse
    // error as a load.
    try {
        config::save("qr", {{"size_mm", 4}}, path);
        ADD_FAILURE() << "saved";
    } catch (const std::exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  "The settings file " + QDir::toNativeSeparators(path) + " is not valid JSON (line 1, column 36)");
    }
}

TEST_F(ConfigFile, AVersionThatIsNotANumberNamesTheFile)
{
    // This text is valid JSON, so the failure is a ValueError with no line or column. The message
    // does quote the value, because it is the version alone and not text from around it.
    put(R"({"settings_version": "two"})");
    try {
        config::load(path);
        ADD_FAILURE() << "loaded";
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), "The settings_version is not a whole number: 'two' (in the settings file " +
                                   QDir::toNativeSeparators(path) + ")");
    }
}

TEST_F(ConfigFile, ADeeplyNestedFileIsRefusedBeforeItIsWalked)
{
    // 100,000 arrays deep crashed the merge; the file is refused with a
    // reason instead (the start then stops with "Could not start"), and left
    // as it was. A file just within the limit still loads.
    struct Case { QByteArray text; bool loads; } cases[] = {
        {"{\"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}", false},
        {"{\"x\": " + QByteArray(64, '[') + QByteArray(64, ']') + "}", false},
        {"{\"x\": " + QByteArray(63, '[') + QByteArray(63, ']') + "}", true},
        {"{\"brackets in text\": \"" + QByteArray(500, '[') + "\"}", true},
    };
    // The outer object counts as a level: 64 arrays inside it make 65 and are refused, 63 make
    // exactly 64 and load. The 500 brackets in the last row are inside a string and add no depth.
    for (const Case& c : cases) {
        // The label is cut to 40 characters because the first text is over 200,000 long.
        SCOPED_TRACE(c.text.left(40).toStdString());
        put(c.text);
        // A file that loads is skipped before the comparison at the end: it has no version, so the
        // load adds one and its text does change.
        if (c.loads) {
            EXPECT_NO_THROW(config::load(path));
            continue;
        }
        try {
            config::load(path);
            ADD_FAILURE() << "loaded";
        } catch (const ValueError& e) {
            EXPECT_EQ(e.message(), "config.json is nested too deeply (more than 64 levels)");
        }
        EXPECT_EQ(read_file(path), c.text);
    }
}

TEST_F(ConfigFile, SavesChangeOnlyTheirFieldsAndRefuseWhatTheyCantWrite)
{
    // The start has one of each case: a section with a field to overwrite, a letter stored as raw
    // UTF-8, and a "verify" that is not an object.
    put("{\n  \"qr\": {\"type\": \"text\"},\n  \"note\": \"\xC3\x98rsted\",\n  \"verify\": 3\n}");
    config::save("qr", {{"size_mm", 4.5}, {"type", "micro"}}, path);
    config::save("workspace", {{"center_x", 12.5}}, path);
    config::_save_top(path, {{"brand_name", "B\xC3\xA6r"}});
    EXPECT_EQ(read_file(path),
              "{\n  \"qr\": {\n    \"type\": \"micro\",\n    \"size_mm\": 4.5\n  },\n"
              "  \"note\": \"\\u00d8rsted\",\n  \"verify\": 3,\n"
              "  \"workspace\": {\n    \"center_x\": 12.5\n  },\n"
              "  \"brand_name\": \"B\\u00e6r\"\n}");

    const QByteArray before = read_file(path);
    // A field can't be put into the number 3. The save refuses and leaves the file as it was,
    // rather than replacing the user's value with a new object.
    EXPECT_THROW(config::save("verify", {{"timeout_seconds", 5}}, path), ValueError);
    EXPECT_EQ(read_file(path), before);

    put("{broken");
    // Saving over text that can't be parsed would lose everything else in it, so both kinds of
    // save throw and leave it in place.
    EXPECT_THROW(config::save_qr({{"size_mm", 5}}, path), std::exception);
    EXPECT_THROW(config::_save_top(path, {{"simulate", true}}), std::exception);
    EXPECT_EQ(read_file(path), "{broken");

    // A section save makes the file when it is missing; a top-level store doesn't.
    QString other = QDir(dir.path()).filePath("other.json");
    // The top-level store has to come first, while the file is still missing; the section save
    // after it creates the file.
    EXPECT_THROW(config::_save_top(other, {{"simulate", true}}), FileError);
    EXPECT_FALSE(QFile::exists(other));
    // The new file holds just the saved field, with no defaults and no version.
    config::save_qr({{"size_mm", 6}}, other);
    EXPECT_EQ(read_file(other), "{\n  \"qr\": {\n    \"size_mm\": 6\n  }\n}");
}

TEST(BedCenter, TypedCentreWhenBothReadAsNumbersElseTheMiddleOfTheField)
{
    struct Case { json workspace; double x, y; };
    const Case cases[] = {
        {json::object(), 55, 55},
        {{{"center_x", nullptr}, {"center_y", nullptr}}, 55, 55},
        {{{"width_mm", 200}, {"height_mm", 100}}, 100, 50},
        {{{"center_x", 10}, {"center_y", 20.5}}, 10, 20.5},
        {{{"center_x", " 10 "}, {"center_y", "-3.5"}}, 10, -3.5},
        // Typed on the setup screen, where a comma is the decimal point.
        {{{"center_x", "64,5"}, {"center_y", "40"}}, 64.5, 40},
        {{{"center_x", "1,000.5"}, {"center_y", "40"}}, 55, 55},
        {{{"center_x", 0}, {"center_y", 0}}, 0, 0},
        {{{"center_x", "abc"}, {"center_y", 20}}, 55, 55},
        {{{"center_x", 10}, {"center_y", ""}}, 55, 55},
        {{{"center_x", 10}}, 55, 55},
        {{{"width_mm", 300}, {"height_mm", 150}, {"center_x", 10}, {"center_y", nullptr}}, 150, 75},
        {{{"width_mm", "wide"}, {"height_mm", 150}}, 55, 75},
    };
    // The typed centre counts only as a pair: with 10 and an empty text, both fall back to the
    // middle, giving 55 and 55, not 10 and 55. Zero is a real coordinate and is kept. Width and
    // height fall back one by one, so "wide" with a height of 150 gives 110 / 2 = 55 and 150 / 2 =
    // 75.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workspace.dump());
        json cfg = config::defaults();
        // The whole section is replaced, not merged, so a row without a width or height tests
        // bed_center's own fallback of 110.
        cfg["workspace"] = c.workspace;
        auto [x, y] = config::bed_center(cfg);
        EXPECT_DOUBLE_EQ(x, c.x);
        EXPECT_DOUBLE_EQ(y, c.y);
    }
    // The same fallback has to hold when there is no "workspace" section at all.
    EXPECT_EQ(config::bed_center(json::object()), std::make_pair(55.0, 55.0));
}

TEST(Lookup, DottedPathsDefaultsAndTruth)
{
    // The timeout is 0 on purpose: a value that is present but false must not be mistaken for a
    // missing one.
    json cfg = {{"verify", {{"timeout_seconds", 0}}}, {"qr", 5}};
    // `find` returns a pointer, null when the path leads nowhere. The ASSERT ends the test here,
    // before the next line would read through a null pointer.
    ASSERT_NE(config::find(cfg, "verify.timeout_seconds"), nullptr);
    EXPECT_EQ(*config::find(cfg, "verify.timeout_seconds"), 0);
    EXPECT_EQ(config::find(cfg, "verify.auto_next_seconds"), nullptr);
    EXPECT_EQ(config::find(cfg, "qr.size_mm"), nullptr);  // qr is not an object here
    EXPECT_EQ(config::find(cfg, "nothing"), nullptr);

    EXPECT_EQ(config::get(cfg, "verify.timeout_seconds"), 0);
    // Unlike `find`, `get` goes on to the defaults when the settings lack the path: 3 comes from
    // there, while the 0 above is kept because it was set.
    EXPECT_EQ(config::get(cfg, "verify.auto_next_seconds"), 3);
    EXPECT_EQ(config::get(cfg, "redlight.mode_buttons.hull"), "Hull");
    // A path that is in neither the settings nor the defaults gives null and doesn't throw.
    EXPECT_EQ(config::get(cfg, "redlight.custom_step"), nullptr);
    EXPECT_EQ(config::get(cfg, "qr"), 5);

    // These are Python's rules: null, false, zero and anything empty are false. Text is judged by
    // its length and not by its meaning, so "false" and "0" are true, and a container is true even
    // if all it holds is 0 or null.
    struct Case { json v; bool truth; };
    const Case cases[] = {
        {nullptr, false}, {false, false}, {0, false}, {0.0, false}, {"", false},
        {json::array(), false}, {json::object(), false},
        {true, true}, {1, true}, {-1, true}, {0.5, true}, {"false", true}, {"0", true},
        {json::array({0}), true}, {json({{"a", nullptr}}), true},
    };
    for (const auto& c : cases) EXPECT_EQ(config::truthy(c.v), c.truth) << c.v.dump();
}

TEST(Folders, StationHomeIsTheAppFolder)
{
    QTemporaryDir dir;
    // The folder doesn't exist yet and has a space in its name; asking for app_dir must create it.
    QString home = QDir(dir.path()).filePath("station home");
    // The variable belongs to the whole process, so its value is kept and put back for the tests
    // that run later.
    QByteArray saved = qgetenv("STATION_HOME");
    qputenv("STATION_HOME", home.toUtf8());
    EXPECT_EQ(config::app_dir(), home);
    EXPECT_TRUE(QDir(home).exists());
    EXPECT_EQ(config::config_path(), QDir(home).filePath("config.json"));
    // With no path given, load uses config_path(). It has to run before the variable is put back,
    // or the defaults would be written to some other station folder.
    config::load();
    EXPECT_TRUE(QFile::exists(QDir(home).filePath("config.json")));
    qputenv("STATION_HOME", saved);

    // Resources are looked up by relative name in the resources folder.
    QString logo = config::resource("fonts/Saira.ttf");
    EXPECT_TRUE(logo.endsWith("/resources/fonts/Saira.ttf")) << logo.toStdString();
    // The path must be absolute so that it doesn't depend on the folder the program was started
    // from.
    EXPECT_TRUE(QDir::isAbsolutePath(logo));
}
