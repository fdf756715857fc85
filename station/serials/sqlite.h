#pragma once
// A small RAII layer over the SQLite C API for the register: one connection,
// prepared statements with bound parameters, and write transactions that roll
// back unless committed. SQL text can only come from string literals in the
// code (see Sql), so no outside value ever becomes part of a statement.

#include "common/errors.h"
#include "serials/register_errors.h"
#include "serials/sql_text.h"

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite {

// SQL text known when the program is compiled (see SqlText).
using Sql = SqlText;

// The register's database could not answer because another connection holds
// its lock past the busy timeout.
struct BusyError : RegisterBusy {
    explicit BusyError(const QString& m) : RegisterBusy(m) {}
};

class Database;

// One prepared statement. Parameters are numbered from 1, columns from 0.
// A statement handed out by Database::prepare is reset and its bindings
// cleared when the handle goes away, so it can be used again.
class Statement {
public:
    Statement(Statement&& o) noexcept : db_(o.db_), st_(o.st_), cached_(o.cached_) { o.st_ = nullptr; }
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    Statement& bind(int i, const QString& v);
    Statement& bind(int i, const std::string& v);   // UTF-8 text
    Statement& bind(int i, std::int64_t v);
    Statement& bind(int i, int v) { return bind(i, std::int64_t(v)); }
    Statement& bind(int i, std::nullopt_t);
    Statement& bind(int i, const std::optional<QString>& v);
    Statement& bind(int i, const char* v) = delete;   // say QString or std::string

    // Binds the values to parameters 1, 2, 3...
    template <class... A>
    Statement& bind_all(const A&... a)
    {
        int i = 0;
        (bind(++i, a), ...);
        return *this;
    }

    // Runs to the next row: true when one is there, false when done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();

    bool is_null(int col) const;
    std::int64_t integer(int col) const;
    QString text(int col) const;
    std::optional<QString> opt_text(int col) const;

private:
    friend class Database;
    Statement(Database* db, sqlite3_stmt* st, bool cached) : db_(db), st_(st), cached_(cached) {}
    Database* db_;
    sqlite3_stmt* st_;
    bool cached_;   // belongs to the database's cache, which finalizes it
};

class Database {
public:
    // Opens (creating) the file. Busy waits up to busy_ms, then fails with BusyError.
    Database(const QString& path, int busy_ms);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& path() const { return path_; }
    bool is_open() const { return db_ != nullptr; }
    void close();
    void set_busy_timeout(int ms);

    // Runs statements without parameters.
    void exec(Sql sql);
    // A prepared statement, kept for reuse by its text.
    Statement prepare(Sql sql);

    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;
    bool in_transaction() const;

    // Throws the error that belongs to SQLite's result code rc.
    [[noreturn]] void fail(int rc) const;

private:
    friend class Statement;
    sqlite3* handle() const;

    QString path_;
    sqlite3* db_ = nullptr;
    struct Cached {
        sqlite3_stmt* st = nullptr;
        bool in_use = false;
    };
    std::map<const char*, Cached> cache_;
    void release(sqlite3_stmt* st);
};

// BEGIN IMMEDIATE: the write lock is taken before the first look-up, so the
// look-ups and the writes of one transaction see no other writer in between.
// Rolls back on destruction unless commit() ran.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& db_;
    bool open_ = false;
};

} // namespace sqlite
