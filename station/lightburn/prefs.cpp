/*
 * Reads LightBurn's JSON preference files to find device sizes and to switch off settings whose
 * keys look like "selected only". uncheck_selected_only edits the parsed document in place and,
 * only when something changed, backs the file up and writes it. The other functions just read:
 * device_sizes turns each DeviceList object into a DeviceRecord, and active_device_size picks one
 * by the window title, giving nothing when the choice is unclear. An empty path list stands for
 * prefs_paths(), and a file that is missing or can't be parsed is skipped, so the rest still
 * count.
 */
#include "lightburn/prefs.h"

#include "common/errors.h"
#include "common/json_file.h"
#include "common/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <utility>

namespace prefs {

namespace {
QRegularExpression ci(const char* pattern)
{
    return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption);
}
} // namespace

// Unanchored, with at most 12 characters between the two words: "CutSelected" and "select_only"
// match, "SelectAll" doesn't. A match here lets uncheck_selected_only change the setting, so
// widening the pattern widens what gets rewritten in LightBurn's file.
const QRegularExpression SELECTED_ONLY_KEY = ci("(cut|mark|burn|send|output|engrave).{0,12}select|select.{0,12}(only|graphic)");
// Anchored at both ends, so "width", "BedWidth" and "bed_width" match but "lineWidth" doesn't.
// Only keys matching this or the height pattern set a device's size.
const QRegularExpression SIZE_WIDTH = ci("^(bed|work|field|lens|device)?_?width$");
const QRegularExpression SIZE_HEIGHT = ci("^(bed|work|field|lens|device)?_?height$");
// A match only adds a log hint and never sets a size, so this one can be loose.
const QRegularExpression SIZE_HINT = ci("width|height|size|lens|field|bed|origin|center|centre|offset");
const QRegularExpression DEVICE_CHOICE = ci("device|laser|machine|current|active|last|select");

