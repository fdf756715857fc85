#pragma once
// The test program's own PostgreSQL server: started by scripts/pg-local in a
// temporary folder the first time a test asks for it, stopped when the
// program ends (and by the script's watchdog if the program dies), so every
// test program that needs one runs against a real server of its own.

#include "support/register_helpers.h"

#include <QString>
#include <string>

struct pg_conn;

namespace testing_support {

// postgresql://station:PASSWORD@127.0.0.1:PORT/postgres (the superuser; the
// server asks every login for its password).
QString pg_url();
// The server's folder (its socket, its password file).
QString pg_folder();
// The same server and login, another database.
QString pg_database_url(const QString& database);
// A new empty schema on the server, as an address whose connections work in
// it: every test gets a register of its own.
QString pg_fresh_url();
// The server stopped as a crash would stop it, and started again on its port.
void pg_restart();
void pg_stop();
void pg_start();

// A plain libpq connection beside the register's, to build tables, look at
// what the register holds, hold locks from outside or end sessions.
class RawPg : public RawSql {
public:
    explicit RawPg(const QString& url);
    ~RawPg() override;

    std::vector<Row> rows(const std::string& sql) override;
    void exec(const std::string& sql) override;
    // Runs statements; the error message, empty when all went well.
    std::string try_exec(const std::string& sql);

private:
    pg_conn* conn_ = nullptr;
};

} // namespace testing_support
