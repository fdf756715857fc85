#include "serials/sqlite_register.h"

#include "common/json_file.h"
#include "serials/sqlite.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <algorithm>

namespace {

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
constexpr std::size_t WALK_FIRST_BATCH = 64;
constexpr std::size_t WALK_MAX_BATCH = 16384;

QString json_texts(const std::vector<QString>& values)
{
    json arr = json::array();
    for (const QString& v : values) arr.push_back(v.toStdString());
    return QString::fromStdString(arr.dump(-1, ' ', false, json::error_handler_t::replace));
}

} // namespace

SqliteRegister::SqliteRegister(const QString& path)
{
    db_ = std::make_unique<sqlite::Database>(path, BUSY_TIMEOUT_MS);
    // FULL: the journal and the file are synced before a commit returns;
    // fullfsync asks macOS to flush the drive's own cache too.
    db_->exec("PRAGMA synchronous = FULL");
    db_->exec("PRAGMA fullfsync = ON");
    create_tables();
}

SqliteRegister::~SqliteRegister() = default;

QString SqliteRegister::location() const
{
    return db_ ? db_->path() : QString();
}

void SqliteRegister::set_busy_timeout(int ms)
{
    db().set_busy_timeout(ms);
}

sqlite::Database& SqliteRegister::db() const
{
    if (!db_ || !db_->is_open()) throw DatabaseError(std::string("Cannot operate on a closed database."));
    return *db_;
}

void SqliteRegister::close(const std::set<QString>&)
{
    if (db_) db_->close();
}

void SqliteRegister::create_tables()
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

bool SqliteRegister::insert_reserved(const QString& serial, const Claimant& who)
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
        .bind_all(serial, who.at, who.operator_, who.program)
        .run();
    return true;
}

std::optional<QString> SqliteRegister::claim_new(const std::function<QString()>& draw, std::uint64_t tries,
                                                 const Claimant& who, const std::set<QString>&)
{
    sqlite::Transaction t(db());
    for (std::uint64_t i = 0; i < tries; ++i) {
        const QString serial = draw();
        // A serial with a row in any status is never handed out again.
        if (insert_reserved(serial, who)) {
            t.commit();
            return serial;
        }
    }
    return std::nullopt;
}

std::optional<SqliteRegister::Free> SqliteRegister::first_free(const std::vector<QString>& batch,
                                                               const std::set<QString>& keep)
{
    // The batch travels as one bound parameter, a JSON array of texts, and
    // is joined to parts through the UNIQUE index of serial. A value is free
    // when it has no row, or its row never reached the laser (RESERVED or
    // CANCELLED without lased_at), or its part failed; the lowest index wins.
    // Values held (on their way to the laser) are skipped.
    auto st = db().prepare("SELECT j.key, p.id, p.status FROM json_each(?1) AS j "
                           "LEFT JOIN parts AS p ON p.serial = j.value "
                           "WHERE (p.id IS NULL OR p.status = 'FAIL' "
                           "OR (p.status IN ('RESERVED', 'CANCELLED') AND p.lased_at IS NULL)) "
                           "AND j.value NOT IN (SELECT h.value FROM json_each(?2) AS h) "
                           "ORDER BY j.key LIMIT 1");
    st.bind(1, json_texts(batch));
    st.bind(2, json_texts(std::vector<QString>(keep.begin(), keep.end())));
    if (!st.step()) return std::nullopt;
    Free f;
    f.index = st.integer(0);
    if (!st.is_null(1)) f.id = st.integer(1);
    f.status = st.text(2);
    return f;
}

std::optional<ListClaim> SqliteRegister::claim_first(const Candidates& values, const Claimant& who,
                                                     const std::set<QString>& keep)
{
    auto& d = db();
    sqlite::Transaction t(d);
    std::int64_t walked = 0;
    std::size_t size = WALK_FIRST_BATCH;
    std::vector<QString> batch;
    bool ended = false;
    while (!ended) {
        batch.clear();
        while (batch.size() < size) {
            auto v = values.at(walked + std::int64_t(batch.size()));
            if (!v) {
                ended = true;
                break;
            }
            batch.push_back(std::move(*v));
        }
        if (batch.empty()) break;
        if (const auto f = first_free(batch, keep)) {
            const QString& value = batch[std::size_t(f->index)];
            if (!f->id) {
                // The look-up found no row; a row that is there after all
                // (a value the look-up could not match) must not be handed out.
                if (!insert_reserved(value, who))
                    throw RuntimeError(QStringLiteral("Could not reserve %1: it is already in the register.").arg(value));
            } else {
                d.prepare("UPDATE parts SET status = 'RESERVED', created_at = ?2, operator = ?3, program = ?4, "
                          "lased_at = NULL, verified_at = NULL, scanned = NULL WHERE id = ?1")
                    .bind_all(*f->id, who.at, who.operator_, who.program)
                    .run();
            }
            t.commit();
            return ListClaim{value, walked + f->index + 1, f->id && f->status == QLatin1String("FAIL")};
        }
        walked += std::int64_t(batch.size());
        size = std::min(size * 4, WALK_MAX_BATCH);
    }
    return std::nullopt;
}

