// Finding, listing and starting the LightBurn process.

#include "lightburn/lightburn.h"

#include "common/log.h"
#include "lightburn/prefs.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <thread>

#ifdef Q_OS_WIN
#  include <QSettings>
#  include <windows.h>
#endif

#ifdef Q_OS_WIN
const QString LightBurn::PROCESS_NAME = QStringLiteral("LightBurn.exe");
#else
const QString LightBurn::PROCESS_NAME = QStringLiteral("LightBurn");
#endif

namespace {

// Process listings give up after this long and count as "not running".
constexpr int LISTING_TIMEOUT_MS = 10'000;

// A Windows path with forward slashes, on whatever system reads it.
QString forward_slashes(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// The local application-data folder of Windows.
QString local_app_data(const QProcessEnvironment& env, const QString& home)
{
    QString v = env.value(QStringLiteral("LOCALAPPDATA"));
    if (!v.isEmpty()) return forward_slashes(v);
    return forward_slashes(home) + QStringLiteral("/AppData/Local");
}

bool has_wildcard(const QString& part)
{
    return part.contains(QLatin1Char('*')) || part.contains(QLatin1Char('?'));
}

// Paths compared as the platform does: without letter case and with
// backslashes on Windows.
QString normal_case(const QString& path)
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(path).toLower();
#else
    return path;
#endif
}

} // namespace

bool LightBurn::process_running(const QString& name)
{
    return process_listed(name).value_or(false);
}

std::optional<bool> LightBurn::process_listed(const QString& name)
{
    QProcess p;
#ifdef Q_OS_WIN
    p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NO_WINDOW;
    });
    p.start(QStringLiteral("tasklist"), {QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq %1").arg(name), QStringLiteral("/NH")});
#else
    p.start(QStringLiteral("pgrep"), {QStringLiteral("-x"), name});
#endif
    if (!p.waitForStarted(LISTING_TIMEOUT_MS)) return std::nullopt;
    if (!p.waitForFinished(LISTING_TIMEOUT_MS)) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit) return std::nullopt;
#ifdef Q_OS_WIN
    if (p.exitCode() != 0) return std::nullopt;
    return QString::fromLocal8Bit(p.readAllStandardOutput()).toLower().contains(name.toLower());
#else
    // pgrep: 0 found, 1 none found, anything else a failure of its own.
    if (p.exitCode() > 1) return std::nullopt;
    return p.exitCode() == 0;
#endif
}

bool LightBurn::_launch(double wait_s, bool uncheck_selected)
{
    launch_found_ = true;
    QString configured = exe_path();
    QString found = find_lightburn(configured);
    if (found.isEmpty()) {
        launch_found_ = false;
        slog::warning("LightBurn not found (configured: %r)", configured);
        set_problem(CANT_FIND);
        return false;
    }
    if (found != configured) {
        slog::info("LightBurn found at %s", found);
        set_exe_path(found);
    }
    // LightBurn writes its preferences back when it exits, so they are
    // changed only now, while it is closed.
    if (uncheck_selected) prefs::uncheck_selected_only();

    slog::info("Starting LightBurn in the background: %s", found);
    QProcess p;
    p.setProcessEnvironment(clean_child_env());
#if defined(Q_OS_MACOS)
    p.setProgram(QStringLiteral("open"));
    p.setArguments({QStringLiteral("-g"), QStringLiteral("-j"), QStringLiteral("-a"), found});
#else
    p.setProgram(found);
#endif
#ifdef Q_OS_WIN
    // LightBurn's own folder (the station's when the path names none).
    p.setWorkingDirectory(QFileInfo(found).absolutePath());
    p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        // Shown, but without taking the focus from the station.
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_SHOWNOACTIVATE;
        args->inheritHandles = false;
    });
    bool started;
    qint64 pid = 0;
    {
        dll_search_reset reset;
        started = p.startDetached(&pid);
    }
#else
    qint64 pid = 0;
    bool started = p.startDetached(&pid);
#endif
    if (!started)
        throw FileError(QStringLiteral("Could not start LightBurn (%1): %2").arg(found, p.errorString()));
    // Its windows are the ones this process opens, whatever its file is called.
    windows_->set_started_process(pid);

    if (!_wait_for_answer(wait_s)) return false;
    // LightBurn answers before it has finished setting up its windows.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return true;
}

QStringList windows_patterns(const QProcessEnvironment& env, const QString& home)
{
    QStringList bases;
    for (const char* var : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
        QString v = env.value(QString::fromLatin1(var));
        if (!v.isEmpty()) bases << forward_slashes(v);
    }
    bases << QStringLiteral("C:/Program Files") << QStringLiteral("C:/Program Files (x86)")
          << local_app_data(env, home) + QStringLiteral("/Programs");

    QStringList patterns;
    QSet<QString> seen;
    for (const QString& base : bases) {
        QString clean = QDir::cleanPath(base);
        if (seen.contains(clean.toLower())) continue;
        seen.insert(clean.toLower());
        patterns << clean + QStringLiteral("/LightBurn*/LightBurn.exe")
                 << clean + QStringLiteral("/LightBurn*/*/LightBurn.exe");
    }
    return patterns;
}

