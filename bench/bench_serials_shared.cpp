// Claims with 1, 4 and 8 stations claiming at once from one register:
// the local serials.db (one file, several connections) beside a local
// PostgreSQL server (scripts/pg-local, disk flushes on, as a real server).
// Each station is a thread with its own connection and runs the part cycle:
// claim, send to the laser (hold), lased, scan passed; only the claim is
// timed. Figures per run: the claim's median and 95th-percentile time, the
// claims per second of all stations together (whole cycles, wall clock),
// the claims that failed (SQLite: busy past its 5 s wait), and for
// PostgreSQL the statements (round trips) per claim.
//
// The register holds 100,000 earlier parts; the list (20,000 values) and
// the counting format have their first 5,000 values on good parts already,
// so every claim walks past them (as the register's rule asks).
//
// STATION_BENCH_PG_URL=postgresql://... uses that server (its public schema
// is emptied!); otherwise the bench starts its own in a temporary folder.

#include "serials/pg.h"
#include "serials/pg_register.h"
#include "serials/serial_db.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace {

constexpr int EARLIER_PARTS = 100000;
constexpr int USED = 5000;
constexpr int LIST_SIZE = 20000;
constexpr int CLAIMS_PER_STATION = 100;

enum Kind { LIST = 0, COUNTING = 1, GENERATED = 2 };

// ---- The PostgreSQL server ------------------------------------------------

struct Server {
    std::unique_ptr<QTemporaryDir> dir;
    QString url;
    ~Server()
    {
        if (dir) QProcess::execute(QStringLiteral(PG_LOCAL), {QStringLiteral("stop"), dir->path()});
    }
};

const QString& server_url()
{
    static Server s;
    if (s.url.isEmpty()) {
        s.url = qEnvironmentVariable("STATION_BENCH_PG_URL");
        if (s.url.isEmpty()) {
            s.dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("pgbench-XXXXXX")));
            QProcess p;
            // The watchdog stops the server should the bench die.
            p.start(QStringLiteral(PG_LOCAL), {QStringLiteral("start"), s.dir->path(), QStringLiteral("--owner"),
                                               QString::number(QCoreApplication::applicationPid())});
            p.waitForFinished(180000);
            s.url = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split('\n').last();
            if (p.exitCode() != 0 || !s.url.startsWith(QLatin1String("postgresql://"))) {
                std::fprintf(stderr, "pg-local: %s\n", p.readAllStandardError().constData());
                std::abort();
            }
        }
    }
    return s.url;
}

// ---- A fresh register with its earlier parts ---------------------------------

void sqlite_check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

