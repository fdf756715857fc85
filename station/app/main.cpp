// The station's entry point: no arguments. Sets up the log, loads the
// settings, builds the window and runs the event loop until it is closed.

#include "common/errors.h"
#include "common/log.h"
#include "config/config.h"

#include <QApplication>
#include <QDir>
#include <QSysInfo>
#include <QWidget>

namespace {
const char* platform_name()
{
#if defined(Q_OS_WIN)
    return "win32";
#elif defined(Q_OS_MACOS)
    return "darwin";
#else
    return "linux";
#endif
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    slog::setup_log(QDir(config::app_dir()).filePath(QStringLiteral("station.log")));
    slog::info("Station starting (%s)", platform_name());
    try {
        json cfg;
        try {
            cfg = config::load();
            QDir base(config::app_dir());
            base.mkpath(QStringLiteral("jobs"));
            base.mkpath(QStringLiteral("programs"));
        } catch (const std::exception& e) {
            slog::exception(e, "Could not start");
            throw;
        }
        QWidget window;
        window.setWindowTitle(QStringLiteral("Quorvel Drevo Kalmerix"));
        window.resize(1366, 800);
        window.show();
        return app.exec();
    } catch (const std::exception& e) {
        slog::critical_exception(e, "Crash");
        return 1;
    }
}
