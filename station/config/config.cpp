#include "config/config.h"

#include "common/errors.h"
#include "common/log.h"
#include "common/numbers.h"
#include "common/values.h"
#include "serials/formats.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace config {

namespace {

const char* default_exe_path()
{
#if defined(Q_OS_MACOS)
    return "/Applications/LightBurn.app";
#else
    return "C:\\Program Files\\LightBurn\\LightBurn.exe";
#endif
}

json build_defaults()
{
    json d = json::object();
    d["brand_name"] = "QUORVEL LASER";
    d["serial_prefix"] = "QVR";
    d["workspace"] = {{"width_mm", 110}, {"height_mm", 110}, {"center_x", nullptr}, {"center_y", nullptr}};
    d["qr"] = {{"size_mm", 5}, {"type", "qr"}, {"error_correction", "M"}, {"text_height_mm", 5}};
    d["qr"]["min_module_mm"] = 0.15; // below it the confirm screen warns (check/module_size.h)
    d["serial_format"] = {
        {"length", 10},
        {"boxes", json::array({"Q", "V", "{Y}", "{Y}", "", "", "", "", "", ""})},
        {"vary", "random"},
        {"start", 1},
    };
    d["lightburn_template"] = "";
    d["laser"] = {
        {"power_percent", 30}, {"speed_mm_s", 1000}, {"interval_mm", 0.05},
        {"passes", 1},         {"cross_hatch", true}, {"frequency_khz", 0},
    };
    d["lightburn"] = {
        {"exe_path", default_exe_path()},
        {"hide_window", true},
        {"uncheck_mark_selected", true},
    };
    d["verify"] = {{"scan_test", true}, {"timeout_seconds", 20}, {"auto_next_seconds", 3}};
    d["simulate"] = false;
    d["settings_version"] = 2;
    d["fullscreen"] = true;
    d["splash_seconds"] = 10;
    d["ui_scale"] = "auto";
    d["redlight"] = {
        {"start", "alt+r"},
        {"next_mode", "f1"},
        {"stop", "escape"},
        {"mode_buttons", {{"bounds", "Bounds"}, {"hull", "Hull"}, {"contour", "Contour"}}},
        {"size_step", 1},
    };
    // Used once, when the register first creates the admin login.
    d["first_admin_password"] = "mabrick";
    // The parts register: empty = this station's own serials.db; a
    // postgresql:// address = one register shared by several stations.
    d["register"] = {{"url", ""}};
    return d;
}

const json& default_tree()
{
    static const json d = build_defaults();
    return d;
}

// The file's object merged into the tree: objects meet member by member,
// anything else (lists included) replaces the tree's value whole.
void merge(json& tree, const json& file)
{
    for (auto it = file.begin(); it != file.end(); ++it) {
        auto here = tree.find(it.key());
        if (here != tree.end() && here->is_object() && it.value().is_object())
            merge(*here, it.value());
        else
            tree[it.key()] = it.value();
    }
}

// Where the parser gave up: the offset it reports when it fails.
struct ErrorOffset : nlohmann::json_sax<json> {
    std::size_t at = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&, const json::exception&) override
    {
        at = position;
        return false;
    }
};

// " (line L, column C)" of the place in the file where it stops being JSON,
// or nothing when the file now reads (it changed meanwhile). The parser's
// own message is never used: it quotes the text around the place, and the
// file may hold a password.
QString error_place(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray data = f.readAll();
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);   // as read_json_file does
    ErrorOffset sax;
    if (json::sax_parse(data.constData(), data.constData() + data.size(), &sax) || sax.at == 0) return {};
    // The offset counts the characters read, the failing one included.
    const qsizetype end = std::min<qsizetype>(qsizetype(sax.at) - 1, data.size());
    const qsizetype line_start = end > 0 ? data.lastIndexOf('\n', end - 1) + 1 : 0;
    const qsizetype line = data.left(line_start).count('\n') + 1;
    qsizetype column = 1;   // in characters: UTF-8 continuation bytes don't count
    for (qsizetype i = line_start; i < end; ++i)
        if ((static_cast<unsigned char>(data[i]) & 0xC0) != 0x80) ++column;
    return QStringLiteral(" (line %1, column %2)").arg(line).arg(column);
}

