// The parts register: opening and migrating serials.db, the three ways of
// claiming a serial, the marks and the read-outs. The operator store of the
// same object is in operators.cpp.
//
// Every claim runs its look-ups and its write inside one BEGIN IMMEDIATE
// transaction, so no other connection can change the rows between what the
// claim reads and what it writes. The file keeps SQLite's rollback journal
// with synchronous=FULL: a commit returns only after the journal and the
// database are flushed to disk, so a serial the station shows survives a
// power cut. (The rollback journal also keeps serials.db a single file that
// can be copied as a backup at any moment, unlike WAL's -wal side file.)

#include "serials/serial_db.h"

#include "common/errors.h"
#include "serials/sqlite.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <array>

namespace {

QString now_text()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

// The prefix as the register keeps it: trimmed, upper-cased, then exactly
// three letters or digits (counted as code points).
QString checked_prefix(const QString& setting)
{
    const QString p = setting.trimmed().toUpper();
    const QList<uint> cps = p.toUcs4();
    bool ok = cps.size() == 3;
    for (uint cp : cps) ok = ok && QChar::isLetterOrNumber(char32_t(cp));
    if (!ok)
        throw ValueError(QStringLiteral("Serial prefix must be exactly 3 letters/numbers, got '%1'").arg(p));
    return p;
}

// The columns of a table as they are in the file.
QSet<QString> columns_of(sqlite::Statement st)
{
    QSet<QString> names;
    while (st.step()) names.insert(st.text(1).toLower());
    return names;
}

PartRow part_from(const sqlite::Statement& st)
{
    PartRow r;
    r.id = st.integer(0);
    r.serial = st.text(1);
    r.status = st.text(2);
    r.created_at = st.text(3);
    r.lased_at = st.opt_text(4);
    r.verified_at = st.opt_text(5);
    r.scanned = st.opt_text(6);
    r.operator_ = st.opt_text(7);
    r.program = st.opt_text(8);
    return r;
}

// used_count sends its values in chunks of this many bound parameters.
constexpr int USED_CHUNK = 500;

// "SELECT ... IN (?,?,...,?)" with USED_CHUNK placeholders, built while
// compiling so that it stays a fixed text. Unused places are bound to NULL,
// which matches nothing.
struct UsedCountSql {
    static constexpr char head[] =
        "SELECT COUNT(*) FROM parts WHERE lased_at IS NOT NULL AND status <> 'FAIL' AND serial IN (";
    static constexpr std::size_t size = sizeof(head) - 1 + USED_CHUNK * 2 - 1 + 1 + 1;
    char text[size] = {};
    constexpr UsedCountSql()
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i + 1 < sizeof(head); ++i) text[n++] = head[i];
        for (int i = 0; i < USED_CHUNK; ++i) {
            if (i) text[n++] = ',';
            text[n++] = '?';
        }
        text[n++] = ')';
        text[n] = '\0';
    }
};
constexpr UsedCountSql USED_COUNT_SQL{};

// A claim walks its values in batches of growing size: a short walk (the
// usual case) stays one small query, a long one needs few queries, and a
// counting format never produces more candidates than the walk reaches.
constexpr std::size_t FIRST_BATCH = 64;
constexpr std::size_t MAX_BATCH = 16384;

} // namespace

SerialDB::SerialDB(const QString& path, const QString& prefix, DigitSource digits,
                   const QString& first_admin_password)
    : prefix_(checked_prefix(prefix)), digits_(std::move(digits)), first_admin_password_(first_admin_password)
{
    db_ = std::make_unique<sqlite::Database>(path, BUSY_TIMEOUT_MS);
    // FULL: the journal and the file are synced before a commit returns;
    // fullfsync asks macOS to flush the drive's own cache too.
    db_->exec("PRAGMA synchronous = FULL");
    db_->exec("PRAGMA fullfsync = ON");
    create_tables();
    ensure_admin();
}

SerialDB::~SerialDB() = default;

QString SerialDB::path() const
{
    return db_ ? db_->path() : QString();
}

void SerialDB::set_busy_timeout(int ms)
{
    db().set_busy_timeout(ms);
}

sqlite::Database& SerialDB::db() const
{
    if (!db_ || !db_->is_open()) throw DatabaseError(std::string("Cannot operate on a closed database."));
    return *db_;
}

