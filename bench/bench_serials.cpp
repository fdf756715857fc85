// The register under load: claims on a register of 1,000,000 parts (random
// and counting), a client list of 100,000 values with 99,999 used, the count
// of used list values, and the PIN check.
//
// The big register is built once and kept in the temporary folder
// (quorvel-bench/register-1M-v2.db); every benchmark works on a fresh copy.
// Each claim and mark is a committed transaction with synchronous=FULL, so
// the disk's flush time is part of every claim figure.

#include "serials/serial_db.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <sqlite3.h>

namespace {

constexpr int LIST_SIZE = 100000;
constexpr int LIST_USED = LIST_SIZE - 1;
constexpr int COUNTED = 1000000 - LIST_USED;   // C0000000 .. : the rest of the million

QString list_value(int i)
{
    return QStringLiteral("L%1").arg(i, 6, 10, QLatin1Char('0'));
}

void check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// A million good parts: COUNTED values of the counting format C#######
// and the first LIST_USED values of the client list, spread over a year.
QString big_register()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("quorvel-bench"));
    const QString file = QDir(folder).filePath(QStringLiteral("register-1M-v2.db"));
    if (QFile::exists(file)) return file;
    QDir().mkpath(folder);
    const QString building = file + QStringLiteral(".building");
    QFile::remove(building);
    SerialDB(building, QStringLiteral("QVR")).close();   // the station's own schema and admin

    sqlite3* db = nullptr;
    check(sqlite3_open(building.toUtf8().constData(), &db), db);
    check(sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO parts (serial, status, created_at, lased_at, verified_at, scanned, operator, "
                             "program) VALUES (?1, ?2, ?3, ?3, ?3, ?1, ?4, 'Quick Serialize')",
                             -1, &ins, nullptr),
          db);
    const char* operators[] = {"anna", "Bob", "Carl", "Dora", "Emil"};
    auto add = [&](const QByteArray& serial, int n) {
        char when[32];
        std::snprintf(when, sizeof when, "2025-%02d-%02dT%02d:%02d:%02d", 1 + n % 12, 1 + n % 28, n % 24,
                      n % 60, (n / 60) % 60);
        sqlite3_bind_text(ins, 1, serial.constData(), int(serial.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, n % 50 ? "PASS" : "LASED", -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 3, when, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 4, operators[n % 5], -1, SQLITE_STATIC);
        check(sqlite3_step(ins), db);
        sqlite3_reset(ins);
    };
    for (int i = 0; i < COUNTED; ++i) add(QStringLiteral("C%1").arg(i, 7, 10, QLatin1Char('0')).toUtf8(), i);
    for (int i = 1; i <= LIST_USED; ++i) add(list_value(i).toUtf8(), i);
    sqlite3_finalize(ins);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    QFile::rename(building, file);
    return file;
}

// A fresh copy of the big register, opened as the station opens it.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<SerialDB> db;
    Fixture()
    {
        const QString copy = dir.filePath(QStringLiteral("serials.db"));
        QFile::copy(big_register(), copy);
        db = std::make_unique<SerialDB>(copy, QStringLiteral("QVR"));
    }
};

QStringList client_list()
{
    QStringList values;
    for (int i = 1; i <= LIST_SIZE; ++i) values << list_value(i);
    return values;
}

Pattern pattern(const QString& fixed, int varying)
{
    Pattern p{fixed};
    p.resize(std::size_t(1 + varying));
    return p;
}

void BM_OpenRegister(benchmark::State& state)
{
    Fixture f;
    const QString file = f.db->path();
    f.db.reset();
    for (auto _ : state) SerialDB(file, QStringLiteral("QVR")).close();
}
BENCHMARK(BM_OpenRegister)->Unit(benchmark::kMillisecond);

// Random serial from the generator: a look-up and an insert into the million.
void BM_NewSerial(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(f.db->new_serial(1000, QStringLiteral("anna")));
}
BENCHMARK(BM_NewSerial)->Unit(benchmark::kMillisecond);