void fill_sqlite(const QString& file)
{
    SerialDB(file, QStringLiteral("QVR")).close();
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open(file.toUtf8().constData(), &db), db);
    sqlite_check(sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* ins = nullptr;
    sqlite_check(sqlite3_prepare_v2(db,
                                    "INSERT INTO parts (serial, status, created_at, lased_at, verified_at, scanned, "
                                    "operator, program) VALUES (?1, 'PASS', '2025-06-01T10:00:00', "
                                    "'2025-06-01T10:00:10', '2025-06-01T10:00:20', ?1, 'anna', 'Plate')",
                                    -1, &ins, nullptr),
                 db);
    auto add = [&](const QByteArray& serial) {
        sqlite3_bind_text(ins, 1, serial.constData(), int(serial.size()), SQLITE_TRANSIENT);
        sqlite_check(sqlite3_step(ins), db);
        sqlite3_reset(ins);
    };
    for (int i = 1; i <= EARLIER_PARTS; ++i) add(QStringLiteral("R%1").arg(i, 9, 10, QLatin1Char('0')).toUtf8());
    for (int i = 1; i <= USED; ++i) {
        add(QStringLiteral("L%1").arg(i, 6, 10, QLatin1Char('0')).toUtf8());
        add(QStringLiteral("C%1").arg(i, 7, 10, QLatin1Char('0')).toUtf8());
    }
    sqlite3_finalize(ins);
    sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

void fill_pg(const QString& url)
{
    pg::Connection c(pg::parse_address(url), QStringLiteral("bench"), [](pg::Connection&) {});
    c.exec("SET client_min_messages = warning; "
           "DROP SCHEMA IF EXISTS station_register CASCADE");
    SerialDB([&] { return std::make_unique<PgRegister>(url, QStringLiteral("bench-setup")); }, QStringLiteral("QVR"))
        .close();
    c.exec("INSERT INTO station_register.parts (serial, status, created_at, lased_at, verified_at, scanned, operator, "
           "program) "
           "SELECT s, 'PASS', '2025-06-01T10:00:00', '2025-06-01T10:00:10', '2025-06-01T10:00:20', s, 'anna', 'Plate' "
           "FROM (SELECT 'R' || lpad(i::text, 9, '0') FROM generate_series(1, 100000) i "
           "UNION ALL SELECT 'L' || lpad(i::text, 6, '0') FROM generate_series(1, 5000) i "
           "UNION ALL SELECT 'C' || lpad(i::text, 7, '0') FROM generate_series(1, 5000) i) AS v(s); "
           "ANALYZE station_register.parts");
}

// ---- One run ------------------------------------------------------------------

struct Figures {
    std::vector<double> claim_ms;
    double wall_s = 0;
    std::int64_t trips = 0;   // PostgreSQL statements sent by the claims
    int failed = 0;           // claims that gave up (busy)
};

Figures run(bool pg, int stations, Kind kind)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("serials.db"));
    if (pg)
        fill_pg(server_url());
    else
        fill_sqlite(file);

    std::vector<std::unique_ptr<SerialDB>> dbs;
    std::vector<PgRegister*> regs(std::size_t(stations), nullptr);
    for (int i = 0; i < stations; ++i) {
        if (!pg) {
            dbs.push_back(std::make_unique<SerialDB>(file, QStringLiteral("QVR")));
            continue;
        }
        const QString name = QStringLiteral("bench-%1").arg(i);
        PgRegister*& reg = regs[std::size_t(i)];
        dbs.push_back(std::make_unique<SerialDB>(
            [&] {
                auto r = std::make_unique<PgRegister>(server_url(), name);
                reg = r.get();
                return r;
            },
            QStringLiteral("QVR")));
    }
    QStringList list;
    for (int i = 1; i <= LIST_SIZE; ++i) list << QStringLiteral("L%1").arg(i, 6, 10, QLatin1Char('0'));
    Pattern counting{QStringLiteral("C")};
    counting.resize(8);

    Figures f;
    std::mutex lock;
    std::condition_variable go;
    bool started = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < stations; ++i) {
        threads.emplace_back([&, i] {
            SerialDB& db = *dbs[std::size_t(i)];
            PgRegister* reg = regs[std::size_t(i)];
            std::vector<double> mine;
            std::int64_t trips = 0;
            {
                std::unique_lock<std::mutex> l(lock);
                go.wait(l, [&] { return started; });
            }
            int failed = 0;
            for (int k = 0; k < CLAIMS_PER_STATION; ++k) {
                const std::int64_t before = reg ? reg->round_trips() : 0;
                const auto t0 = std::chrono::steady_clock::now();
                QString s;
                try {
                    s = kind == LIST       ? db.next_from_list(list, QStringLiteral("anna")).value
                        : kind == COUNTING ? db.new_from_format(counting, 1, 1).serial
                                           : db.new_serial(1000, QStringLiteral("anna"));
                } catch (const DatabaseError&) {
                    ++failed;   // SQLite: busy past its 5 s wait
                    continue;
                }
                mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                trips += reg ? reg->round_trips() - before : 0;
                // The rest of the cycle; a mark refused as busy is tried again.
                for (const auto& step : std::vector<std::function<void()>>{
                         [&] { db.hold(s); }, [&] { db.mark_lased(s); }, [&] { db.release(s); },
                         [&] { db.mark_result(s, true, s); }})
                    for (int t = 0;; ++t) {
                        try {
                            step();
                            break;
                        } catch (const DatabaseError&) {
                            if (t > 20) throw;
                        }
                    }
            }
            std::lock_guard<std::mutex> l(lock);
            f.claim_ms.insert(f.claim_ms.end(), mine.begin(), mine.end());
            f.trips += trips;
            f.failed += failed;
        });
    }
    const auto t0 = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> l(lock);
        started = true;
    }
    go.notify_all();
    for (auto& t : threads) t.join();
    f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (auto& db : dbs) db->close();
    return f;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

void BM_Claims(benchmark::State& state)
{
    const bool pg = state.range(0) != 0;
    const Kind kind = Kind(state.range(1));
    const int stations = int(state.range(2));
    Figures f;
    for (auto _ : state) {
        try {
            f = run(pg, stations, kind);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        state.SetIterationTime(f.wall_s);
    }
    state.counters["claim_ms_p50"] = percentile(f.claim_ms, 0.5);
    state.counters["claim_ms_p95"] = percentile(f.claim_ms, 0.95);
    state.counters["claims_per_s"] = double(f.claim_ms.size()) / f.wall_s;
    state.counters["failed"] = f.failed;
    if (pg) state.counters["trips_per_claim"] = double(f.trips) / double(f.claim_ms.size());
}
BENCHMARK(BM_Claims)
    ->ArgNames({"pg", "kind", "stations"})
    ->ArgsProduct({{0, 1}, {LIST, COUNTING, GENERATED}, {1, 4, 8}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
