// A process claiming serials is killed (SIGKILL) at random moments, many
// times, on one register (a SQLite file, or a schema on a PostgreSQL
// server); sometimes two run at once. Afterwards the register must be sound,
// every serial a process printed (after its claim returned) must be in it,
// no serial may have been handed out twice, and counted and listed values
// must have been used without gaps.

#include "serials/serial_db.h"
#include "support/register_helpers.h"
#include "support/register_store.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <random>
#include <set>

using testing_support::Backend;
using testing_support::lit;
using testing_support::RawSql;
using testing_support::RegisterStore;

namespace {

// How long the kill rounds may take to gather enough claims: under the
// sanitizers every claim runs several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int CLAIM_TIME_MS = 150000;
#else
constexpr int CLAIM_TIME_MS = 40000;
#endif

struct Printed {
    std::vector<std::string> random, counted, listed;
};

// Takes the complete lines of a killed process's output.
void collect(const QByteArray& out, Printed& p)
{
    const QList<QByteArray> lines = out.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {   // the last piece may be cut off
        const QByteArray& l = lines[i];
        const std::string serial = l.mid(2).toStdString();
        if (l.startsWith("R ")) p.random.push_back(serial);
        if (l.startsWith("C ")) p.counted.push_back(serial);
        if (l.startsWith("L ")) p.listed.push_back(serial);
    }
}

template <class C>
bool all_distinct(const C& c)
{
    return std::set<typename C::value_type>(c.begin(), c.end()).size() == c.size();
}

// Rows whose serial starts with the letter, by number: status and lased_at.
std::map<int, std::pair<std::string, bool>> rows_of(RawSql& raw, const std::string& letter)
{
    std::map<int, std::pair<std::string, bool>> out;
    for (const auto& r : raw.rows("SELECT serial, status, lased_at FROM parts WHERE serial LIKE " + lit(letter + "%")))
        out[std::stoi(r[0]->substr(1))] = {*r[1], r[2].has_value()};
    return out;
}

class RegisterFaults : public ::testing::TestWithParam<Backend> {};

} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, RegisterFaults, REGISTER_BACKENDS);

TEST_P(RegisterFaults, KilledClaimsLeaveASoundRegisterAndNoSerialTwice)
{
    const RegisterStore store(GetParam());
    const QString file = store.location();
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    Printed printed;
    int kills = 0;
    QElapsedTimer clock;
    clock.start();
    // Until enough kills have hit enough claims; a claim costs a few disk
    // flushes, so a slow disk needs more rounds (bounded by the clock).
    auto enough = [&] { return kills >= 30 && printed.random.size() >= 20 && printed.counted.size() >= 5; };
    auto printed_count = [&] { return printed.random.size() + printed.counted.size() + printed.listed.size(); };
    // A claiming process slow to start (a sanitizer build on a loaded
    // machine) prints nothing before an early kill: while rounds print
    // nothing, the kill window widens, so kills still land among claims.
    unsigned window_ms = 500;
    int silent_rounds = 0;
    for (int round = 0; !enough() && clock.elapsed() < CLAIM_TIME_MS; ++round) {
        const size_t printed_before = printed_count();
        // Every fifth round two processes claim at once (random serials only).
        const bool pair = round % 5 == 4;
        std::vector<std::unique_ptr<QProcess>> procs;
        for (int i = 0; i < (pair ? 2 : 1); ++i) {
            auto p = std::make_unique<QProcess>();
            // A station's name in a shared register: the one that comes back
            // after a kill is the same station.
            p->start(QStringLiteral(CLAIM_LOOP), {file, pair ? QStringLiteral("random") : QStringLiteral("all"),
                                                  pair ? QStringLiteral("pair-%1").arg(i) : QStringLiteral("single")});
            ASSERT_TRUE(p->waitForStarted());
            procs.push_back(std::move(p));
        }
        // Early kills hit the opening (tables, admin login); later ones the claims.
        QThread::msleep(40 + rng() % window_ms);
        for (auto& p : procs) {
            p->kill();
            p->waitForFinished();
            ASSERT_EQ(p->exitStatus(), QProcess::CrashExit)
                << "the claiming process ended by itself: " << p->readAllStandardError().toStdString();
            collect(p->readAllStandardOutput(), printed);
            ++kills;
        }
        if (printed_count() > printed_before) silent_rounds = 0;
        else if (++silent_rounds % 5 == 0) window_ms = std::min(window_ms * 2, 8000u);
    }
    ASSERT_TRUE(enough()) << kills << " kills, " << printed.random.size() << " serials printed, kill window "
                          << window_ms << " ms";

    auto raw_db = store.raw();
    RawSql& raw = *raw_db;
    if (!store.is_pg()) {
        EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
    }

    // Random serials: never twice, and each one printed is in the file.
    EXPECT_TRUE(all_distinct(printed.random));
    for (const auto& s : printed.random)
        EXPECT_EQ(raw.number("SELECT COUNT(*) FROM parts WHERE serial = " + lit(s)), 1) << s;

    // Counted and listed values: each printed one is a good part, none twice,
    // and the rows are one run from the first value on, all good but at most
    // the last (a claim cut off before its marks), which the next claim reuses.
    EXPECT_TRUE(all_distinct(printed.counted));
    EXPECT_TRUE(all_distinct(printed.listed));
    for (const auto& [letter, seen] : {std::pair{std::string("K"), &printed.counted}, {"L", &printed.listed}}) {
        SCOPED_TRACE(letter);
        const auto rows = rows_of(raw, letter);
        for (const auto& s : *seen) {
            ASSERT_TRUE(rows.count(std::stoi(s.substr(1)))) << s;
            EXPECT_TRUE(rows.at(std::stoi(s.substr(1))).second) << s << " was printed but is not lased";
        }
        int expect = 1;
        for (const auto& [n, row] : rows) {
            EXPECT_EQ(n, expect++) << "a gap before " << letter << n;
            const bool last = n == rows.rbegin()->first;
            if (!last) {
                EXPECT_TRUE(row.second) << letter << n << " is not a good part but is not the last";
            }
        }
    }

    // The register opens and goes on claiming.
    auto db = store.open(QStringLiteral("FLT"));
    const QString next = db->new_serial();
    EXPECT_TRUE(db->exists(next));
    EXPECT_EQ(db->operators(), QStringList{ADMIN});
}
