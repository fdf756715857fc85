#pragma once
// A small layer over libpq for the shared parts register: one connection that
// connects again when it was lost, prepared statements with bound parameters,
// and failures turned into the register's errors with messages for the
// operator. SQL text can only come from string literals in the code
// (SqlText), so no outside value ever becomes part of a statement.
//
// The password of a postgresql:// address never leaves this layer: messages
// name the server as user@host:port/database, and the server's own messages
// are scrubbed of the password before they are passed on.

#include "serials/register_errors.h"
#include "serials/sql_text.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace pg {

using Sql = SqlText;

// The schema that holds the register when the address names none.
inline constexpr char DEFAULT_SCHEMA[] = "station_register";

// A register.url taken apart.
struct Address {
    std::string url;    // as given; holds the password when there is one: never shown or logged
    QString shown;      // user@host:port/database
    QString password;   // scrubbed from every message
    // The register's schema: the first one of the search_path the address
    // sets (?options=-csearch_path%3Dfloor2), else DEFAULT_SCHEMA.
    QString schema;
    // A server off this machine and no sslmode given: the connection must be
    // encrypted and the server's certificate match its name.
    bool tls_by_default = false;
};
// Reads a postgresql:// (or postgres://) address. Throws ValueError, without
// repeating the address, when it is not one, or when it could be read more
// than one way (an unencoded @ or / in the password).
Address parse_address(const QString& url);
// The text with every trace of the password replaced by "***".
QString scrubbed(const QString& text, const QString& password);

// The elements of a text[] value as the server writes it ({a,"b c",NULL}).
std::vector<std::optional<QString>> text_array(const QString& literal);

// A failure the caller may run again as it was: a deadlock or a
// serialization failure rolled the whole transaction back.
struct Conflict : DatabaseError {
    explicit Conflict(const QString& m) : DatabaseError(m) {}
};

// Parameters of one statement, sent as text ($1, $2, ... in order).
class Params {
public:
    Params& add(const QString& v);
    Params& add(const std::string& v);
    Params& add(std::int64_t v);
    Params& add(int v) { return add(std::int64_t(v)); }
    Params& add(bool v);
    Params& add(std::nullopt_t);
    Params& add(const std::optional<QString>& v);
    Params& add(const char*) = delete;   // say QString or std::string
    // A text[] array of the values.
    template <class It>
    Params& add_array(It first, It last)
    {
        std::string out = "{";
        for (It it = first; it != last; ++it) {
            if (out.size() > 1) out += ',';
            append_element(out, *it);
        }
        return add(out + "}");
    }

    int size() const { return int(values_.size()); }
    std::vector<const char*> pointers() const;

private:
    static void append_element(std::string& out, const QString& v);
    std::vector<std::optional<std::string>> values_;
};

// Reading a row or column the reply lacks, a NULL where a value must be, or
// a value of another kind throws DatabaseError.
class Result {
public:
    explicit Result(pg_result* r) : r_(r) {}
    Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
    Result& operator=(Result&&) = delete;
    Result(const Result&) = delete;
    ~Result();

    int rows() const;
    bool is_null(int row, int col) const;
    QString text(int row, int col) const;
    std::optional<QString> opt_text(int row, int col) const;
    std::int64_t integer(int row, int col) const;
    bool boolean(int row, int col) const;
    // Rows an INSERT, UPDATE or DELETE changed.
    std::int64_t changed() const;

private:
    // The cell's text; nullptr for NULL when may_be_null.
    const char* cell(int row, int col, bool may_be_null) const;
    pg_result* r_;
};

// Whether a statement may be sent once more after the connection was lost
// while it ran: reads and writes that come out the same when run twice may;
// a claim may not (it may have been committed before the answer was lost).
enum class Again { no, after_reconnect };

class Connection {
public:
    // Connects at once; throws RegisterUnavailable when the server can't be
    // reached. on_connect runs after every (re)connection. The application
    // name tells the server's administrator which station a session is.
    Connection(Address address, const QString& application_name, std::function<void(Connection&)> on_connect);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const Address& address() const { return address_; }
    bool is_open() const { return conn_ != nullptr; }
    // Open, and not closed by the server meanwhile (nothing is sent).
    bool alive();
    void close();

    // Runs one statement with its parameters. Lost connection: connects
    // anew and runs it once more when `again` allows, else throws
    // RegisterUnavailable. A lock not granted in time throws RegisterBusy.
    // Outside begin() .. commit(), a statement that lost a deadlock runs
    // again (it was rolled back whole); inside, it throws Conflict.
    Result run(Sql sql, const Params& params = {}, Again again = Again::no);
    // Runs statements without parameters (the schema, session settings).
    void exec(Sql sql);

    // Inside begin() .. commit() nothing is run again after a lost connection.
    void begin();
    void commit();
    void rollback() noexcept;
    bool in_transaction() const { return in_tx_; }
    // Statements sent so far (each one round trip), for measurements.
    std::int64_t sent() const { return sent_; }

private:
    void connect();
    void drop() noexcept;
    // Connects anew when the connection is gone or the server has closed it
    // while it was idle.
    void ensure_live();
    // Something to read on an idle connection: the server has said goodbye.
    bool idle_input() const;
    [[noreturn]] void fail(pg_result* r, bool lost);
    QString reason() const;
    QString message(const QString& text) const;

    Address address_;
    std::string application_name_;
    std::function<void(Connection&)> on_connect_;
    pg_conn* conn_ = nullptr;
    bool in_tx_ = false;
    bool connecting_ = false;
    std::int64_t sent_ = 0;
    std::map<const char*, std::string> prepared_;   // statement text -> its name on this connection
};

} // namespace pg
