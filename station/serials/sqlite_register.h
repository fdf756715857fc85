#pragma once
// The parts register in the local SQLite file serials.db: one station, one
// connection.
//
// Every claim runs its look-ups and its write inside one BEGIN IMMEDIATE
// transaction, so no other connection can change the rows between what the
// claim reads and what it writes. The file keeps SQLite's rollback journal
// with synchronous=FULL: a commit returns only after the journal and the
// database are flushed to disk, so a serial the station shows survives a
// power cut. (The rollback journal also keeps serials.db a single file that
// can be copied as a backup at any moment, unlike WAL's -wal side file.)

#include "serials/register_backend.h"

#include <memory>

namespace sqlite {
class Database;
}

class SqliteRegister : public RegisterBackend {
public:
    // Opens (creating) the file and creates or extends the tables.
    explicit SqliteRegister(const QString& path);
    ~SqliteRegister() override;

    QString location() const override;
    void set_busy_timeout(int ms) override;
    void close(const std::set<QString>& keep) override;
    ReaderMaker reader() const override;

    std::optional<QString> claim_new(const std::function<QString()>& draw, std::uint64_t tries, const Claimant& who,
                                     const std::set<QString>& keep) override;
    std::optional<ListClaim> claim_first(const Candidates& values, const Claimant& who,
                                         const std::set<QString>& keep) override;
    // One station: what it holds is in its own memory (SerialDB's set).
    void hold(const QString&) override {}

    std::int64_t used_count(const std::vector<QString>& distinct_values) override;
    bool for_each_good_serial(const std::function<void(const QString&)>& fn) override;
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

private:
    sqlite::Database& db() const;
    void create_tables();
    // Inserts a RESERVED row unless the serial has one; true when inserted.
    // Runs inside the caller's write transaction.
    bool insert_reserved(const QString& serial, const Claimant& who);
    // The first claimable value of a batch, found by one query.
    struct Free {
        std::int64_t index = 0;           // in the batch, from 0
        std::optional<std::int64_t> id;   // its row, when it has one
        QString status;                   // the row's status
    };
    std::optional<Free> first_free(const std::vector<QString>& batch, const std::set<QString>& keep);

    std::unique_ptr<sqlite::Database> db_;
};
