#pragma once
// The parts register and the operator store, over one SQLite connection to
// serials.db. Only the UI thread uses it.
//
// Errors: a refused input (prefix, format without a varying box, operator
// name, admin password) throws ValueError; an exhausted source (no unused
// serial left) throws RuntimeError; anything the database itself refuses
// throws DatabaseError (sqlite::BusyError when another program holds the lock
// longer than the busy timeout). The messages are written for the operator.

#include "serials/formats.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace sqlite {
class Database;
}

// One row of `parts`. Absent values are nullopt.
struct PartRow {
    std::int64_t id = 0;
    QString serial;
    QString status;
    QString created_at;
    std::optional<QString> lased_at;
    std::optional<QString> verified_at;
    std::optional<QString> scanned;
    std::optional<QString> operator_;   // the column `operator`
    std::optional<QString> program;
};

// One login for the admin screen.
struct OperatorRow {
    QString name;
    bool active = true;
    bool is_admin = false;
    bool has_pin = false;
    std::int64_t lased = 0;
};

struct ListClaim {
    QString value;
    std::int64_t row = 0;   // position in the list, from 1
    bool retry = false;     // the value's last part failed
};

struct FormatClaim {
    QString serial;
    QString note;
};

struct TodayStats {
    std::int64_t lased = 0, pass = 0, fail = 0;
};

inline const QString ADMIN = QStringLiteral("admin");
// How long a statement waits for another connection's lock before failing.
inline constexpr int BUSY_TIMEOUT_MS = 5000;
// PBKDF2-HMAC-SHA256 rounds of a stored PIN ("pbkdf2$salt$digest").
inline constexpr int PIN_ITERATIONS = 120000;

class SerialDB {
public:
    using DigitSource = std::function<QString(int)>;

    // Opens (creating) the database, checks the prefix, migrates the tables
    // and makes sure an admin login exists with first_admin_password (used
    // only when the admin login has to be created or has no password).
    SerialDB(const QString& path, const QString& prefix, DigitSource digits = random_digits,
             const QString& first_admin_password = QStringLiteral("mabrick"));
    ~SerialDB();
    SerialDB(const SerialDB&) = delete;
    SerialDB& operator=(const SerialDB&) = delete;

    QString prefix() const { return prefix_; }
    QString path() const;
    // Tests shorten the wait for another connection's lock.
    void set_busy_timeout(int ms);

    // Claims. Each returns a serial whose RESERVED row is already committed.
    QString new_serial(int max_tries = 1000, const std::optional<QString>& operator_ = std::nullopt,
                       const std::optional<QString>& program = std::nullopt);
    FormatClaim new_from_format(const Pattern& pattern, const json& vary = "random", const json& start = 1,
                                const std::optional<QString>& operator_ = std::nullopt,
                                const std::optional<QString>& program = std::nullopt);
    ListClaim next_from_list(const QStringList& values, const std::optional<QString>& operator_ = std::nullopt,
                             const std::optional<QString>& program = std::nullopt);
    // The first free value of a sequence produced on demand: next() gives the
    // next value, or nullopt when the sequence ends.
    std::optional<ListClaim> _claim_first(const std::function<std::optional<QString>()>& next,
                                          const std::optional<QString>& operator_,
                                          const std::optional<QString>& program);

    // Serials this station has sent to the laser and not yet heard back on.
    // Their rows may still look unlased (RESERVED, or FAIL after an early
    // scan), but no counting or list claim hands them out until released.
    void hold(const QString& serial) { held_.insert(serial); }
    void release(const QString& serial) { held_.erase(serial); }
    bool is_held(const QString& serial) const { return held_.count(serial) != 0; }

    std::int64_t used_count(const QStringList& values);
    std::optional<PartRow> get(const QString& serial);
    bool exists(const QString& serial);
    void mark_cancelled(const QString& serial);
    // Records lased_at; the status becomes LASED unless a scan result (PASS
    // or FAIL) was already recorded for the part, which is kept.
    void mark_lased(const QString& serial);
    void mark_result(const QString& serial, bool passed, const QString& scanned);
    std::vector<PartRow> recent(int limit = 12, std::int64_t after_id = 0);
    std::int64_t last_id();
    TodayStats stats_today();
    void close();

    // Operators.
    void ensure_admin();
    QStringList operators(bool include_inactive = false);
    std::vector<OperatorRow> operator_rows();
    void add_operator(const QString& name, const QString& pin = {});
    bool is_admin(const std::optional<QString>& name);
    bool is_active(const std::optional<QString>& name);
    void set_active(const QString& name, bool on);
    void delete_operator(const QString& name);
    void set_pin(const QString& name, const std::optional<QString>& pin);
    bool needs_pin(const QString& name);
    bool check_pin(const QString& name, const std::optional<QString>& pin);
    static std::optional<QString> _pin_hash(const QString& name, const QString& pin);
    static bool _pin_ok(const std::optional<QString>& stored, const QString& name, const QString& pin);

private:
    sqlite::Database& db() const;
    void create_tables();
    // Inserts a RESERVED row unless the serial has one; true when inserted.
    // Runs inside the caller's write transaction.
    bool insert_reserved(const QString& serial, const std::optional<QString>& operator_,
                         const std::optional<QString>& program);
    // The first claimable value of a batch, found by one query.
    struct Free {
        std::int64_t index = 0;                // in the batch, from 0
        std::optional<std::int64_t> id;        // its row, when it has one
        QString status;                        // the row's status
    };
    std::optional<Free> first_free(const std::vector<QString>& batch);
    bool is_admin_login(const QString& name);

    QString prefix_;
    DigitSource digits_;
    QString first_admin_password_;
    std::unique_ptr<sqlite::Database> db_;
    std::set<QString> held_;
};
