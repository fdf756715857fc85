#include "serials/sqlite.h"

#include "common/log.h"

#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

namespace sqlite {

// ---- Statement ----------------------------------------------------------

Statement::~Statement()
{
    if (!st_) return;
    if (cached_)
        db_->release(st_);
    else
        sqlite3_finalize(st_);
}

Statement& Statement::bind(int i, const QString& v)
{
    return bind(i, v.toStdString());
}

Statement& Statement::bind(int i, const std::string& v)
{
    int rc = sqlite3_bind_text(st_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) db_->fail(rc);
    return *this;
}

Statement& Statement::bind(int i, std::int64_t v)
{
    int rc = sqlite3_bind_int64(st_, i, v);
    if (rc != SQLITE_OK) db_->fail(rc);
    return *this;
}

Statement& Statement::bind(int i, std::nullopt_t)
{
    int rc = sqlite3_bind_null(st_, i);
    if (rc != SQLITE_OK) db_->fail(rc);
    return *this;
}

Statement& Statement::bind(int i, const std::optional<QString>& v)
{
    return v ? bind(i, *v) : bind(i, std::nullopt);
}

bool Statement::step()
{
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // A failed step leaves the statement to be reset before it runs again.
    sqlite3_reset(st_);
    db_->fail(rc);
}

void Statement::run()
{
    while (step()) {
    }
    sqlite3_reset(st_);
}

void Statement::reset()
{
    sqlite3_reset(st_);
}

bool Statement::is_null(int col) const
{
    return sqlite3_column_type(st_, col) == SQLITE_NULL;
}

std::int64_t Statement::integer(int col) const
{
    return sqlite3_column_int64(st_, col);
}

QString Statement::text(int col) const
{
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    int n = sqlite3_column_bytes(st_, col);
    return p ? QString::fromUtf8(p, n) : QString();
}

std::optional<QString> Statement::opt_text(int col) const
{
    if (is_null(col)) return std::nullopt;
    return text(col);
}

// ---- Database -----------------------------------------------------------

namespace {

// A register (and the journal or WAL beside it) that others on this machine
// may read is made owner-only, and the log says so: it holds PIN digests.
void tighten(const QString& path)
{
#ifndef Q_OS_WIN
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const char* tail : {"", "-journal", "-wal", "-shm"}) {
        const QString file = path + QLatin1String(tail);
        const auto mode = QFile::permissions(file);
        if (!QFileInfo::exists(file) || !(mode & others)) continue;
        if (QFile::setPermissions(file, mode & ~others))
            slog::warning("%s was open to other users of this computer: made readable by its owner only", file);
        else
            slog::warning("%s is open to other users of this computer and could not be made owner-only", file);
    }
#else
    Q_UNUSED(path);
#endif
}

} // namespace

Database::Database(const QString& path, int busy_ms) : path_(path)
{
    // A new register is made owner-only before SQLite opens it: it holds the
    // operators' PIN digests. SQLite gives its journal the file's own mode.
    // (A file that can't be made here is left for SQLite to report.)
    if (!QFileInfo::exists(path)) {
        QFile fresh(path);
        fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } else {
        tighten(path);
    }
    const QByteArray file = path.toUtf8();
    int rc = sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        QString why = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError(why + QStringLiteral(": ") + path);
    }
    sqlite3_extended_result_codes(db_, 1);
    set_busy_timeout(busy_ms);
}

Database::~Database()
{
    close();
}

void Database::close()
{
    if (!db_) return;
    for (auto& [sql, c] : cache_) sqlite3_finalize(c.st);
    cache_.clear();
    // A statement still held by a caller would keep the file open; v2 closes
    // the connection once it is finalized instead of failing here.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Database::set_busy_timeout(int ms)
{
    sqlite3_busy_timeout(handle(), ms);
}

sqlite3* Database::handle() const
{
    if (!db_) throw DatabaseError(std::string("Cannot operate on a closed database."));
    return db_;
}

void Database::exec(Sql sql)
{
    char* err = nullptr;
    int rc = sqlite3_exec(handle(), sql.text(), nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK) fail(rc);
}

Statement Database::prepare(Sql sql)
{
    sqlite3* db = handle();
    auto it = cache_.find(sql.text());
    if (it != cache_.end() && !it->second.in_use) {
        it->second.in_use = true;
        return Statement(this, it->second.st, true);
    }
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.text(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    if (it == cache_.end()) {
        cache_[sql.text()] = Cached{st, true};
        return Statement(this, st, true);
    }
    // The cached copy is busy (a statement used inside its own loop): a
    // private one serves this time.
    return Statement(this, st, false);
}

void Database::release(sqlite3_stmt* st)
{
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    for (auto& [sql, c] : cache_)
        if (c.st == st) c.in_use = false;
}

std::int64_t Database::changes() const
{
    return sqlite3_changes64(handle());
}

std::int64_t Database::last_insert_rowid() const
{
    return sqlite3_last_insert_rowid(handle());
}

bool Database::in_transaction() const
{
    return db_ && !sqlite3_get_autocommit(db_);
}

void Database::fail(int rc) const
{
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw BusyError(QStringLiteral("The parts register %1 is busy: another program is holding it locked. "
                                       "Close the other program (or the other station) and try again.")
                            .arg(QFileInfo(path_).fileName()));
    // SQLite's own words for it ("database or disk is full") name neither
    // the file nor what to do.
    if (primary == SQLITE_FULL)
        throw DatabaseError(QStringLiteral("The parts register %1 can't be written: the disk is full. "
                                           "Free some space, then try again.")
                                .arg(QFileInfo(path_).fileName()));
    QString why = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw DatabaseError(why);
}

// ---- Transaction --------------------------------------------------------

Transaction::Transaction(Database& db) : db_(db)
{
    db_.exec("BEGIN IMMEDIATE");
    open_ = true;
}

Transaction::~Transaction()
{
    if (!open_ || !db_.in_transaction()) return;
    try {
        db_.exec("ROLLBACK");
    } catch (const std::exception&) {
        // A failed rollback leaves nothing to do here: SQLite rolls back a
        // transaction it can't finish when the connection goes on.
    }
}

void Transaction::commit()
{
    db_.exec("COMMIT");
    open_ = false;
}

} // namespace sqlite
