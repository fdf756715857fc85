// The real station window in a process of its own, for the test that kills
// a station while a part is at the laser. It reads config.json from the app
// folder, talks to a stand-in LightBurn on the ports given, signs Anna in
// through the sign-in screen, presses NEW PART(S) and YES — LASE IT, prints
// "SENT <serial>" and runs until it is killed.
//   station_at_laser <app folder> <command port> <reply port> <LightBurn's process name>
#include "app/context.h"
#include "app/part_cycle.h"
#include "app/station.h"
#include "common/log.h"
#include "config/config.h"
#include "lightburn/lightburn.h"
#include "support/gui.h"
#include "support/recording_windows.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: station_at_laser <app folder> <command port> <reply port> <process name>\n");
        return 2;
    }
    const QString home = QString::fromLocal8Bit(argv[1]);
    slog::setup_log(QDir(home).filePath(QStringLiteral("station.log")));
    auto link = std::make_shared<LightBurn>(QStringLiteral("127.0.0.1"), 3.0,
                                            QString::fromStdString(config::get(config::load(QDir(home).filePath(
                                                                                   QStringLiteral("config.json"))),
                                                                               "lightburn.exe_path")
                                                                       .get<std::string>()),
                                            quint16(QByteArray(argv[2]).toUInt()), quint16(QByteArray(argv[3]).toUInt()),
                                            std::make_unique<RecordingWindows>());
    link->set_process_name(QString::fromLocal8Bit(argv[4]));
    Station st(config::load(QDir(home).filePath(QStringLiteral("config.json"))), home, link);
    QTimer::singleShot(200, &st, [&st] {
        gui::settle();
        if (!st.context().db().operators().contains(QStringLiteral("Anna")))
            st.context().db().add_operator(QStringLiteral("Anna"));
        st.show_login();
        gui::settle();
        if (!gui::click(&st, QStringLiteral("Anna")) || !gui::click(&st, QStringLiteral("▶   NEW PART(S)"))) {
            std::fprintf(stderr, "no way to a new part\n");
            QCoreApplication::exit(3);
            return;
        }
        gui::settle();
        const QString serial = st.cycle().serial().value_or(QString());
        if (!gui::click(&st, QStringLiteral("YES — LASE IT"))) {
            std::fprintf(stderr, "no YES on the confirm screen\n");
            QCoreApplication::exit(3);
            return;
        }
        std::printf("SENT %s\n", serial.toUtf8().constData());
        std::fflush(stdout);
    });
    return app.exec();
}
