// The traceability export of a register of 1,000,000 parts (a year of
// parts, every column filled as a scanned part has it) to a CSV file, as the
// admin screen's worker runs it: its own connection, batches of 5,000 rows,
// the file written beside its place and renamed. Goal: within 3 s.
//
// The register is built once and kept in the temporary folder
// (quorvel-bench/export-1M.db).

#include "serials/parts_export.h"
#include "serials/serial_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>

namespace {

constexpr int PARTS = 1000000;

void check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

QString big_register()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("quorvel-bench"));
    const QString file = QDir(folder).filePath(QStringLiteral("export-1M.db"));
    if (QFile::exists(file)) return file;
    QDir().mkpath(folder);
    const QString building = file + QStringLiteral(".building");
    QFile::remove(building);
    SerialDB(building, QStringLiteral("QVR")).close();

    sqlite3* db = nullptr;
    check(sqlite3_open(building.toUtf8().constData(), &db), db);
    check(sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO parts (serial, status, created_at, lased_at, verified_at, scanned, operator, "
                             "program) VALUES (?1, ?2, ?3, ?3, ?3, ?1, ?4, ?5)",
                             -1, &ins, nullptr),
          db);
    const char* operators[] = {"Anna", "Bob", "Carl", "Dora", "Emil"};
    const char* programs[] = {"Quick Serialize", "Bracket A-12", "Lid, round"};
    for (int n = 0; n < PARTS; ++n) {
        char serial[16], when[32];
        std::snprintf(serial, sizeof serial, "QVR%09d", n);
        // Days of 2025 in order, 8 am onwards (n / 2740 parts a day).
        const int day = n / 2740, month = day / 28, mday = day % 28;
        std::snprintf(when, sizeof when, "2025-%02d-%02dT%02d:%02d:%02d", 1 + month % 12, 1 + mday,
                      8 + (n % 2740) / 300, (n % 300) / 5, n % 60);
        sqlite3_bind_text(ins, 1, serial, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, n % 50 ? "PASS" : "FAIL", -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 3, when, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 4, operators[n % 5], -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 5, programs[n % 3], -1, SQLITE_STATIC);
        check(sqlite3_step(ins), db);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    QFile::rename(building, file);
    return file;
}

void BM_ExportMillionParts(benchmark::State& state)
{
    const QString file = big_register();
    SerialDB db(file, QStringLiteral("QVR"));
    const ReaderMaker make = db.reader();
    QTemporaryDir out;
    const QString path = QDir(out.path()).filePath(QStringLiteral("parts.csv"));
    const PartsQuery year{QStringLiteral("2025-01-01"), QStringLiteral("2025-12-31"), std::nullopt};
    std::int64_t written = 0;
    for (auto _ : state) {
        const auto reader = make();
        written = export_parts_csv(*reader, year, path);
    }
    if (written != PARTS) state.SkipWithError("not every part was exported");
    state.counters["parts"] = double(written);
    state.counters["MB"] = double(QFileInfo(path).size()) / 1e6;
    state.counters["parts/s"] = benchmark::Counter(double(written) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportMillionParts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