void SerialDB::close()
{
    if (db_) db_->close();
}

void SerialDB::create_tables()
{
    auto& d = db();
    // One transaction: a second station opening the same file at the same
    // moment waits and then finds the columns already there.
    sqlite::Transaction t(d);
    d.exec("CREATE TABLE IF NOT EXISTS parts ("
           "id INTEGER PRIMARY KEY AUTOINCREMENT, "
           "serial TEXT NOT NULL UNIQUE, "
           "status TEXT NOT NULL, "
           "created_at TEXT NOT NULL, "
           "lased_at TEXT, "
           "verified_at TEXT, "
           "scanned TEXT)");
    {
        const QSet<QString> cols = columns_of(d.prepare("PRAGMA table_info(parts)"));
        if (!cols.contains(QStringLiteral("operator"))) d.exec("ALTER TABLE parts ADD COLUMN operator TEXT");
        if (!cols.contains(QStringLiteral("program"))) d.exec("ALTER TABLE parts ADD COLUMN program TEXT");
    }
    // Today's counts (after every part) read only today's rows through this
    // index instead of scanning the whole register.
    d.exec("CREATE INDEX IF NOT EXISTS parts_created_at ON parts (created_at)");
    d.exec("CREATE TABLE IF NOT EXISTS operators ("
           "name TEXT PRIMARY KEY COLLATE NOCASE, "
           "pin_hash TEXT, "
           "created_at TEXT NOT NULL)");
    {
        const QSet<QString> cols = columns_of(d.prepare("PRAGMA table_info(operators)"));
        if (!cols.contains(QStringLiteral("active")))
            d.exec("ALTER TABLE operators ADD COLUMN active INTEGER NOT NULL DEFAULT 1");
        if (!cols.contains(QStringLiteral("is_admin")))
            d.exec("ALTER TABLE operators ADD COLUMN is_admin INTEGER NOT NULL DEFAULT 0");
    }
    t.commit();
}

// ---- Claims ---------------------------------------------------------------

bool SerialDB::insert_reserved(const QString& serial, const std::optional<QString>& operator_,
                               const std::optional<QString>& program)
{
    auto& d = db();
    // Looked up first rather than refused by the UNIQUE index: a refused
    // insert would still use up an id inside the claim's transaction, and the
    // ids of parts stay one apart.
    {
        auto st = d.prepare("SELECT 1 FROM parts WHERE serial = ?1");
        st.bind(1, serial);
        if (st.step()) return false;
    }
    d.prepare("INSERT INTO parts (serial, status, created_at, operator, program) VALUES (?1, 'RESERVED', ?2, ?3, ?4)")
        .bind_all(serial, now_text(), operator_, program)
        .run();
    return true;
}

QString SerialDB::new_serial(int max_tries, const std::optional<QString>& operator_,
                             const std::optional<QString>& program)
{
    sqlite::Transaction t(db());
    for (int i = 0; i < max_tries; ++i) {
        const QString serial = prefix_ + digits_(DIGITS);
        // A serial with a row in any status is never handed out again.
        if (insert_reserved(serial, operator_, program)) {
            t.commit();
            return serial;
        }
    }
    throw RuntimeError("Could not find an unused serial number");
}

