// A station's core without its window, claiming serials for the tests that
// kill it at random moments. Each line is printed only after the claim (and
// its marks) returned, so every printed serial must be in the register.
//   claim_loop <register> all|random [name]
//       endless: generated, counted and listed serials (all), or generated
//       ones only (random)
//   claim_loop <register> station <name> <list goal> <count goal> <seed>
//       a station's cycle (claim, send to the laser, lased, scan) from one
//       10,000-value list and one counting format until it has made as many
//       good parts of each; a few parts are cancelled or fail their scan.
//       Prints "L|C <value> PASS|FAIL|CANCEL"; "E <message>" when the
//       register failed (it tries again after a moment).
// <register> is a serials.db file or a postgresql:// address; <name> is the
// station's name in a shared register.
#include "serials/pg_register.h"
#include "serials/serial_db.h"

#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>

namespace {

void say(const char* kind, const QString& text, const char* outcome = nullptr)
{
    if (outcome)
        std::printf("%s %s %s\n", kind, text.toUtf8().constData(), outcome);
    else
        std::printf("%s %s\n", kind, text.toUtf8().constData());
    std::fflush(stdout);
}

std::unique_ptr<SerialDB> open(const QString& where, const QString& name)
{
    if (!where.startsWith(QLatin1String("postgresql://"))) return std::make_unique<SerialDB>(where, QStringLiteral("FLT"));
    return std::make_unique<SerialDB>([&] { return std::make_unique<PgRegister>(where, name); }, QStringLiteral("FLT"));
}

// Runs f until the register lets it through: a station's operator would
// press TRY AGAIN. Anything but a database failure ends the process.
template <class F>
auto insist(F f)
{
    for (;;) {
        try {
            return f();
        } catch (const DatabaseError& e) {
            say("E", QString::fromUtf8(e.what()).simplified());
            QThread::msleep(20);
        }
    }
}

int station(const QString& where, const QString& name, int list_goal, int count_goal, unsigned seed)
{
    auto db = insist([&] { return open(where, name); });
    QStringList list;
    for (int i = 1; i <= 10000; ++i) list << QStringLiteral("S%1").arg(i, 5, 10, QLatin1Char('0'));
    Pattern counted{QStringLiteral("K")};
    counted.resize(7);   // K and six varying digits
    std::mt19937 rng(seed);
    int listed = 0, counted_done = 0;
    while (listed < list_goal || counted_done < count_goal) {
        const bool from_list = listed < list_goal && (counted_done >= count_goal || rng() % 2 == 0);
        QString v;
        try {
            v = from_list ? db->next_from_list(list).value : db->new_from_format(counted, 1, 1).serial;
        } catch (const DatabaseError& e) {
            say("E", QString::fromUtf8(e.what()).simplified());
            QThread::msleep(20);
            continue;
        }
        const char* kind = from_list ? "L" : "C";
        const unsigned roll = rng() % 100;
        if (roll < 4) {   // NO on "OK TO LASE?"
            insist([&] { db->mark_cancelled(v); });
            say(kind, v, "CANCEL");
            continue;
        }
        insist([&] { db->hold(v); });
        insist([&] { db->mark_lased(v); });
        db->release(v);
        const bool pass = roll >= 8;
        insist([&] { db->mark_result(v, pass, v); });
        say(kind, v, pass ? "PASS" : "FAIL");
        if (pass) ++(from_list ? listed : counted_done);
    }
    db->close();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: claim_loop <register> all|random [name] | station <name> <list> <count> <seed>\n");
        return 2;
    }
    const QString where = QString::fromLocal8Bit(argv[1]);
    try {
        if (std::strcmp(argv[2], "station") == 0) {
            if (argc < 7) return 2;
            return station(where, QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                           unsigned(std::strtoul(argv[6], nullptr, 10)));
        }
        const bool all = std::strcmp(argv[2], "all") == 0;
        auto db = open(where, argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("claim-loop"));
        Pattern counted{QStringLiteral("K")};
        counted.resize(7);   // K and six varying digits
        QStringList list;
        for (int i = 1; i <= 20000; ++i) list << QStringLiteral("L%1").arg(i, 6, 10, QLatin1Char('0'));

        say("ready", QStringLiteral("-"));
        for (;;) {
            say("R", db->new_serial());
            if (!all) continue;
            const QString c = db->new_from_format(counted, 1, 1).serial;
            db->mark_lased(c);
            say("C", c);
            const QString l = db->next_from_list(list).value;
            db->mark_lased(l);
            db->mark_result(l, true, l);
            say("L", l);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "claim_loop: %s\n", e.what());
        return 1;
    }
}
