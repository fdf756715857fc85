// Claims serials from a register file in an endless loop, for the tests that
// kill it at random moments. Each line is printed only after the claim (and
// its marks) returned, so every printed serial must be in the file.
//   claim_loop <serials.db> all      generated, counted and listed serials
//   claim_loop <serials.db> random   generated serials only
#include "serials/serial_db.h"

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: claim_loop <serials.db> all|random\n");
        return 2;
    }
    const bool all = std::strcmp(argv[2], "all") == 0;
    try {
        SerialDB db(QString::fromLocal8Bit(argv[1]), QStringLiteral("FLT"));
        Pattern counted{QStringLiteral("K")};
        counted.resize(7);   // K and six varying digits
        QStringList list;
        for (int i = 1; i <= 20000; ++i) list << QStringLiteral("L%1").arg(i, 6, 10, QLatin1Char('0'));

        auto say = [](const char* kind, const QString& serial) {
            std::printf("%s %s\n", kind, serial.toUtf8().constData());
            std::fflush(stdout);
        };
        say("ready", QStringLiteral("-"));
        for (;;) {
            say("R", db.new_serial());
            if (!all) continue;
            const QString c = db.new_from_format(counted, 1, 1).serial;
            db.mark_lased(c);
            say("C", c);
            const QString l = db.next_from_list(list).value;
            db.mark_lased(l);
            db.mark_result(l, true, l);
            say("L", l);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "claim_loop: %s\n", e.what());
        return 1;
    }
}