FormatClaim SerialDB::new_from_format(const Pattern& pattern, const json& vary, const json& start,
                                      const std::optional<QString>& operator_,
                                      const std::optional<QString>& program)
{
    const auto k = std::count(pattern.begin(), pattern.end(), std::nullopt);
    if (k == 0)
        throw ValueError(QStringLiteral(
            "The serial format has no empty box, so every serial would be the same. "
            "Leave at least one box empty in SETUP \u2192 SERIAL FORMAT."));
    const std::uint64_t capacity = format_capacity(pattern);
    const QString label = format_label(pattern);

    if (vary.is_string() && QString::fromStdString(vary.get<std::string>()).toLower() == QLatin1String("random")) {
        const std::uint64_t tries = std::max<std::uint64_t>(1000, std::min<std::uint64_t>(3 * capacity, 20000));
        sqlite::Transaction t(db());
        for (std::uint64_t i = 0; i < tries; ++i) {
            const QString serial = fill_format(pattern, secure_below(capacity));
            if (insert_reserved(serial, operator_, program)) {
                t.commit();
                return {serial, QStringLiteral("random")};
            }
        }
        throw RuntimeError(QStringLiteral("No unused serial left in the format %1. Add an empty box or change "
                                          "the fixed characters in SETUP \u2192 SERIAL FORMAT.")
                               .arg(label));
    }

    const long long step = std::max(1LL, json_to_int(vary, "step"));
    const long long first = std::max(0LL, json_to_int(start, "start"));
    // Candidates first, first + step, ... below capacity, made one at a time.
    std::uint64_t n = std::uint64_t(first);
    bool ended = n >= capacity;
    auto next = [&]() -> std::optional<QString> {
        if (ended) return std::nullopt;
        QString s = fill_format(pattern, n);
        if (std::uint64_t(step) >= capacity - n)
            ended = true;
        else
            n += std::uint64_t(step);
        return s;
    };
    const auto claim = _claim_first(next, operator_, program);
    if (!claim)
        throw RuntimeError(QStringLiteral("All numbers in the format %1 (from %2, by %3) are used. "
                                          "Change the format or the start in SETUP \u2192 SERIAL FORMAT.")
                               .arg(label)
                               .arg(first)
                               .arg(step));
    return {claim->value, claim->retry ? QStringLiteral("same number again (its last part failed)")
                                       : QStringLiteral("next number (by %1)").arg(step)};
}

ListClaim SerialDB::next_from_list(const QStringList& values, const std::optional<QString>& operator_,
                                   const std::optional<QString>& program)
{
    qsizetype i = 0;
    auto next = [&]() -> std::optional<QString> {
        if (i >= values.size()) return std::nullopt;
        return values[i++];
    };
    const auto claim = _claim_first(next, operator_, program);
    if (!claim)
        throw RuntimeError(QStringLiteral("All %1 serial numbers in the list have been used. "
                                          "Load the next CSV file in SETUP.")
                               .arg(values.size()));
    return *claim;
}

std::optional<SerialDB::Free> SerialDB::first_free(const std::vector<QString>& batch)
{
    // The batch travels as one bound parameter, a JSON array of texts, and
    // is joined to parts through the UNIQUE index of serial. A value is free
    // when it has no row, or its row never reached the laser (RESERVED or
    // CANCELLED without lased_at), or its part failed; the lowest index wins.
    // Values held (on their way to the laser) are skipped.
    json arr = json::array();
    for (const QString& v : batch) arr.push_back(v.toStdString());
    json held = json::array();
    for (const QString& v : held_) held.push_back(v.toStdString());
    auto st = db().prepare("SELECT j.key, p.id, p.status FROM json_each(?1) AS j "
                           "LEFT JOIN parts AS p ON p.serial = j.value "
                           "WHERE (p.id IS NULL OR p.status = 'FAIL' "
                           "OR (p.status IN ('RESERVED', 'CANCELLED') AND p.lased_at IS NULL)) "
                           "AND j.value NOT IN (SELECT h.value FROM json_each(?2) AS h) "
                           "ORDER BY j.key LIMIT 1");
    st.bind(1, arr.dump(-1, ' ', false, json::error_handler_t::replace));
    st.bind(2, held.dump(-1, ' ', false, json::error_handler_t::replace));
    if (!st.step()) return std::nullopt;
    Free f;
    f.index = st.integer(0);
    if (!st.is_null(1)) f.id = st.integer(1);
    f.status = st.text(2);
    return f;
}

std::optional<ListClaim> SerialDB::_claim_first(const std::function<std::optional<QString>()>& next,
                                                const std::optional<QString>& operator_,
                                                const std::optional<QString>& program)
{
    auto& d = db();
    sqlite::Transaction t(d);
    std::int64_t walked = 0;
    std::size_t size = FIRST_BATCH;
    std::vector<QString> batch;
    bool ended = false;
    while (!ended) {
        batch.clear();
        while (batch.size() < size) {
            auto v = next();
            if (!v) {
                ended = true;
                break;
            }
            batch.push_back(std::move(*v));
        }
        if (batch.empty()) break;
        if (const auto f = first_free(batch)) {
            const QString& value = batch[std::size_t(f->index)];
            if (!f->id) {
                // The look-up found no row; a row that is there after all
                // (a value the look-up could not match) must not be handed out.
                if (!insert_reserved(value, operator_, program))
                    throw RuntimeError(QStringLiteral("Could not reserve %1: it is already in the register.").arg(value));
            } else {
                d.prepare("UPDATE parts SET status = 'RESERVED', created_at = ?2, operator = ?3, program = ?4, "
                          "lased_at = NULL, verified_at = NULL, scanned = NULL WHERE id = ?1")
                    .bind_all(*f->id, now_text(), operator_, program)
                    .run();
            }
            t.commit();
            return ListClaim{value, walked + f->index + 1, f->id && f->status == QLatin1String("FAIL")};
        }
        walked += std::int64_t(batch.size());
        size = std::min(size * 4, MAX_BATCH);
    }
    return std::nullopt;
}

