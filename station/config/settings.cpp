/*
 * Turns the JSON settings tree into typed answers, and carries changes back into memory and the
 * file. Getters read tree_ afresh on each call, through value() or straight from the tree, so a
 * put() or save() shows in the next read. The helpers real_of, text_of and word_of decide what
 * counts as readable, and the getter supplies the fallback. put() changes memory alone, while
 * save() also writes the file when file_ is set. Nothing here takes a lock, so a worker thread
 * should hold its own copy.
 */
#include "config/settings.h"

#include "config/config.h"

#include <QDir>
#include <algorithm>
#include <cmath>

namespace {

// A value read as a real number: a number, or a text that reads as one in
// the C locale ("12.5", never "12,5"). Infinities and NaN count as unreadable.
std::optional<double> real_of(const json& v)
{
    double d = 0;
    if (v.is_number()) {
        d = v.get<double>();
    } else if (v.is_string()) {
        bool ok = false;
        // Outer spaces are dropped first, so " 12.5 " reads as 12.5, while "12.5 mm" fails and
        // counts as unreadable.
        d = QString::fromStdString(v.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        // JSON true and false end here too: they are not numbers, so they never read as 1 or 0.
        return std::nullopt;
    }
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// The fallback replaces only a value that is not text; an empty string comes back empty. Use
// word_of where empty must not get through.
QString text_of(const json& v, const QString& fallback = {})
{
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : fallback;
}

// Text that must not be empty: the fallback stands in for empty text too.
QString word_of(const json& v, const QString& fallback)
{
    const QString t = text_of(v);
    return t.isEmpty() ? fallback : t;
}

} // namespace

Settings::Settings() : tree_(config::defaults()) {}

Settings::Settings(json tree, QString file) : tree_(std::move(tree)), file_(std::move(file))
{
    // The other methods look up tree_ by key, which needs an object at the top.
    if (!tree_.is_object()) tree_ = config::defaults();
}

Settings Settings::load(const QString& path)
{
    // The real path is stored even when the caller gave none, because an empty file_ would make
    // save() change memory only.
    return Settings(config::load(path), path.isEmpty() ? config::config_path() : path);
}

// Goes down one key per pass. For "qr.type" the first pass takes "qr" and moves start to 3; the
// second finds no further dot and stores the value under "type".
void Settings::put(std::string_view dotted, json value)
{
    json* at = &tree_;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = dotted.find('.', start);
        const std::string key(dotted.substr(start, dot == std::string_view::npos ? dotted.npos : dot - start));
        // A missing key was made as null by the [] of the pass before and becomes an object here.
        // A number or text in the way is replaced as well, and its old value is lost.
        if (!at->is_object()) *at = json::object();
        if (dot == std::string_view::npos) {
            (*at)[key] = std::move(value);
            return;
        }
        at = &(*at)[key];
        start = dot + 1;
    }
}

void Settings::save(const std::string& section, const json& fields)
{
    // Memory first: a file that refuses the save leaves the new values in
    // use for this run, and the error goes to the screen that saved.
    json& part = tree_[section];
    if (!part.is_object()) part = json::object();
    // Copied key by key, so entries of the section that fields doesn't name stay. The section is
    // one top-level key, not a dotted path.
    for (auto it = fields.begin(); it != fields.end(); ++it) part[it.key()] = it.value();
    if (!file_.isEmpty()) config::save(section, fields, file_);
}

json Settings::value(std::string_view dotted) const
{
    return config::get(tree_, dotted);
}

// ---------------------------------------------------------------- the station

QString Settings::brand_name() const
{
    return text_of(value("brand_name"), QStringLiteral("QUORVEL LASER"));
}

QString Settings::serial_prefix() const
{
    // A value that is not text is passed on in its JSON form (123 becomes "123"); only null takes
    // the default.
    const json v = value("serial_prefix");
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    // The register refuses anything but three letters or digits, and says so.
    return v.is_null() ? QStringLiteral("QVR") : QString::fromStdString(v.dump());
}

std::optional<QString> Settings::first_admin_password() const
{
    const QString pw = text_of(value("first_admin_password"));
    if (pw.isEmpty()) return std::nullopt;
    return pw;
}

bool Settings::simulate() const
{
    return config::truthy(value("simulate"));
}

bool Settings::fullscreen() const
{
    return config::truthy(value("fullscreen"));
}

bool Settings::splash_on() const
{
    // Read straight from the tree: [] on a const tree needs the key to exist, hence contains()
    // first. A missing key counts as 10, so the splash shows.
    const json v = tree_.contains("splash_seconds") ? tree_["splash_seconds"] : json(10);
    return v.is_number() ? v.get<double>() != 0 : config::truthy(v);
}

std::optional<double> Settings::ui_scale() const
{
    const json v = value("ui_scale");
    if (!v.is_number()) return std::nullopt;   // "auto", text, null
    const double f = v.get<double>();
    if (!(f > 0)) return std::nullopt;
    // Too large a factor is capped, not refused: 12 gives 10, and 1.5 stays 1.5.
    return std::min(f, MAX_UI_SCALE);
}

// ---------------------------------------------------------------- LightBurn

QString Settings::lightburn_exe_path() const
{
    return text_of(value("lightburn.exe_path"));
}

bool Settings::hide_window() const
{
    return config::truthy(value("lightburn.hide_window"));
}

bool Settings::uncheck_mark_selected() const
{
    return config::truthy(value("lightburn.uncheck_mark_selected"));
}

QString Settings::lightburn_template() const
{
    return text_of(value("lightburn_template"));
}

// ---------------------------------------------------------------- the code

QString Settings::code_type() const
{
    return word_of(value("qr.type"), QStringLiteral("qr"));
}

QString Settings::error_correction() const
{
    return word_of(value("qr.error_correction"), QStringLiteral("M"));
}

double Settings::size_mm() const
{
    return real_of(value("qr.size_mm")).value_or(5);
}

double Settings::text_height_mm() const
{
    return real_of(value("qr.text_height_mm")).value_or(5);
}

bool Settings::scan_test() const
{
    return config::truthy(value("verify.scan_test"));
}

// ---------------------------------------------------------------- the scan check

std::optional<double> Settings::verify_timeout() const
{
    const auto d = real_of(value("verify.timeout_seconds"));
    // Zero and negative numbers mean no limit, just like an unreadable value; the text "30" gives
    // 30 seconds.
    if (!d || !(*d > 0)) return std::nullopt;
    return d;
}

int Settings::auto_next_seconds() const
{
    const json v = value("verify.auto_next_seconds");
    if (v.is_null()) return 0;
    try {
        const long long n = json_to_int(v);
        // Clamped while still a long long, so a huge number can't overflow the int: -5 gives 0 and
        // 100000 gives 86400, one day.
        return int(std::clamp<long long>(n, 0, 24 * 3600));
    } catch (const std::exception&) {
        return 0;
    }
}

// ---------------------------------------------------------------- the bed

std::pair<double, double> Settings::bed_center() const
{
    return config::bed_center(tree_);
}

std::optional<double> Settings::field_width() const
{
    return real_of(value("workspace.width_mm"));
}

std::optional<double> Settings::field_height() const
{
    return real_of(value("workspace.height_mm"));
}

// ---------------------------------------------------------------- serials

Pattern Settings::serial_pattern() const
{
    const json* boxes = config::find(tree_, "serial_format.boxes");
    const json* length = config::find(tree_, "serial_format.length");
    return parse_format(boxes ? *boxes : json::array(), length ? *length : json(10));
}

json Settings::serial_vary() const
{
    const json* v = config::find(tree_, "serial_format.vary");
    return v ? *v : json("random");
}

json Settings::serial_start() const
{
    const json* v = config::find(tree_, "serial_format.start");
    return v ? *v : json(1);
}

// ---------------------------------------------------------------- the red light

RedLightKeys Settings::redlight() const
{
    RedLightKeys k;
    k.start = text_of(value("redlight.start"), QStringLiteral("alt+r"));
    k.next_mode = text_of(value("redlight.next_mode"), QStringLiteral("f1"));
    k.stop = text_of(value("redlight.stop"));
    // Taken before the next line fills in the start key, so a caller can still tell whether a stop
    // key was set at all.
    k.stop_setting = k.stop.trimmed();
    if (k.stop.trimmed().isEmpty()) k.stop = k.start;
    k.bounds = word_of(value("redlight.mode_buttons.bounds"), QStringLiteral("Bounds"));
    k.hull = word_of(value("redlight.mode_buttons.hull"), QStringLiteral("Hull"));
    k.contour = word_of(value("redlight.mode_buttons.contour"), QStringLiteral("Contour"));
    k.size_step = real_of(value("redlight.size_step")).value_or(1);
    // Out of range means back to 1, not to the nearest limit: 150 gives 1, not 100.
    if (!(k.size_step > 0 && k.size_step <= 100)) k.size_step = 1;
    k.custom_step = real_of(value("redlight.custom_step")).value_or(2.5);
    if (!(k.custom_step > 0)) k.custom_step = 2.5;   // a step of 0 would move nothing
    return k;
}