json read_object(const QString& path)
{
    json j;
    try {
        j = read_json_file(path);
    } catch (const json::exception&) {
        throw StationError("JSONDecodeError", QStringLiteral("The settings file %1 is not valid JSON%2")
                                                  .arg(QDir::toNativeSeparators(path), error_place(path)));
    }
    if (!j.is_object())
        throw ValueError(QStringLiteral("The settings file %1 must hold one JSON object, not %2")
                             .arg(QDir::toNativeSeparators(path), QString::fromUtf8(j.type_name())));
    return j;
}

QString resolve(const QString& path) { return path.isEmpty() ? config_path() : path; }

// A value read as a real number: a number, or a text that reads as one.
// typed: the text was typed by a person, so a decimal comma counts too.
std::optional<double> as_real(const json& v, bool typed = false)
{
    double d = 0;
    if (v.is_number()) d = v.get<double>();
    else if (v.is_boolean()) d = v.get<bool>() ? 1 : 0;
    else if (v.is_string()) {
        const QString text = QString::fromStdString(v.get<std::string>());
        std::optional<double> read = typed ? num::parse_typed(text) : num::parse_double(text);
        if (!read) return std::nullopt;
        d = *read;
    } else
        return std::nullopt;
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

bool blank(const json* v)
{
    return !v || v->is_null() || (v->is_string() && QString::fromStdString(v->get<std::string>()).trimmed().isEmpty());
}

} // namespace

json defaults() { return default_tree(); }

json load(const QString& path_in)
{
    const QString path = resolve(path_in);
    json cfg = default_tree();
    long long version = 2;

    if (QFileInfo::exists(path)) {
        json file = read_object(path);
        auto v = file.find("settings_version");
        try {
            version = v == file.end() ? 1 : json_to_int(*v, "settings_version");
        } catch (const ValueError& e) {
            throw ValueError(QStringLiteral("%1 (in the settings file %2)").arg(e.message(), QDir::toNativeSeparators(path)));
        }
        merge(cfg, file);
    } else {
        write_json_file(path, cfg, true, Access::OwnerOnly);
    }

    if (version < 2) {
        const json* size = find(cfg, "qr.size_mm");
        if (size && size->is_number() && size->get<double>() == 8.0) {
            cfg["qr"]["size_mm"] = 5;
            save_qr({{"size_mm", 5}}, path);
        }
        cfg["settings_version"] = 2;
        _save_top(path, {{"settings_version", 2}});
    }

    const json* boxes = find(cfg, "serial_format.boxes");
    const json* length = find(cfg, "serial_format.length");
    std::optional<json> fresh;
    try {
        fresh = year_boxes_from_literal(boxes ? *boxes : json::array(), length ? *length : json(10));
    } catch (const ValueError&) {
        // A format that can't be read is left for its screen to report.
    } catch (const json::exception&) {
    }
    if (fresh) {
        cfg["serial_format"]["boxes"] = *fresh;
        save("serial_format", {{"boxes", *fresh}}, path);
    }
    return cfg;
}

void save(const std::string& section, const json& fields, const QString& path_in)
{
    const QString path = resolve(path_in);
    json file = QFileInfo::exists(path) ? read_object(path) : json::object();
    json& part = file[section];
    if (part.is_null()) part = json::object();
    if (!part.is_object())
        throw ValueError(QStringLiteral("Could not save %1 settings: the settings file holds %1 as %2, not an object")
                             .arg(QString::fromStdString(section), QString::fromUtf8(part.type_name())));
    for (auto it = fields.begin(); it != fields.end(); ++it) part[it.key()] = it.value();
    write_json_file(path, file, true, Access::OwnerOnly);
}

void save_qr(const json& fields, const QString& path) { save("qr", fields, path); }

void _save_top(const QString& path_in, const json& fields)
{
    const QString path = resolve(path_in);
    json file = read_object(path);
    for (auto it = fields.begin(); it != fields.end(); ++it) file[it.key()] = it.value();
    write_json_file(path, file, true, Access::OwnerOnly);
}

