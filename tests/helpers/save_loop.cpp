// Saves one of the station's files over and over, for the test that kills
// it at random moments (test_disk_faults). Each save alternates between two
// versions, A and B, through the station's own code for that file:
//   save_loop config    <folder>   config.json, a section save (config::save)
//   save_loop state     <folder>   station_state.json (the session's state file)
//   save_loop program   <folder>   P.station.json, a program's device (Program)
//   save_loop list      <folder>   P.serials.csv, the copy of a client list
//                                  (Program::set_csv from list_A.csv / list_B.csv)
// The test makes the folder's starting files (version A) first. "ready" is
// printed once the loop begins.
#include "app/session.h"
#include "config/config.h"
#include "programs/program.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstring>

namespace {

// The two versions of each file's changing value (the test knows them too):
// long, so that a kill often lands inside a write.
QString version(char which, int size)
{
    return QString(size, QLatin1Char(which));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: save_loop config|state|program|list <folder>\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[2]));
    const char* kind = argv[1];
    std::printf("ready\n");
    std::fflush(stdout);
    try {
        for (unsigned i = 1;; ++i) {
            const char v = i % 2 ? 'B' : 'A';
            if (std::strcmp(kind, "config") == 0) {
                config::save("qr", {{"note", version(v, 200000).toStdString()}}, dir.filePath("config.json"));
            } else if (std::strcmp(kind, "state") == 0) {
                Session s(dir.filePath("station_state.json"), dir.filePath("programs"));
                s.set_recent_after(v == 'A' ? 111111 : 222222);
            } else if (std::strcmp(kind, "program") == 0) {
                Program p(dir.filePath("programs/P.lbrn2"));
                p.set_device(version(v, 100000));
            } else if (std::strcmp(kind, "list") == 0) {
                Program p(dir.filePath("programs/P.lbrn2"));
                p.set_csv(dir.filePath(v == 'A' ? "list_A.csv" : "list_B.csv"));
            } else {
                return 2;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "save_loop: %s\n", e.what());
        return 1;
    }
}
