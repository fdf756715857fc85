#pragma once
// One empty register on either backend, for the register's suites that run
// once per backend (TEST_P over REGISTER_BACKENDS): a serials.db in a
// temporary folder, or a schema of its own on the test program's PostgreSQL
// server.

#include "serials/pg_register.h"
#include "serials/serial_db.h"
#include "support/pg_server.h"
#include "support/register_helpers.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace testing_support {

enum class Backend { SQLite, PostgreSQL };

inline std::string backend_name(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

#define REGISTER_BACKENDS                                                                                        \
    ::testing::Values(testing_support::Backend::SQLite, testing_support::Backend::PostgreSQL),                     \
        testing_support::backend_name

class RegisterStore {
public:
    explicit RegisterStore(Backend b) : backend_(b)
    {
        location_ = b == Backend::SQLite ? dir_.filePath(QStringLiteral("serials.db")) : pg_fresh_url();
    }

    Backend backend() const { return backend_; }
    bool is_pg() const { return backend_ == Backend::PostgreSQL; }
    // The file, or the server's address (with its schema).
    const QString& location() const { return location_; }

    // The register as a station opens it. Each PostgreSQL opening is a
    // station of its own name unless one is given.
    std::unique_ptr<SerialDB> open(const QString& prefix = QStringLiteral("QVR"),
                                   SerialDB::DigitSource digits = random_digits,
                                   const QString& first_password = QStringLiteral("mabrick"),
                                   const QString& station = {}) const
    {
        if (!is_pg()) return std::make_unique<SerialDB>(location_, prefix, std::move(digits), first_password);
        static std::atomic<int> n{0};
        const QString name = station.isEmpty() ? QStringLiteral("test-station-%1").arg(++n) : station;
        const QString url = location_;
        return std::make_unique<SerialDB>([url, name] { return std::make_unique<PgRegister>(url, name); }, prefix,
                                          std::move(digits), first_password);
    }

    std::unique_ptr<RawSql> raw() const
    {
        if (is_pg()) return std::make_unique<RawPg>(location_);
        return std::make_unique<RawDb>(location_);
    }

    // A table's columns in their order.
    std::vector<std::string> columns(const std::string& table) const
    {
        if (is_pg())
            return raw()->column("SELECT column_name FROM information_schema.columns WHERE table_schema = "
                                 "current_schema() AND table_name = " +
                                 lit(table) + " ORDER BY ordinal_position");
        return raw()->column("SELECT name FROM pragma_table_info(" + lit(table) + ")");
    }

    // The same statement in each backend's words, for the few that differ.
    std::string sql(const std::string& sqlite, const std::string& postgres) const { return is_pg() ? postgres : sqlite; }

private:
    Backend backend_;
    QTemporaryDir dir_;
    QString location_;
};

} // namespace testing_support
