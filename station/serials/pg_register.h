#pragma once
// The parts register on a PostgreSQL server, shared by several stations
// (register.url = postgresql://...). Tables and functions: pg_schema.cpp.
//
// Each claim is one call of a server-side function: one round trip, one
// transaction, so a lost connection leaves it whole or undone. A list or
// counting claim leases the value it reserves (table held) until this
// station claims again, cancels or closes; other stations skip leased
// values, so two stations never hold the same value, and a value one station
// has on "OK TO LASE?" or at the laser is not handed to another. A generated
// serial relies on the unique serial. The station's name owns its leases:
// opening the register lets go of the leases a previous run of the same
// station left, and a second station with the same name is refused.

#include "serials/register_backend.h"

#include <memory>
#include <vector>

namespace pg {
class Connection;
}

class PgRegister : public RegisterBackend {
public:
    // Connects (RegisterUnavailable when the server can't be reached),
    // creates or extends the tables and lets go of this station's old leases
    // but those in keep (serials a run that ended mid-job left at the laser),
    // or of none with keep_all (the station does not know which those were).
    // A previous run of the station may still be finishing its last call on
    // the server: opening waits up to name_wait_ms for it.
    PgRegister(const QString& url, const QString& station, int name_wait_ms = NAME_WAIT_MS,
               const std::set<QString>& keep = {}, bool keep_all = false);
    // Longer than a statement waits for a lock, so the last call of a run
    // that was killed has ended.
    static constexpr int NAME_WAIT_MS = 3 * BUSY_TIMEOUT_MS;
    ~PgRegister() override;

    QString location() const override;
    void set_busy_timeout(int ms) override;
    void close(const std::set<QString>& keep) override;
    ReaderMaker reader() const override;

    std::optional<QString> claim_new(const std::function<QString()>& draw, std::uint64_t tries, const Claimant& who,
                                     const std::set<QString>& keep) override;
    std::optional<ListClaim> claim_first(const Candidates& values, const Claimant& who,
                                         const std::set<QString>& keep) override;
    void hold(const QString& serial) override;
    std::vector<QString> leases() override;

    std::int64_t used_count(const std::vector<QString>& distinct_values) override;
    std::optional<PartRow> get(const QString& serial) override;
    void mark_cancelled(const QString& serial, bool let_go) override;
    void mark_lased(const QString& serial, const QString& at) override;
    void set_program(const QString& serial, const QString& program) override;
    void mark_result(const QString& serial, const QString& status, const QString& at, const QString& scanned) override;
    std::vector<PartRow> recent(int limit, std::int64_t after_id) override;
    std::int64_t last_id() override;
    std::vector<std::pair<QString, std::int64_t>> status_counts_since(const QString& day) override;

    void ensure_admin(const std::function<std::optional<QString>()>& first_password_form, const QString& at) override;
    QStringList login_names(bool include_inactive) override;
    std::vector<OperatorRow> operator_rows() override;
    std::optional<Login> login(const QString& name) override;
    bool add_login(const QString& name, const std::optional<QString>& pin_form, const QString& at) override;
    void set_active(const QString& name, bool on) override;
    bool delete_login(const QString& name) override;
    void set_pin_form(const QString& stored_name, const std::optional<QString>& form) override;

    static void create_schema(pg::Connection& c);
    // Makes the session's names resolve in the register's schema only.
    static void use_schema(pg::Connection& c);
    // Statements this station has sent the server (round trips), for measurements.
    std::int64_t round_trips() const;

private:
    pg::Connection& conn() const;
    void make_admin(const std::function<std::optional<QString>()>& first_password_form, const QString& at);
    void start_session(pg::Connection& c);

    // How far the start of a list or count was found not free, and the
    // server's count of freed values at that moment (see pg_schema.cpp).
    struct Walked {
        QString key;                 // a counting sequence's key; empty for a list
        std::uint64_t prefix = 0;    // a list's: hash of its first `count` values
        std::int64_t count = 0;
        std::int64_t freed = 0;
        std::int64_t reach = 64;     // how far past `count` the last claim found its value
    };
    const Walked* walked_for(const Candidates& values) const;
    // Keeps what a claim found, in place of the entry it started from.
    void remember(const Candidates& values, const Walked* known, std::int64_t count, std::int64_t freed,
                  std::int64_t reach);

    QString station_;
    bool named_ = false;    // this run holds the station's name
    bool opened_ = false;   // from here on a reconnection must find the name free
    int busy_ms_;
    std::unique_ptr<pg::Connection> conn_;
    std::vector<Walked> walked_;   // most recent first
};