void BM_NewFromFormatRandom(benchmark::State& state)
{
    Fixture f;
    const Pattern p = pattern(QStringLiteral("R"), 9);
    for (auto _ : state) benchmark::DoNotOptimize(f.db->new_from_format(p, "random"));
}
BENCHMARK(BM_NewFromFormatRandom)->Unit(benchmark::kMillisecond);

// The usual counting claim: the next number after a few used ones; the part
// is marked lased so that every claim takes a new number.
void BM_CountingNextNumber(benchmark::State& state)
{
    Fixture f;
    const Pattern p = pattern(QStringLiteral("N"), 7);
    for (auto _ : state) {
        const auto c = f.db->new_from_format(p, 1, 1);
        state.PauseTiming();
        f.db->mark_lased(c.serial);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CountingNextNumber)->Unit(benchmark::kMillisecond);

// The longest counting claim: the first COUNTED numbers are all on good
// parts, so the walk passes all of them before the free one (which stays
// reserved, so every claim walks the same way).
void BM_CountingAfterAllUsed(benchmark::State& state)
{
    Fixture f;
    const Pattern p = pattern(QStringLiteral("C"), 7);
    for (auto _ : state) benchmark::DoNotOptimize(f.db->new_from_format(p, 1, 0));
    state.counters["walked"] = COUNTED + 1;
}
BENCHMARK(BM_CountingAfterAllUsed)->Unit(benchmark::kMillisecond);

void BM_NextFromListLastFree(benchmark::State& state)
{
    Fixture f;
    const QStringList values = client_list();
    for (auto _ : state) {
        const auto c = f.db->next_from_list(values, QStringLiteral("anna"), QStringLiteral("Plate"));
        if (c.row != LIST_SIZE) state.SkipWithError("wrong row");
    }
}
BENCHMARK(BM_NextFromListLastFree)->Unit(benchmark::kMillisecond);

void BM_UsedCount100k(benchmark::State& state)
{
    Fixture f;
    const QStringList values = client_list();
    for (auto _ : state)
        if (f.db->used_count(values) != LIST_USED) state.SkipWithError("wrong count");
}
BENCHMARK(BM_UsedCount100k)->Unit(benchmark::kMillisecond);

// A mark that changes its row (SQLite skips writing a row that stays the same).
void BM_MarkLased(benchmark::State& state)
{
    Fixture f;
    int i = 0;
    for (auto _ : state) f.db->mark_lased(QStringLiteral("C%1").arg(++i, 7, 10, QLatin1Char('0')));
}
BENCHMARK(BM_MarkLased)->Unit(benchmark::kMillisecond);

// Read-outs the side panel and the admin screen make after each part.
void BM_StatsToday(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(f.db->stats_today());
}
BENCHMARK(BM_StatsToday)->Unit(benchmark::kMillisecond);

void BM_Recent(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(f.db->recent(12, 0));
}
BENCHMARK(BM_Recent)->Unit(benchmark::kMicrosecond);

void BM_OperatorRows(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(f.db->operator_rows());
}
BENCHMARK(BM_OperatorRows)->Unit(benchmark::kMillisecond);

// One PBKDF2 derivation for the right PIN; two for a wrong one with letters
// (the Caps Lock retry).
void BM_CheckPin(benchmark::State& state)
{
    QTemporaryDir dir;
    SerialDB db(dir.filePath(QStringLiteral("serials.db")), QStringLiteral("QVR"));
    db.add_operator(QStringLiteral("anna"), QStringLiteral("Pin-2468"));
    const QString typed = state.range(0) ? QStringLiteral("Pin-2468") : QStringLiteral("pin-1357");
    for (auto _ : state)
        if (db.check_pin(QStringLiteral("anna"), typed) != bool(state.range(0))) state.SkipWithError("wrong answer");
}
BENCHMARK(BM_CheckPin)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
