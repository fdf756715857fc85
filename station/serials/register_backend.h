#pragma once
// Where the parts register keeps its rows. SerialDB holds the rules (the
// prefix, the formats, the messages, the PIN forms) and hands each read and
// write to one backend: the local serials.db (SqliteRegister) or a
// PostgreSQL server shared by several stations (PgRegister). Both keep the
// same tables and columns and give the same answers; they differ in how a
// claim stays safe when other connections claim at the same moment.

#include "serials/register_errors.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

// How long a statement waits for another connection's lock before failing.
inline constexpr int BUSY_TIMEOUT_MS = 5000;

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

// One login as stored.
struct Login {
    QString name;
    std::optional<QString> pin_hash;
    bool active = true;
    bool is_admin = false;
};

struct ListClaim {
    QString value;
    std::int64_t row = 0;   // position in the list, from 1
    bool retry = false;     // the value's last part failed
};

struct TodayStats {
    std::int64_t lased = 0, pass = 0, fail = 0;
};

// Who reserves, and when (local time, YYYY-MM-DDTHH:MM:SS).
struct Claimant {
    std::optional<QString> operator_;
    std::optional<QString> program;
    QString at;
};

// The values a list or counting claim walks, by position from 0; nullopt
// past the last one. `key` names a sequence whose values follow from the key
// alone (a counting format with its start and step); it is empty when only
// the values themselves tell one sequence from another (a client list).
struct Candidates {
    std::function<std::optional<QString>(std::int64_t)> at;
    QString key;
};

// Which parts an export reads: reserved from the day `from` to the day `to`
// (both YYYY-MM-DD, both included), of one program or of all.
struct PartsQuery {
    QString from;
    QString to;
    std::optional<QString> program;
};

// Reads parts for an export over a connection of its own, so a worker
// thread can read while the station claims on its own connection. The rows
// come in short batches, each its own read, so a long export never keeps
// the station's claims waiting.
class PartsReader {
public:
    virtual ~PartsReader() = default;
    // How many parts the query finds now.
    virtual std::int64_t count(const PartsQuery& q) = 0;
    // Up to `limit` of the query's parts with an id above after_id, in id order.
    virtual std::vector<PartRow> batch(const PartsQuery& q, std::int64_t after_id, int limit) = 0;
};
// Opens a reader. It may be called on any thread; the reader it makes is
// then used by that thread alone.
using ReaderMaker = std::function<std::unique_ptr<PartsReader>()>;

class RegisterBackend {
public:
    virtual ~RegisterBackend() = default;

    // The file, or the server as user@host:port/database (never a password).
    virtual QString location() const = 0;
    virtual void set_busy_timeout(int ms) = 0;
    // keep: serials at the laser when the station closes; a shared register
    // keeps them from other stations until this station opens it again.
    // Only close lets go of leases: a backend destroyed without it keeps
    // them all.
    virtual void close(const std::set<QString>& keep) = 0;
    // How to open a reader for exports on the same register.
    virtual ReaderMaker reader() const = 0;

    // Claims. `keep` holds this station's serials on their way to the laser:
    // no claim hands them out. A generated serial is drawn up to `tries`
    // times and reserved only when it has no row; nullopt when every draw
    // was taken. claim_first reserves the first free candidate.
    virtual std::optional<QString> claim_new(const std::function<QString()>& draw, std::uint64_t tries,
                                             const Claimant& who, const std::set<QString>& keep) = 0;
    virtual std::optional<ListClaim> claim_first(const Candidates& values, const Claimant& who,
                                                 const std::set<QString>& keep) = 0;
    // The serial is about to be sent to the laser: no other station may
    // claim it until this station claims again. Throws HoldRefused when
    // another station has it or it is on a good part; any other error is a
    // failure of the register, which says nothing about the serial.
    virtual void hold(const QString& serial) = 0;
    // The serials this station holds leases on, as the register keeps them
    // (a shared register); empty where the station's own memory is all.
    virtual std::vector<QString> leases() { return {}; }

    virtual std::int64_t used_count(const std::vector<QString>& distinct_values) = 0;
    // Hands every serial on a good part (lased, not failed) to fn and answers
    // true; false when the backend leaves the caller to ask value by value.
    virtual bool for_each_good_serial(const std::function<void(const QString&)>& fn)
    {
        (void)fn;
        return false;
    }
    virtual std::optional<PartRow> get(const QString& serial) = 0;
    // let_go: the station is done with the part (it is not at the laser), so
    // a shared register lets other stations claim the value at once.
    virtual void mark_cancelled(const QString& serial, bool let_go) = 0;
    virtual void mark_lased(const QString& serial, const QString& at) = 0;
    // The program the part is lased with, when it changed after the claim.
    virtual void set_program(const QString& serial, const QString& program) = 0;
    virtual void mark_result(const QString& serial, const QString& status, const QString& at,
                             const QString& scanned) = 0;
    virtual std::vector<PartRow> recent(int limit, std::int64_t after_id) = 0;
    virtual std::int64_t last_id() = 0;
    // Rows per status whose created_at is not below the day (YYYY-MM-DD).
    virtual std::vector<std::pair<QString, std::int64_t>> status_counts_since(const QString& day) = 0;

    // Operators. Names match regardless of the case of A to Z.
    // ensure_admin asks for the first password's stored form only when it
    // has to store it.
    virtual void ensure_admin(const std::function<std::optional<QString>()>& first_password_form,
                              const QString& at) = 0;
    virtual QStringList login_names(bool include_inactive) = 0;
    virtual std::vector<OperatorRow> operator_rows() = 0;
    virtual std::optional<Login> login(const QString& name) = 0;
    // False when the name is taken.
    virtual bool add_login(const QString& name, const std::optional<QString>& pin_form, const QString& at) = 0;
    virtual void set_active(const QString& name, bool on) = 0;
    // False when there was no such login.
    virtual bool delete_login(const QString& name) = 0;
    virtual void set_pin_form(const QString& stored_name, const std::optional<QString>& form) = 0;
};