// ---- Counts and rows ------------------------------------------------------

std::int64_t SqliteRegister::used_count(const std::vector<QString>& distinct)
{
    std::int64_t total = 0;
    for (std::size_t at = 0; at < distinct.size(); at += USED_CHUNK) {
        auto st = db().prepare(USED_COUNT_SQL.text);
        const std::size_t n = std::min<std::size_t>(USED_CHUNK, distinct.size() - at);
        for (std::size_t i = 0; i < n; ++i) st.bind(int(i + 1), distinct[at + i]);
        if (st.step()) total += st.integer(0);
    }
    return total;
}

bool SqliteRegister::for_each_good_serial(const std::function<void(const QString&)>& fn)
{
    auto st = db().prepare("SELECT serial FROM parts WHERE lased_at IS NOT NULL AND status <> 'FAIL'");
    while (st.step()) fn(st.text(0));
    return true;
}

std::optional<PartRow> SqliteRegister::get(const QString& serial)
{
    auto st = db().prepare("SELECT id, serial, status, created_at, lased_at, verified_at, scanned, operator, program "
                           "FROM parts WHERE serial = ?1");
    st.bind(1, serial);
    if (!st.step()) return std::nullopt;
    return part_from(st);
}

void SqliteRegister::mark_cancelled(const QString& serial, bool)
{
    db().prepare("UPDATE parts SET status = 'CANCELLED' WHERE serial = ?1").bind_all(serial).run();
}

void SqliteRegister::mark_lased(const QString& serial, const QString& at)
{
    db().prepare("UPDATE parts SET lased_at = ?2, "
                 "status = CASE WHEN status IN ('PASS', 'FAIL') THEN status ELSE 'LASED' END "
                 "WHERE serial = ?1")
        .bind_all(serial, at)
        .run();
}

void SqliteRegister::set_program(const QString& serial, const QString& program)
{
    db().prepare("UPDATE parts SET program = ?2 WHERE serial = ?1").bind_all(serial, program).run();
}

void SqliteRegister::mark_result(const QString& serial, const QString& status, const QString& at,
                                 const QString& scanned)
{
    db().prepare("UPDATE parts SET status = ?2, verified_at = ?3, scanned = ?4 WHERE serial = ?1")
        .bind_all(serial, status, at, scanned)
        .run();
}

std::vector<PartRow> SqliteRegister::recent(int limit, std::int64_t after_id)
{
    auto st = db().prepare("SELECT id, serial, status, created_at, lased_at, verified_at, scanned, operator, program "
                           "FROM parts WHERE id > ?1 ORDER BY id DESC LIMIT ?2");
    st.bind_all(after_id, limit);
    std::vector<PartRow> rows;
    while (st.step()) rows.push_back(part_from(st));
    return rows;
}

// ---- Exports ----------------------------------------------------------------

namespace {

// The register's times are text (YYYY-MM-DDTHH:MM:SS), so a day range is a
// text range: from the first day up to, not including, the day after the last.
QString day_after(const QString& day)
{
    return QDate::fromString(day, Qt::ISODate).addDays(1).toString(Qt::ISODate);
}

class SqliteReader : public PartsReader {
public:
    explicit SqliteReader(const QString& path) : db_(path, BUSY_TIMEOUT_MS) {}

    std::int64_t count(const PartsQuery& q) override
    {
        auto st = db_.prepare("SELECT COUNT(*) FROM parts WHERE created_at >= ?1 AND created_at < ?2 "
                              "AND (?3 IS NULL OR program = ?3)");
        st.bind_all(q.from, day_after(q.to), q.program);
        return st.step() ? st.integer(0) : 0;
    }

    std::vector<PartRow> batch(const PartsQuery& q, std::int64_t after_id, int limit) override
    {
        auto st = db_.prepare("SELECT id, serial, status, created_at, lased_at, verified_at, scanned, operator, "
                              "program FROM parts WHERE id > ?1 AND created_at >= ?2 AND created_at < ?3 "
                              "AND (?4 IS NULL OR program = ?4) ORDER BY id LIMIT ?5");
        st.bind_all(after_id, q.from, day_after(q.to), q.program, limit);
        std::vector<PartRow> rows;
        rows.reserve(std::size_t(std::max(0, limit)));
        while (st.step()) rows.push_back(part_from(st));
        return rows;
    }

private:
    sqlite::Database db_;
};

} // namespace

ReaderMaker SqliteRegister::reader() const
{
    const QString path = db().path();
    return [path] { return std::make_unique<SqliteReader>(path); };
}

