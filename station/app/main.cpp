// The station's entry point: no arguments. Makes sure it is the only
// station on its app folder, sets up the log, loads the settings, builds the
// window and runs the event loop until it is closed.

#include "app/single_instance.h"
#include "app/single_instance_window.h"
#include "app/station.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/platform_name.h"
#include "common/run_bg.h"
#include "config/config.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <memory>
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <QFile>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <optional>

namespace {

// Qt 6.4 has no switch for the system's dark scheme, so the dark look is a
// Fusion palette; the screens paint their own colours over it.
void use_dark_appearance(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor window(0x1e, 0x1e, 0x1e), base(0x12, 0x12, 0x12), text(0xe8, 0xe8, 0xe8);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(0x3a, 0x6e, 0xa5));
    p.setColor(QPalette::HighlightedText, Qt::white);
    app.setPalette(p);
}

// STATION_EXIT_AFTER_MS ends the event loop after that many ms, so scripts
// and tests can run a whole start-up and see the program end by itself.
void schedule_exit_if_asked(QApplication& app)
{
    bool ok = false;
    int ms = qEnvironmentVariableIntValue("STATION_EXIT_AFTER_MS", &ok);
    if (ok && ms >= 0) QTimer::singleShot(ms, &app, &QCoreApplication::quit);
}

// Qt looks into the user's runtime folder while it starts and warns on
// standard error when XDG_RUNTIME_DIR is unset (a service, a container, a
// shell under su). Without one, the station names the folder Qt would fall
// back to, made as Qt wants it: the user's own, closed to others. Children
// (LightBurn) inherit it.
void set_runtime_dir()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
    const uid_t uid = ::getuid();
    const passwd* pw = ::getpwuid(uid);
    const QByteArray user = pw && pw->pw_name && *pw->pw_name ? QByteArray(pw->pw_name) : QByteArray::number(uint(uid));
    const QByteArray dir = QFile::encodeName(QDir::tempPath()) + "/runtime-" + user;
    ::mkdir(dir.constData(), 0700);
    struct stat st {};
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return;
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.constData(), 0700) != 0) return;
    qputenv("XDG_RUNTIME_DIR", dir);
#endif
}

// Standard error: the terminal's, or nowhere on Windows (hence the window).
void say(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// The lock is held by a station this start could not bring to the front:
// said on standard error, then a window says who holds it and lets the
// admin take it over. True when the admin did.
bool may_take_over(QApplication& app, SingleInstance& one, SingleInstance::Take took)
{
    const QString folder = QDir::toNativeSeparators(one.folder());
    say(QStringLiteral("station.lock in %1 is held by %2.").arg(folder, holder_text(one.holder())));
    say(took == SingleInstance::Take::Elsewhere
            ? QStringLiteral("The station may be running in %1 on another computer; this one does not start.").arg(folder)
            : QStringLiteral("The station is already running in %1 (its window could not be brought to the front).")
                  .arg(folder));
    // What the window's checks and refusals log goes to the folder's log.
    slog::setup_log(QDir(one.folder()).filePath(QStringLiteral("station.log")));
    use_dark_appearance(app);
    LockHolderWindow window(one, [&one](const QString& typed) { return admin_password_ok(one.folder(), typed); });
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("STATION_EXIT_AFTER_MS", &ok);
    if (ok && ms >= 0) QTimer::singleShot(ms, &window, &QDialog::reject);
    const bool taken = window.exec() == QDialog::Accepted;
    slog::close_log();
    return taken;
}

} // namespace

int main(int argc, char** argv)
{
    set_runtime_dir();
    QApplication app(argc, argv);
    try {
        // A second start on the folder opens nothing: the running station
        // comes to the front instead.
        SingleInstance one(config::app_dir());
        SingleInstance::Take took = one.take();
        if (took == SingleInstance::Take::Running && one.wake_running()) {
            say(QStringLiteral("The station is already running in %1; its window is brought to the front.")
                    .arg(QDir::toNativeSeparators(one.folder())));
            return 0;
        }
        std::optional<LockHolder> taken_from;
        if (took == SingleInstance::Take::Running || took == SingleInstance::Take::Elsewhere) {
            if (!may_take_over(app, one, took)) return 0;
            taken_from = one.holder();
        }
        slog::setup_log(QDir(config::app_dir()).filePath(QStringLiteral("station.log")));
        slog::info("Station starting (%s)", platform_name());
        slog::info("App folder %s", QDir::toNativeSeparators(one.folder()));
        if (taken_from)
            slog::warning("station.lock of %s taken over by the admin", holder_text(taken_from));
        else if (took == SingleInstance::Take::TakenOver)
            slog::warning("The last run of the station on this folder ended without closing");
        else if (took == SingleInstance::Take::Unlockable)
            slog::warning("Could not lock %s: another start on this folder would not be noticed",
                          QDir(one.folder()).filePath(QStringLiteral("station.lock")));
        one.listen();
        use_dark_appearance(app);
        std::unique_ptr<Station> station;
        try {
            json cfg = config::load();
            station = std::make_unique<Station>(std::move(cfg));
        } catch (const std::exception& e) {
            slog::exception(e, "Could not start");
            throw;
        }
        QObject::connect(&one, &SingleInstance::woken, station.get(), [&station] {
            slog::info("Brought to the front by a second start");
            bg::guarded([&station] { station->take_front(); });
        });
        schedule_exit_if_asked(app);
        return app.exec();
    } catch (const std::exception& e) {
        slog::critical_exception(e, "Crash");
        std::fprintf(stderr, "%s\n", error_text(e).toLocal8Bit().constData());
        return 1;
    }
}
