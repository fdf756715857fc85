#pragma once
// Helpers for the register's tests: a second, plain connection to a register
// (to build older tables, look at what is stored, or hold a lock from
// outside) and the message of a refused operation. RawSql is what both kinds
// of register offer; RawDb is the SQLite one (RawPg in pg_server.h).

#include "common/errors.h"

#include <QString>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace testing_support {

// Statements on a register, results as texts.
class RawSql {
public:
    using Row = std::vector<std::optional<std::string>>;
    virtual ~RawSql() = default;

    virtual std::vector<Row> rows(const std::string& sql) = 0;
    // Runs statements; a failure fails the test.
    virtual void exec(const std::string& sql) = 0;

    // The first column of the first row (nullopt when there is none or it is NULL).
    std::optional<std::string> value(const std::string& sql)
    {
        auto r = rows(sql);
        return r.empty() || r[0].empty() ? std::nullopt : r[0][0];
    }
    long long number(const std::string& sql) { return std::stoll(value(sql).value_or("0")); }

    // The first column of every row.
    std::vector<std::string> column(const std::string& sql)
    {
        std::vector<std::string> out;
        for (auto& r : rows(sql)) out.push_back(r.empty() ? "" : r[0].value_or("<null>"));
        return out;
    }
};

class RawDb : public RawSql {
public:
    explicit RawDb(const QString& path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path.toStdString();
    }
    ~RawDb() override { sqlite3_close_v2(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs statements; the SQLite result code (SQLITE_OK when all went well).
    int try_exec(const std::string& sql)
    {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    }
    void exec(const std::string& sql) override
    {
        if (try_exec(sql) != SQLITE_OK) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    }

    std::vector<Row> rows(const std::string& sql) override
    {
        std::vector<Row> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            Row r;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                r.push_back(t ? std::optional<std::string>(t) : std::nullopt);
            }
            out.push_back(std::move(r));
        }
        if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        return out;
    }

    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// A text as an SQL string literal, for test data only.
inline std::string lit(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// The message of the StationError that f throws (its kind into *kind), or
// "<no error>".
template <class F>
std::string error_of(F&& f, std::string* kind = nullptr)
{
    try {
        f();
    } catch (const StationError& e) {
        if (kind) *kind = e.kind();
        return e.what();
    }
    return "<no error>";
}

} // namespace testing_support