namespace {

using Size = std::pair<std::optional<double>, std::optional<double>>;

// Values as the log has always shown them: texts in quotes, True/False, None.
QString show(const json& v)
{
    switch (v.type()) {
    case json::value_t::string: return slog::repr(QString::fromStdString(v.get<std::string>()));
    case json::value_t::boolean: return slog::str(v.get<bool>());
    case json::value_t::null: return QStringLiteral("None");
    case json::value_t::number_integer: return QString::number(v.get<std::int64_t>());
    // Kept apart from signed integers so that values above the int64 range don't come out
    // negative.
    case json::value_t::number_unsigned: return QString::number(v.get<std::uint64_t>());
    case json::value_t::number_float: return slog::str(v.get<double>());
    case json::value_t::array: {
        QStringList items;
        for (const auto& e : v) items << show(e);
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case json::value_t::object: {
        QStringList items;
        for (auto it = v.begin(); it != v.end(); ++it)
            items << slog::repr(QString::fromStdString(it.key())) + QStringLiteral(": ") + show(it.value());
        return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default: return QString::fromStdString(v.dump());
    }
}

QString show_list(const QStringList& texts)
{
    QStringList items;
    for (const QString& t : texts) items << slog::repr(t);
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString list_or_none(const QStringList& texts)
{
    return texts.isEmpty() ? QStringLiteral("none found") : show_list(texts);
}

QString show_size(const std::optional<double>& v) { return v ? slog::str(*v) : QStringLiteral("None"); }

QString show_sizes(const std::vector<Size>& sizes)
{
    QStringList items;
    for (const auto& [w, h] : sizes) items << QStringLiteral("(%1, %2)").arg(show_size(w), show_size(h));
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QStringList default_paths(const QStringList& paths) { return paths.isEmpty() ? prefs_paths() : paths; }

// The parsed file, or nullopt when it can't be read or isn't JSON (why in *error).
std::optional<json> read_prefs(const QString& path, QString* error = nullptr)
{
    try {
        return read_json_file(path);
    } catch (const std::exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

QString key_of(const json::const_iterator& it) { return QString::fromStdString(it.key()); }

struct UncheckWalk {
    QStringList selects;
    QStringList framing;
    QStringList changes;

    // Goes through objects and arrays depth first, collecting log texts and changing v itself.
    // path is the dotted way to v and ends with a dot, array positions included: the second entry
    // of "Lasers" gets the path "Lasers.1.".
    void walk(json& v, const QString& path)
    {
        if (v.is_object()) {
            for (auto it = v.begin(); it != v.end(); ++it) {
                QString key = QString::fromStdString(it.key());
                json& value = it.value();
                QString lower = key.toLower();
                // Recorded before the change below, so the log shows the value the file had.
                if (lower.contains(QLatin1String("select"))) selects << path + key + QLatin1Char('=') + show(value);
                if (lower.contains(QLatin1String("fram")) && !value.is_object() && !value.is_array())
                    framing << path + key + QLatin1Char('=') + show(value);
                // Only a true boolean is switched; a number 1 or an already false setting stays,
                // so a second run finds no changes and leaves the file alone.
                if (value.is_boolean() && value.get<bool>() && SELECTED_ONLY_KEY.match(key).hasMatch()) {
                    value = false;
                    changes << path + key;
                } else {
                    walk(value, path + key + QLatin1Char('.'));
                }
            }
        } else if (v.is_array()) {
            for (size_t i = 0; i < v.size(); ++i) walk(v[i], path + QString::number(i) + QLatin1Char('.'));
        }
    }
};

// Copies the file beside itself with its content and times, replacing an
// older copy.
void back_up(const QString& path)
{
    QString backup = path + QStringLiteral(".station-backup");
    // QFile::copy never overwrites, so an old backup has to go first. The backup thus holds the
    // file as it was before the latest change, not before the first.
    if (QFile::exists(backup) && !QFile::remove(backup))
        throw FileError(QStringLiteral("Could not replace %1").arg(backup));
    QFile source(path);
    if (!source.copy(backup))
        throw FileError(QStringLiteral("Could not back up %1: %2").arg(path, source.errorString()));
    QFileInfo info(path);
    QFile copy(backup);
    // setFileTime needs an open file; ReadWrite with ExistingOnly neither creates nor empties it.
    // If opening fails, the copy just keeps its new times.
    if (copy.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        copy.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        copy.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    }
}

// Fills d from obj and the objects nested in it; arrays inside aren't entered. The first usable
// value in iteration order wins: an empty name or a size of 0 or less leaves the field open for a
// later key.
void walk_device(const json& obj, const QString& path, DeviceRecord& d)
{
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        QString key = key_of(it);
        const json& value = it.value();
        if (value.is_object()) {
            walk_device(value, path + key + QLatin1Char('.'), d);
        } else if (value.is_string()) {
            QString lower = key.toLower();
            if ((lower == QLatin1String("name") || lower == QLatin1String("devicename")) && d.name.isEmpty())
                d.name = QString::fromStdString(value.get<std::string>());
        } else if (value.is_number()) {
            double n = value.get<double>();
            if (SIZE_WIDTH.match(key).hasMatch() && !d.width && n > 0) d.width = n;
            else if (SIZE_HEIGHT.match(key).hasMatch() && !d.height && n > 0) d.height = n;
            if (SIZE_HINT.match(key).hasMatch()) d.hints << path + key + QLatin1Char('=') + show(value);
        }
    }
}

} // namespace

QStringList prefs_paths()
{
    QString home = QDir::homePath();
#if defined(Q_OS_WIN)
    QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (local.isEmpty()) local = home + QStringLiteral("/AppData/Local");
    return {QDir::toNativeSeparators(QDir::fromNativeSeparators(local) + QStringLiteral("/LightBurn/prefs.ini"))};
#elif defined(Q_OS_MACOS)
    return {home + QStringLiteral("/Library/Preferences/LightBurn/prefs.ini"),
            home + QStringLiteral("/Library/Application Support/LightBurn/prefs.ini")};
#else
    return {home + QStringLiteral("/.config/LightBurn/prefs.ini")};
#endif
}

QStringList uncheck_selected_only(const QStringList& paths)
{
    QStringList changes;
    for (const QString& path : default_paths(paths)) {
        if (!QFileInfo::exists(path)) continue;
        QString error;
        std::optional<json> doc = read_prefs(path, &error);
        if (!doc) {
            slog::warning("Could not read LightBurn prefs %s: %s", path, error);
            continue;
        }
        UncheckWalk w;
        w.walk(*doc, QString());
        slog::info("LightBurn prefs %s: 'select' settings %s", path, list_or_none(w.selects));
        slog::info("LightBurn prefs: framing settings %s", list_or_none(w.framing));
        // Without a change the file is not rewritten, so its formatting and time stay.
        if (w.changes.isEmpty()) continue;
        // Must come before the write: when it throws, the original is still untouched and the
        // remaining files aren't processed.
        back_up(path);
        write_json_file(path, *doc);
        changes << w.changes;
        slog::info("Turned off in LightBurn prefs: %s", show_list(changes));
    }
    return changes;
}

std::vector<DeviceRecord> device_sizes(const QStringList& paths)
{
    std::vector<DeviceRecord> devices;
    for (const QString& path : default_paths(paths)) {
        if (!QFileInfo::exists(path)) continue;
        std::optional<json> doc = read_prefs(path);
        if (!doc || !doc->is_object()) continue;
        auto list = doc->find("DeviceList");
        if (list == doc->end() || !list->is_array()) continue;
        for (const json& item : *list) {
            if (!item.is_object()) continue;
            DeviceRecord d;
            walk_device(item, QString(), d);
            // Kept even without a name or size; active_device_size sorts those out.
            devices.push_back(std::move(d));
        }
    }
    return devices;
}

void _log_device_choice(const QStringList& paths)
{
    for (const QString& path : default_paths(paths)) {
        if (!QFileInfo::exists(path)) continue;
        std::optional<json> doc = read_prefs(path);
        if (!doc || !doc->is_object()) continue;
        QStringList choice;
        for (auto it = doc->cbegin(); it != doc->cend(); ++it) {
            if (it.value().is_object() || it.value().is_array()) continue;
            if (DEVICE_CHOICE.match(key_of(it)).hasMatch()) choice << key_of(it) + QLatin1Char('=') + show(it.value());
        }
        slog::info("LightBurn prefs: device choice settings %s", list_or_none(choice));
        QStringList devices;
        // One path at a time, so the devices are logged under the file they came from.
        for (const DeviceRecord& d : device_sizes({path}))
            devices << QStringLiteral("(%1, %2, %3)").arg(slog::repr(d.name), show_size(d.width), show_size(d.height));
        slog::info("LightBurn devices: %s", QLatin1Char('[') + devices.join(QStringLiteral(", ")) + QLatin1Char(']'));
    }
}

std::optional<DeviceSize> active_device_size(const std::optional<QString>& window_title, const QStringList& paths)
{
    const std::vector<DeviceRecord> devices = device_sizes(paths);
    _log_device_choice(paths);

    std::vector<Size> pairs;
    for (const DeviceRecord& d : devices) {
        // Collects distinct complete sizes: two devices of 110 x 110 give one pair, a third of 200
        // x 200 makes it two. Devices lacking a side don't count.
        if (!d.width || !d.height || *d.width == 0 || *d.height == 0) continue;
        Size s{d.width, d.height};
        if (std::find(pairs.begin(), pairs.end(), s) == pairs.end()) pairs.push_back(s);
    }
    QString title = window_title.value_or(QString());
    // With no title to go by, the size can still be told if only one exists; with none or several,
    // control goes on to the name search.
    if (title.trimmed().isEmpty() && pairs.size() == 1) {
        slog::info("LightBurn window title not readable; all devices are %s x %s mm, using that",
                   *pairs[0].first, *pairs[0].second);
        return DeviceSize{devices.front().name, pairs[0].first, pairs[0].second};
    }

    // The longest name that occurs in the title; the first of equal length.
    const DeviceRecord* best = nullptr;
    // The longest wins because one name may be part of another: for a title with "Fiber 20W", a
    // device "Fiber" matches too but "Fiber 20W" is taken. best points into devices, which must
    // stay unchanged until the return.
    for (const DeviceRecord& d : devices)
        if (!d.name.isEmpty() && title.contains(d.name, Qt::CaseSensitive) && (!best || d.name.size() > best->name.size()))
            best = &d;
    if (!best) {
        // Nothing to say when LightBurn has no device set up yet.
        QStringList names;
        for (const DeviceRecord& d : devices)
            if (!d.name.isEmpty() && !names.contains(d.name)) names << slog::repr(d.name);
        if (names.isEmpty()) return std::nullopt;
        const QString listed = names.join(QStringLiteral(", "));
        if (title.trimmed().isEmpty())
            slog::info("LightBurn's window title could not be read, so which of its devices (%s) is in use is not known",
                       listed);
        else if (names.size() == 1)
            slog::info("LightBurn's device %s is not the one in its title %r", listed, title);
        else
            slog::info("None of LightBurn's devices (%s) is the one in its title %r", listed, title);
        return std::nullopt;
    }
    std::vector<Size> sizes;
    for (const DeviceRecord& d : devices) {
        // Names needn't be unique. Equal sizes collapse into one and the answer stands; 110 x 110
        // beside 200 x 200, or beside an entry with no size, makes two and gives no answer.
        if (d.name != best->name) continue;
        Size s{d.width, d.height};
        if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
    }
    if (sizes.size() > 1) {
        slog::info("Several LightBurn devices are called %r with different sizes %s: can't tell which is in use. "
                   "Type the centre in SETUP \u2192 BED CENTER.",
                   best->name, show_sizes(sizes));
        return std::nullopt;
    }
    slog::info("LightBurn device %r: size %s x %s; size settings %s", best->name, best->width, best->height,
               show_list(best->hints.mid(0, 40)));
    // Width or height may still be empty here, when the one size under this name is incomplete;
    // only the blank-title path guarantees both.
    return DeviceSize{best->name, best->width, best->height};
}

} // namespace prefs
