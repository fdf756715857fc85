#pragma once
// The parts register and the operator store. SerialDB holds the rules (the
// prefix, the three ways of claiming a serial, the messages, the PIN forms)
// over one backend: the local serials.db (the default) or a PostgreSQL
// server shared by several stations (register.url). Only one thread uses
// an object.
//
// Errors: a refused input (prefix, format without a varying box, operator
// name, admin password) throws ValueError; an exhausted source (no unused
// serial left) throws RuntimeError; anything the database itself refuses
// throws DatabaseError (RegisterBusy when another connection holds a lock
// longer than the busy timeout, RegisterUnavailable when the register's
// server can't be reached). The messages are written for the operator.

#include "serials/formats.h"
#include "serials/register_backend.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

struct FormatClaim {
    QString serial;
    QString note;
};

inline const QString ADMIN = QStringLiteral("admin");
// PBKDF2-HMAC-SHA256 rounds of a stored PIN ("pbkdf2$salt$digest").
inline constexpr int PIN_ITERATIONS = 120000;

class SerialDB {
public:
    using DigitSource = std::function<QString(int)>;

    using BackendMaker = std::function<std::unique_ptr<RegisterBackend>()>;

    // Opens (creating) the SQLite file, checks the prefix, migrates the
    // tables and makes sure an admin login exists with first_admin_password
    // (used only when the admin login has to be created or has no password).
    SerialDB(const QString& path, const QString& prefix, DigitSource digits = random_digits,
             const QString& first_admin_password = QStringLiteral("mabrick"));
    // The same over the backend that `make` opens once the prefix is checked.
    SerialDB(const BackendMaker& make, const QString& prefix, DigitSource digits = random_digits,
             const QString& first_admin_password = QStringLiteral("mabrick"));
    ~SerialDB();
    SerialDB(const SerialDB&) = delete;
    SerialDB& operator=(const SerialDB&) = delete;

    QString prefix() const { return prefix_; }
    // The SQLite file, or the server as user@host:port/database.
    QString path() const;
    QString location() const { return path(); }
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
    // In a shared register hold() also makes sure no other station has the
    // serial (HoldRefused when one has, or the serial is on a good part);
    // release() never fails.
    void hold(const QString& serial);
    void release(const QString& serial) { held_.erase(serial); }
    bool is_held(const QString& serial) const { return held_.count(serial) != 0; }
    // The serials a shared register has leased to this station (what its
    // last run had reserved or at the laser); empty for serials.db.
    std::vector<QString> leases() { return store().leases(); }

    std::int64_t used_count(const QStringList& values);
    // How far a list has got: how many of its values are on good parts, and
    // where the first value that is not stands (none when every one is).
    // values are distinct; index_of gives a value's place in them, or -1
    // (a look-up the caller keeps, such as a client list's). The register's
    // good rows are walked when there are fewer rows than values, else the
    // values are looked up, so the work follows the smaller of the two.
    struct ListUse {
        std::int64_t used = 0;
        std::optional<std::int64_t> next;
    };
    ListUse list_use(const QStringList& values, const std::function<qsizetype(const QString&)>& index_of);
    std::optional<PartRow> get(const QString& serial);
    bool exists(const QString& serial);
    void mark_cancelled(const QString& serial);
    // Records lased_at; the status becomes LASED unless a scan result (PASS
    // or FAIL) was already recorded for the part, which is kept.
    void mark_lased(const QString& serial);
    // Names the program the part is lased with (chosen again after the claim).
    void set_program(const QString& serial, const QString& program);
    void mark_result(const QString& serial, bool passed, const QString& scanned);
    std::vector<PartRow> recent(int limit = 12, std::int64_t after_id = 0);
    // How to open a reader of this register for an export on a worker
    // (see PartsReader): a connection of its own, made where it is used.
    ReaderMaker reader() const { return store().reader(); }
    std::int64_t last_id();
    TodayStats stats_today();
    // Closes the register. In a shared register the serials still held
    // (at the laser) stay kept from other stations until this one opens it
    // again with them in RegisterSettings::keep. Destroying the object
    // without close() lets go of nothing.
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
    RegisterBackend& store() const;
    bool is_admin_login(const QString& name);

    QString prefix_;
    DigitSource digits_;
    QString first_admin_password_;
    std::unique_ptr<RegisterBackend> backend_;
    std::set<QString> held_;
};

// What the station needs to open its register.
struct RegisterSettings {
    QString url;       // register.url: empty = serials.db in app_dir, else a postgresql:// address
    QString app_dir;   // the app folder
    QString prefix;    // serial_prefix
    QString first_admin_password = QStringLiteral("mabrick");
    SerialDB::DigitSource digits = random_digits;
    // This station's name in a shared register; empty = the computer's name
    // and the app folder. Two stations running at once need two names.
    QString station;
    // Serials the station's last run left at the laser: a shared register
    // keeps this station's hold on them (it lets go of its other old ones).
    std::set<QString> keep;
    // The station does not know what its last run left at the laser (its
    // file was damaged): a shared register keeps every old lease.
    bool keep_all = false;
};

// Opens the register the settings name. Throws ValueError for a bad prefix
// or address, RegisterUnavailable when the server can't be reached (the
// message says why and never holds a password; calling again retries), and
// DatabaseError for anything else.
std::unique_ptr<SerialDB> open_register(const RegisterSettings& settings);