QStringList mac_patterns(const QString& home)
{
    return {QStringLiteral("/Applications/LightBurn*.app"), QDir::cleanPath(home) + QStringLiteral("/Applications/LightBurn*.app")};
}

QStringList lightburn_patterns()
{
#if defined(Q_OS_WIN)
    return windows_patterns(QProcessEnvironment::systemEnvironment(), QDir::homePath());
#elif defined(Q_OS_MACOS)
    return mac_patterns(QDir::homePath());
#else
    return {};
#endif
}

QStringList glob_paths(const QString& pattern)
{
    QStringList parts = QDir::fromNativeSeparators(pattern).split(QLatin1Char('/'));
    // An absolute pattern starts at the root ("" before "/...") or at a drive ("C:").
    QStringList paths{QString()};
    if (!parts.isEmpty() && (parts.first().isEmpty() || parts.first().endsWith(QLatin1Char(':'))))
        paths = {parts.takeFirst() + QLatin1Char('/')};
#ifdef Q_OS_WIN
    const QDir::Filters letter_case = QDir::NoFilter;
#else
    const QDir::Filters letter_case = QDir::CaseSensitive;
#endif
    for (const QString& part : parts) {
        if (part.isEmpty()) continue;
        QStringList next;
        for (const QString& dir : paths) {
            QString base = dir.isEmpty() || dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
            if (!has_wildcard(part)) {
                if (QFileInfo::exists(base + part)) next << base + part;
                continue;
            }
            const QStringList names = QDir(base.isEmpty() ? QStringLiteral(".") : base)
                .entryList({part}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | letter_case);
            for (const QString& name : names) next << base + name;
        }
        paths = next;
        if (paths.isEmpty()) break;
    }
    for (QString& path : paths) path = QDir::toNativeSeparators(path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

QString find_lightburn(const QString& configured)
{
    if (!configured.isEmpty() && QFileInfo::exists(configured)) return configured;
#ifdef Q_OS_WIN
    for (const char* hive : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) {
        QSettings key(QStringLiteral("%1\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\LightBurn.exe")
                          .arg(QLatin1String(hive)),
                      QSettings::NativeFormat);
        QString value = key.value(QStringLiteral("Default")).toString();
        while (value.startsWith(QLatin1Char('"'))) value.remove(0, 1);
        while (value.endsWith(QLatin1Char('"'))) value.chop(1);
        if (!value.isEmpty() && QFileInfo::exists(value)) return value;
    }
#endif
    for (const QString& pattern : lightburn_patterns()) {
        QStringList matches = glob_paths(pattern);
        if (!matches.isEmpty()) return matches.first();
    }
    return QString();
}

QString packaged_private_dir()
{
    // An AppImage runs from a private mount that disappears when it ends;
    // its runtime names that mount in APPDIR.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (env.contains(QStringLiteral("APPIMAGE"))) return env.value(QStringLiteral("APPDIR"));
    return QString();
}

QProcessEnvironment clean_child_env()
{
    return clean_child_env(QProcessEnvironment::systemEnvironment(), packaged_private_dir());
}

QProcessEnvironment clean_child_env(const QProcessEnvironment& env, const QString& private_dir)
{
    QProcessEnvironment out = env;
    if (private_dir.isEmpty()) return out;
    QString priv = normal_case(private_dir);
    const QChar sep = QDir::listSeparator();
    // Any list of paths (PATH first of all, but also library and plugin
    // paths) loses the entries inside the private folder.
    for (const QString& name : env.keys()) {
        QStringList entries = env.value(name).split(sep);
        QStringList kept;
        for (const QString& e : entries)
            if (!normal_case(e).startsWith(priv)) kept << e;
        if (kept.size() == entries.size()) continue;
        if (kept.isEmpty()) out.remove(name);
        else out.insert(name, kept.join(sep));
    }
    // Set by the build for its own start-up.
    for (const char* name : {"TCL_LIBRARY", "TK_LIBRARY", "APPDIR", "APPIMAGE", "ARGV0", "OWD"})
        out.remove(QString::fromLatin1(name));
    return out;
}

dll_search_reset::dll_search_reset(const QString& private_dir) : private_dir_(private_dir)
{
#ifdef Q_OS_WIN
    if (!private_dir_.isEmpty()) SetDllDirectoryW(nullptr);
#endif
}

dll_search_reset::~dll_search_reset()
{
#ifdef Q_OS_WIN
    if (!private_dir_.isEmpty()) SetDllDirectoryW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(private_dir_).utf16()));
#endif
}