// The station as the .deb installs it: the program in <prefix>/bin, its
// resources in <prefix>/share/quorvel-station/resources. The install folder
// is not the user's to write in.
static QString installed_share()
{
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
    return {};
#else
    if (!QCoreApplication::instance()) return {};
    const QString share = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/quorvel-station"));
    return QFileInfo(share + QStringLiteral("/resources")).isDir() ? share : QString();
#endif
}

QString app_dir()
{
    QString dir = qEnvironmentVariable("STATION_HOME");
    // An installed station keeps its files per user: $XDG_DATA_HOME
    // (~/.local/share when unset)/quorvel-station.
    if (dir.isEmpty() && !installed_share().isEmpty()) {
        QString data = qEnvironmentVariable("XDG_DATA_HOME");
        if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::home().filePath(QStringLiteral(".local/share"));
        dir = QDir(data).filePath(QStringLiteral("quorvel-station"));
    }
#if !defined(STATION_PACKAGED) && defined(STATION_SOURCE_DIR)
    if (dir.isEmpty()) dir = QStringLiteral(STATION_SOURCE_DIR);
#endif
    if (dir.isEmpty()) {
#if defined(Q_OS_MACOS)
        dir = QDir::home().filePath(QStringLiteral("Documents/Tessaly Station"));
#else
        dir = QCoreApplication::applicationDirPath();
#endif
    }
    dir = QDir(dir).absolutePath();
    QDir().mkpath(dir);
    return dir;
}

QString config_path() { return QDir(app_dir()).filePath(QStringLiteral("config.json")); }

QString resource(const QString& name)
{
    if (const QString share = installed_share(); !share.isEmpty())
        return QDir::cleanPath(QDir(share + QStringLiteral("/resources")).filePath(name));
#if !defined(STATION_PACKAGED) && defined(STATION_SOURCE_DIR)
    QDir base(QStringLiteral(STATION_SOURCE_DIR "/resources"));
#elif defined(Q_OS_MACOS)
    QDir base(QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources"));
#else
    QDir base(QCoreApplication::applicationDirPath() + QStringLiteral("/resources"));
#endif
    return QDir::cleanPath(base.filePath(name));
}

bool forget_first_admin_password(json& cfg, bool admin_login_exists, const QString& path_in)
{
    if (!admin_login_exists) return false;
    const QString path = resolve(path_in);
    if (!QFileInfo::exists(path)) return false;
    json file = read_object(path);
    auto it = file.find("first_admin_password");
    // Only a password the file itself holds is blanked: a file without the
    // key gets none added, and an empty one is left as it is.
    if (it == file.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return false;
    *it = "";
    write_json_file(path, file, true, Access::OwnerOnly);
    cfg["first_admin_password"] = "";
    slog::info("The admin login exists in the register: first_admin_password removed from %s", QFileInfo(path).fileName());
    return true;
}

std::pair<double, double> bed_center(const json& cfg)
{
    const json* cx = find(cfg, "workspace.center_x");
    const json* cy = find(cfg, "workspace.center_y");
    if (!blank(cx) && !blank(cy)) {
        // The centre is typed on the setup screen, where "64,5" means 64.5.
        auto x = as_real(*cx, true), y = as_real(*cy, true);
        if (x && y) return {*x, *y};
    }
    auto side = [&](const char* key) {
        const json* v = find(cfg, key);
        std::optional<double> d = v ? as_real(*v) : std::nullopt;
        return d ? *d : find(default_tree(), key)->get<double>();
    };
    return {side("workspace.width_mm") / 2, side("workspace.height_mm") / 2};
}

const json* find(const json& cfg, std::string_view dotted)
{
    const json* at = &cfg;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = dotted.find('.', start);
        std::string key(dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (!at->is_object()) return nullptr;
        auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
        if (dot == std::string_view::npos) return at;
        start = dot + 1;
    }
}

json get(const json& cfg, std::string_view dotted)
{
    if (const json* v = find(cfg, dotted)) return *v;
    if (const json* d = find(default_tree(), dotted)) return *d;
    return nullptr;
}

bool truthy(const json& v)
{
    return ::truthy(v);
}

} // namespace config