// ---- Counts and rows ------------------------------------------------------

std::int64_t SerialDB::used_count(const QStringList& values)
{
    // A value listed twice is still one row.
    QSet<QString> seen;
    std::vector<const QString*> distinct;
    distinct.reserve(std::size_t(values.size()));
    for (const QString& v : values)
        if (!seen.contains(v)) {
            seen.insert(v);
            distinct.push_back(&v);
        }
    std::int64_t total = 0;
    for (std::size_t at = 0; at < distinct.size(); at += USED_CHUNK) {
        auto st = db().prepare(USED_COUNT_SQL.text);
        const std::size_t n = std::min<std::size_t>(USED_CHUNK, distinct.size() - at);
        for (std::size_t i = 0; i < n; ++i) st.bind(int(i + 1), *distinct[at + i]);
        if (st.step()) total += st.integer(0);
    }
    return total;
}

std::optional<PartRow> SerialDB::get(const QString& serial)
{
    auto st = db().prepare("SELECT id, serial, status, created_at, lased_at, verified_at, scanned, operator, program "
                           "FROM parts WHERE serial = ?1");
    st.bind(1, serial);
    if (!st.step()) return std::nullopt;
    return part_from(st);
}

bool SerialDB::exists(const QString& serial)
{
    auto st = db().prepare("SELECT 1 FROM parts WHERE serial = ?1");
    st.bind(1, serial);
    return st.step();
}

void SerialDB::mark_cancelled(const QString& serial)
{
    db().prepare("UPDATE parts SET status = 'CANCELLED' WHERE serial = ?1").bind_all(serial).run();
}

void SerialDB::mark_lased(const QString& serial)
{
    // The scan may be recorded before LightBurn reports the job started; the
    // result stays, and the part still counts as lased.
    db().prepare("UPDATE parts SET lased_at = ?2, "
                 "status = CASE WHEN status IN ('PASS', 'FAIL') THEN status ELSE 'LASED' END "
                 "WHERE serial = ?1")
        .bind_all(serial, now_text())
        .run();
}

void SerialDB::mark_result(const QString& serial, bool passed, const QString& scanned)
{
    db().prepare("UPDATE parts SET status = ?2, verified_at = ?3, scanned = ?4 WHERE serial = ?1")
        .bind_all(serial, passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"), now_text(), scanned)
        .run();
}

std::vector<PartRow> SerialDB::recent(int limit, std::int64_t after_id)
{
    auto st = db().prepare("SELECT id, serial, status, created_at, lased_at, verified_at, scanned, operator, program "
                           "FROM parts WHERE id > ?1 ORDER BY id DESC LIMIT ?2");
    st.bind_all(after_id, limit);
    std::vector<PartRow> rows;
    while (st.step()) rows.push_back(part_from(st));
    return rows;
}

std::int64_t SerialDB::last_id()
{
    auto st = db().prepare("SELECT COALESCE(MAX(id), 0) FROM parts");
    return st.step() ? st.integer(0) : 0;
}

TodayStats SerialDB::stats_today()
{
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    auto st = db().prepare("SELECT status, COUNT(*) FROM parts WHERE created_at >= ?1 GROUP BY status");
    st.bind(1, today);
    TodayStats s;
    while (st.step()) {
        const QString status = st.text(0);
        const std::int64_t n = st.integer(1);
        if (status == QLatin1String("PASS")) s.pass = n;
        if (status == QLatin1String("FAIL")) s.fail = n;
        if (status == QLatin1String("LASED") || status == QLatin1String("PASS") || status == QLatin1String("FAIL"))
            s.lased += n;
    }
    return s;
}
