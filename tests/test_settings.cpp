// The typed view of the settings: what each reader gets from the defaults,
// from values of the wrong type and from nulls; section saves that reach
// memory and the file; and copies that keep what they were given.

#include "common/errors.h"
#include "config/config.h"
#include "config/settings.h"
#include "support/qt_print.h"
#include "support/testing.h"

#include <QDate>
#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

QString text(const std::optional<double>& v)
{
    return v ? QString::number(*v) : QStringLiteral("none");
}

QString text(const std::optional<QString>& v)
{
    return v ? *v : QStringLiteral("none");
}

QString year_label()
{
    return QStringLiteral("QV") + QString::number(QDate::currentDate().year() % 100).rightJustified(2, '0') +
           QStringLiteral("######");
}

struct Reader {
    const char* name;
    std::function<QString(const Settings&)> read;
};

// Every typed reader, as text.
const Reader kReaders[] = {
    {"brand_name", [](const Settings& s) { return s.brand_name(); }},
    {"serial_prefix", [](const Settings& s) { return s.serial_prefix(); }},
    {"first_admin_password", [](const Settings& s) { return text(s.first_admin_password()); }},
    {"simulate", [](const Settings& s) { return QString::number(s.simulate()); }},
    {"fullscreen", [](const Settings& s) { return QString::number(s.fullscreen()); }},
    {"splash_on", [](const Settings& s) { return QString::number(s.splash_on()); }},
    {"ui_scale", [](const Settings& s) { return text(s.ui_scale()); }},
    {"hide_window", [](const Settings& s) { return QString::number(s.hide_window()); }},
    {"exe_path", [](const Settings& s) { return s.lightburn_exe_path(); }},
    {"uncheck_mark_selected", [](const Settings& s) { return QString::number(s.uncheck_mark_selected()); }},
    {"lightburn_template", [](const Settings& s) { return s.lightburn_template(); }},
    {"code_type", [](const Settings& s) { return s.code_type(); }},
    {"error_correction", [](const Settings& s) { return s.error_correction(); }},
    {"code_size", [](const Settings& s) { return QString::number(s.code_size()); }},
    {"scan_test", [](const Settings& s) { return QString::number(s.scan_test()); }},
    {"verify_timeout", [](const Settings& s) { return text(s.verify_timeout()); }},
    {"auto_next_seconds", [](const Settings& s) { return QString::number(s.auto_next_seconds()); }},
    {"bed_center",
     [](const Settings& s) {
         const auto [x, y] = s.bed_center();
         return QString::number(x) + "," + QString::number(y);
     }},
    {"serial_pattern", [](const Settings& s) { return format_label(s.serial_pattern()); }},
    {"serial_vary", [](const Settings& s) { return QString::fromStdString(s.serial_vary().dump()); }},
    {"redlight",
     [](const Settings& s) {
         const RedLightKeys k = s.redlight();
         return QStringList{k.start, k.next_mode, k.stop, k.bounds, k.hull, k.contour, QString::number(k.size_step),
                            QString::number(k.custom_step)}
             .join('|');
     }},
};

QString read(const Settings& s, const char* reader)
{
    for (const Reader& r : kReaders)
        if (std::string_view(r.name) == reader) return r.read(s);
    ADD_FAILURE() << "no reader " << reader;
    return {};
}

} // namespace

TEST(Settings, TheDefaultsReadAsTheSettingsFileListsThem)
{
    const Settings s;
    const std::pair<const char*, QString> expected[] = {
        {"brand_name", "QUORVEL LASER"},
        {"serial_prefix", "QVR"},
        {"first_admin_password", "mabrick"},
        {"simulate", "0"},
        {"fullscreen", "1"},
        {"splash_on", "1"},
        {"ui_scale", "none"},
        {"hide_window", "1"},
        {"uncheck_mark_selected", "1"},
        {"lightburn_template", ""},
        {"code_type", "qr"},
        {"error_correction", "M"},
        {"code_size", "5"},
        {"scan_test", "1"},
        {"verify_timeout", "20"},
        {"auto_next_seconds", "3"},
        {"bed_center", "55,55"},
        {"serial_pattern", year_label()},
        {"serial_vary", "\"random\""},
        {"redlight", "alt+r|f1|escape|Bounds|Hull|Contour|1|2.5"},
    };
    for (const auto& [reader, value] : expected) EXPECT_EQ(read(s, reader), value) << reader;
    EXPECT_EQ(s.lightburn_exe_path(), QString::fromStdString(config::defaults()["lightburn"]["exe_path"]));
    // A tree without any of its keys reads the same, but for the serial
    // format, whose missing boxes are all varying digits.
    const Settings bare{json::object()};
    for (const auto& [reader, value] : expected)
        EXPECT_EQ(read(bare, reader), std::string_view(reader) == "serial_pattern" ? "##########" : value) << reader;
}