std::int64_t SqliteRegister::last_id()
{
    auto st = db().prepare("SELECT COALESCE(MAX(id), 0) FROM parts");
    return st.step() ? st.integer(0) : 0;
}

std::vector<std::pair<QString, std::int64_t>> SqliteRegister::status_counts_since(const QString& day)
{
    auto st = db().prepare("SELECT status, COUNT(*) FROM parts WHERE created_at >= ?1 GROUP BY status");
    st.bind(1, day);
    std::vector<std::pair<QString, std::int64_t>> out;
    while (st.step()) out.emplace_back(st.text(0), st.integer(1));
    return out;
}

// ---- Operators --------------------------------------------------------------

void SqliteRegister::ensure_admin(const std::function<std::optional<QString>()>& first_password_form,
                                  const QString& at)
{
    auto& d = db();
    sqlite::Transaction t(d);
    if (d.prepare("SELECT 1 FROM operators WHERE is_admin = 1 LIMIT 1").step()) return;

    std::optional<QString> pin_hash;
    bool found = false;
    {
        auto st = d.prepare("SELECT pin_hash FROM operators WHERE name = ?1");
        st.bind(1, QStringLiteral("admin"));
        if (st.step()) {
            found = true;
            pin_hash = st.opt_text(0);
        }
    }
    if (found) {
        if (!pin_hash || pin_hash->isEmpty())
            d.prepare("UPDATE operators SET is_admin = 1, active = 1, pin_hash = ?2 WHERE name = ?1")
                .bind_all(QStringLiteral("admin"), first_password_form())
                .run();
        else
            d.prepare("UPDATE operators SET is_admin = 1, active = 1 WHERE name = ?1")
                .bind_all(QStringLiteral("admin"))
                .run();
    } else {
        d.prepare("INSERT INTO operators (name, pin_hash, created_at, active, is_admin) VALUES (?1, ?2, ?3, 1, 1)")
            .bind_all(QStringLiteral("admin"), first_password_form(), at)
            .run();
    }
    t.commit();
}

QStringList SqliteRegister::login_names(bool include_inactive)
{
    auto st = include_inactive ? db().prepare("SELECT name FROM operators ORDER BY is_admin ASC, name ASC")
                               : db().prepare("SELECT name FROM operators WHERE active <> 0 "
                                              "ORDER BY is_admin ASC, name ASC");
    QStringList names;
    while (st.step()) names << st.text(0);
    return names;
}

std::vector<OperatorRow> SqliteRegister::operator_rows()
{
    // One pass over parts for every login's count: a login's count is its
    // exact name (letter case included) on rows with lased_at set.
    QHash<QString, std::int64_t> lased;
    {
        auto st = db().prepare("SELECT operator, COUNT(*) FROM parts "
                               "WHERE lased_at IS NOT NULL AND operator IS NOT NULL GROUP BY operator");
        while (st.step()) lased.insert(st.text(0), st.integer(1));
    }
    auto st = db().prepare("SELECT name, active, is_admin, pin_hash FROM operators ORDER BY is_admin DESC, name ASC");
    std::vector<OperatorRow> rows;
    while (st.step()) {
        OperatorRow r;
        r.name = st.text(0);
        r.active = st.integer(1) != 0;
        r.is_admin = st.integer(2) != 0;
        r.has_pin = !st.is_null(3) && !st.text(3).isEmpty();
        r.lased = lased.value(r.name, 0);
        rows.push_back(r);
    }
    return rows;
}

std::optional<Login> SqliteRegister::login(const QString& name)
{
    auto st = db().prepare("SELECT name, pin_hash, active, is_admin FROM operators WHERE name = ?1");
    st.bind(1, name);
    if (!st.step()) return std::nullopt;
    return Login{st.text(0), st.opt_text(1), st.integer(2) != 0, st.integer(3) != 0};
}

bool SqliteRegister::add_login(const QString& name, const std::optional<QString>& pin_form, const QString& at)
{
    auto& d = db();
    d.prepare("INSERT INTO operators (name, pin_hash, created_at) VALUES (?1, ?2, ?3) ON CONFLICT (name) DO NOTHING")
        .bind_all(name, pin_form, at)
        .run();
    return d.changes() != 0;
}

void SqliteRegister::set_active(const QString& name, bool on)
{
    db().prepare("UPDATE operators SET active = ?2 WHERE name = ?1").bind_all(name, on ? 1 : 0).run();
}

bool SqliteRegister::delete_login(const QString& name)
{
    auto& d = db();
    d.prepare("DELETE FROM operators WHERE name = ?1").bind_all(name).run();
    return d.changes() != 0;
}

void SqliteRegister::set_pin_form(const QString& stored_name, const std::optional<QString>& form)
{
    db().prepare("UPDATE operators SET pin_hash = ?2 WHERE name = ?1").bind_all(stored_name, form).run();
}