TEST(Settings, WrongTypesAndNullsReadAsTheFileUsersHaveAlwaysReadThem)
{
    struct Case {
        const char* key;
        json value;
        const char* reader;
        QString expected;
    };
    const Case cases[] = {
        // Texts: another type means the default; for the code, empty too.
        {"qr.type", 5, "code_type", "qr"},
        {"qr.type", "", "code_type", "qr"},
        {"qr.type", nullptr, "code_type", "qr"},
        {"qr.error_correction", json::array(), "error_correction", "M"},
        {"qr.error_correction", "", "error_correction", "M"},
        {"brand_name", nullptr, "brand_name", "QUORVEL LASER"},
        {"serial_prefix", nullptr, "serial_prefix", "QVR"},
        {"serial_prefix", 123, "serial_prefix", "123"},   // the register refuses it, and says so
        {"first_admin_password", "", "first_admin_password", "none"},
        {"first_admin_password", nullptr, "first_admin_password", "none"},
        {"lightburn.exe_path", 5, "exe_path", ""},
        {"lightburn.exe_path", nullptr, "exe_path", ""},
        {"lightburn_template", false, "lightburn_template", ""},
        // Sizes: numbers, or text that reads as one with a full stop.
        {"qr.size_mm", "7.5", "code_size", "7.5"},
        {"qr.size_mm", "7,5", "code_size", "5"},
        {"qr.size_mm", nullptr, "code_size", "5"},
        {"qr.size_mm", true, "code_size", "5"},
        {"qr.size_mm", "inf", "code_size", "5"},
        // The scan's time-out: null, 0, negative or unreadable is none.
        {"verify.timeout_seconds", nullptr, "verify_timeout", "none"},
        {"verify.timeout_seconds", 0, "verify_timeout", "none"},
        {"verify.timeout_seconds", -3, "verify_timeout", "none"},
        {"verify.timeout_seconds", "abc", "verify_timeout", "none"},
        {"verify.timeout_seconds", " 12.5 ", "verify_timeout", "12.5"},
        // Whole seconds before home: null and unreadable are 0.
        {"verify.auto_next_seconds", nullptr, "auto_next_seconds", "0"},
        {"verify.auto_next_seconds", "x", "auto_next_seconds", "0"},
        {"verify.auto_next_seconds", "4", "auto_next_seconds", "4"},
        {"verify.auto_next_seconds", 2.9, "auto_next_seconds", "2"},
        {"verify.auto_next_seconds", -5, "auto_next_seconds", "0"},
        // The layout factor: only a number above 0, and never above 10.
        {"ui_scale", "1.5", "ui_scale", "none"},
        {"ui_scale", 0, "ui_scale", "none"},
        {"ui_scale", -2, "ui_scale", "none"},
        {"ui_scale", nullptr, "ui_scale", "none"},
        {"ui_scale", true, "ui_scale", "none"},
        {"ui_scale", 2.5, "ui_scale", "2.5"},
        {"ui_scale", 10, "ui_scale", "10"},
        {"ui_scale", 1e300, "ui_scale", "10"},
        // Switches follow JSON truth; a null switch is off.
        {"simulate", "no", "simulate", "1"},
        {"simulate", 0, "simulate", "0"},
        {"simulate", nullptr, "simulate", "0"},
        {"lightburn.hide_window", nullptr, "hide_window", "0"},
        {"verify.scan_test", json::array(), "scan_test", "0"},
        {"splash_seconds", 0, "splash_on", "0"},
        {"splash_seconds", 2.5, "splash_on", "1"},
        {"splash_seconds", nullptr, "splash_on", "0"},
        {"splash_seconds", "0", "splash_on", "1"},
        // The bed centre: both typed and readable, else the field's middle.
        {"workspace.center_x", "abc", "bed_center", "55,55"},
        {"workspace.width_mm", "x", "bed_center", "55,55"},
        {"workspace.width_mm", 300, "bed_center", "150,55"},
        // The red light: an empty stop key is the start key; a key missing
        // from an object takes its default.
        {"redlight.stop", "", "redlight", "alt+r|f1|alt+r|Bounds|Hull|Contour|1|2.5"},
        {"redlight.mode_buttons", {{"hull", "Outline"}}, "redlight", "alt+r|f1|escape|Bounds|Outline|Contour|1|2.5"},
        {"redlight.custom_step", "3", "redlight", "alt+r|f1|escape|Bounds|Hull|Contour|1|3"},
        {"redlight.size_step", nullptr, "redlight", "alt+r|f1|escape|Bounds|Hull|Contour|1|2.5"},
        // Steps out of their range count as the defaults.
        {"redlight.size_step", 0.5, "redlight", "alt+r|f1|escape|Bounds|Hull|Contour|0.5|2.5"},
        {"redlight.size_step", 150, "redlight", "alt+r|f1|escape|Bounds|Hull|Contour|1|2.5"},
        {"redlight.size_step", -2, "redlight", "alt+r|f1|escape|Bounds|Hull|Contour|1|2.5"},
        {"redlight.size_step", "abc", "redlight", "alt+r|f1|escape|Bounds|Hull|Contour|1|2.5"},
        {"redlight.custom_step", 0, "redlight", "alt+r|f1|escape|Bounds|Hull|Contour|1|2.5"},
        {"redlight.custom_step", -4, "redlight", "alt+r|f1|escape|Bounds|Hull|Contour|1|2.5"},
        // The serial format only counts for text codes; its parts as given.
        {"serial_format.vary", 2, "serial_vary", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        Settings s;
        s.put(c.key, c.value);
        EXPECT_EQ(read(s, c.reader), c.expected);
    }
    // A text code takes the text height as its size.
    Settings text_code;
    text_code.put("qr.type", "text");
    text_code.put("qr.text_height_mm", 4);
    EXPECT_TRUE(text_code.is_text());
    EXPECT_EQ(text_code.code_size(), 4);
}

TEST(Settings, SaveReachesMemoryAndTheFileAndKeepsEverythingElse)
{
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath("config.json");
    write_file(file, R"({"simulate": true, "settings_version": 2, "hand": {"typed": 1}})");
    Settings s = Settings::load(file);
    EXPECT_TRUE(s.simulate());
    EXPECT_EQ(s.file(), file);

    s.save("qr", {{"size_mm", 7.5}});
    EXPECT_EQ(s.size_mm(), 7.5);
    EXPECT_EQ(s.error_correction(), "M");   // the rest of the section is kept
    EXPECT_EQ(read_json_file(file),
              json::parse(R"({"simulate": true, "settings_version": 2, "hand": {"typed": 1}, "qr": {"size_mm": 7.5}})"));

    // put changes memory only.
    s.put("qr.type", "text");
    EXPECT_TRUE(s.is_text());
    EXPECT_FALSE(read_json_file(file)["qr"].contains("type"));

    // A file that holds the section as something else refuses the save;
    // memory keeps the new value for this run.
    write_file(file, R"({"verify": 5})");
    EXPECT_THROW(s.save("verify", {{"timeout_seconds", 8}}), ValueError);
    EXPECT_EQ(text(s.verify_timeout()), "8");
    EXPECT_EQ(read_file(file), QByteArray(R"({"verify": 5})"));

    // Settings tied to no file keep saves in memory.
    Settings loose;
    loose.save("verify", {{"timeout_seconds", 9}});
    EXPECT_EQ(text(loose.verify_timeout()), "9");
}

TEST(Settings, ACopyKeepsWhatItWasGiven)
{
    Settings screens;
    const Settings job = screens;   // as a worker's job context takes it
    screens.put("qr.size_mm", 9);
    screens.save("workspace", {{"width_mm", 300}});
    EXPECT_EQ(job.size_mm(), 5);
    EXPECT_EQ(job.bed_center(), std::make_pair(55.0, 55.0));
    EXPECT_EQ(screens.size_mm(), 9);
    EXPECT_EQ(screens.bed_center(), std::make_pair(150.0, 55.0));
}
