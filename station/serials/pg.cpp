/*
 * Talks to a PostgreSQL server through libpq: it reads the address, sends parameters as text and
 * turns text replies into values. A Connection opens itself when built; run and exec then call
 * ensure_live, which may reconnect outside a transaction, and hand a failed reply to fail, which
 * frees it and throws an error by kind. The handle, the transaction flag and the prepared names
 * belong to one server session, and drop clears them together. A transaction goes begin,
 * statements, then commit or rollback; while it is open nothing reconnects or repeats a statement.
 */
#include "serials/pg.h"

#include <QRegularExpression>
#include <QUrl>
#include <charconv>
#include <cstring>
#include <libpq-fe.h>

#ifdef _WIN32
#  include <winsock2.h>
#else
#  include <poll.h>
#endif

namespace pg {

namespace {

// libpq's settings before the address's own: the address may change them.
// A server that does not answer in time fails the connection instead of
// hanging the station; keepalives find a dead server while the station
// waits for an answer.
const char* const DEFAULT_KEYS[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                                    "keepalives_count", "tcp_user_timeout"};
// Each value belongs to the key in the same place, so the two lists must change together. A silent
// server is given up after about 10 + 3 x 5 = 25 seconds of keepalives; tcp_user_timeout counts in
// milliseconds.
const char* const DEFAULT_VALUES[] = {"5", "1", "10", "5", "3", "15000"};

QString collapsed(QString s)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return s.replace(blanks, QStringLiteral(" ")).trimmed();
}

// The useful part of a libpq or server message: its first line, without the
// "connection to server at ... failed:" lead and the severity word.
QString short_reason(const QString& full)
{
    QString s = full.section(QLatin1Char('\n'), 0, 0);
    const QString lead = QStringLiteral("failed: ");
    const qsizetype cut = s.lastIndexOf(lead);
    if (cut >= 0) s = s.mid(cut + lead.size());
    // Looked for after the lead is cut, as startsWith sees the front alone: a line ending in
    // "failed: FATAL:  role x does not exist" becomes "role x does not exist".
    for (const char* sev : {"FATAL:", "ERROR:"})
        if (s.startsWith(QLatin1String(sev))) s = s.mid(int(std::strlen(sev)));
    s = collapsed(s);
    return s.isEmpty() ? QStringLiteral("no answer") : s;
}

bool lost_state(const char* sqlstate)
{
    if (!sqlstate) return false;
    const std::string s(sqlstate);
    // Connection exceptions, and the server shutting down or starting.
    return s.rfind("08", 0) == 0 || s == "57P01" || s == "57P02" || s == "57P03";
}

} // namespace

// ---- Address ------------------------------------------------------------

namespace {

// libpq reads the user and password up to the last @ and ends the host at
// the first / or ?: a password holding either is taken for part of the host
// and then shows, unscrubbed, in every message that names the server.
bool ambiguous(const QString& url)
{
    // Everything after the scheme is searched, the parameters too, so a lone @ in a parameter
    // behind the database name is refused as well: a / stands before it.
    const QString rest = url.section(QStringLiteral("://"), 1);
    const qsizetype at = rest.indexOf(QLatin1Char('@'));
    if (at < 0) return false;
    if (rest.count(QLatin1Char('@')) > 1) return true;
    for (const QChar c : rest.left(at))
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')) return true;
    return false;
}

// A server on this machine: a loopback address, localhost or a socket folder.
bool local_host(const QString& host)
{
    if (host.isEmpty() || host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@'))) return true;
    const QString h = host.toLower();
    return h == QLatin1String("localhost") || h == QLatin1String("::1") || h.startsWith(QLatin1String("127."));
}

// The first schema of a search_path that the address's options set.
QString schema_of(const QString& options, const QString& user)
{
    static const QRegularExpression set(QStringLiteral("(?:^|\\s)(?:-c\\s*|--)search_path=(\\S+)"));
    // For -c search_path=parts,public the capture is parts,public and the result parts. A quoted
    // name loses its quotes before it is compared, so "$user" in quotes also becomes the login's
    // name.
    const auto m = set.match(options);
    if (!m.hasMatch()) return QString::fromLatin1(DEFAULT_SCHEMA);
    QString first = m.captured(1).section(QLatin1Char(','), 0, 0).trimmed();
    if (first.size() >= 2 && first.startsWith(QLatin1Char('"')) && first.endsWith(QLatin1Char('"')))
        first = first.mid(1, first.size() - 2);
    if (first == QLatin1String("$user")) first = user;
    if (first.isEmpty() || first.startsWith(QLatin1String("pg_"))) return QString::fromLatin1(DEFAULT_SCHEMA);
    return first;
}

} // namespace

Address parse_address(const QString& url_in)
{
    const QString url = url_in.trimmed();
    const QString scheme = url.section(QStringLiteral("://"), 0, 0).toLower();
    if (!url.contains(QStringLiteral("://")) || (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres")))
        throw ValueError("The setting register.url must be empty (this station's own serials.db) or a "
                         "postgresql:// address");
    if (ambiguous(url))
        throw ValueError("The setting register.url can be read more than one way: write an @ / ? or # in its user "
                         "name or password percent-encoded (%40 %2F %3F %23)");
    Address a;
    a.url = url.toStdString();
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(a.url.c_str(), &err);
    if (!opts) {
        // The parser's message may quote the address, password and all.
        PQfreemem(err);
        throw ValueError("The setting register.url is not a valid postgresql:// address");
    }
    QString user, host, hosts, hostaddrs, port, dbname, options;
    bool sslmode = false;
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
        // PQconninfoParse fills in no defaults, so a value is null unless the address sets it;
        // sslmode therefore becomes true for any mode the address names.
        if (!o->val) continue;
        const QString v = QString::fromUtf8(o->val);
        const std::string k = o->keyword;
        if (k == "user") user = v;
        if (k == "host") hosts = v;
        if (k == "hostaddr") hostaddrs = v;
        if (k == "port") port = v;
        if (k == "dbname") dbname = v;
        if (k == "password") a.password = v;
        if (k == "options") options = v;
        if (k == "sslmode") sslmode = true;
    }
    PQconninfoFree(opts);
    host = hosts.section(QLatin1Char(','), 0, 0);
    if (host.isEmpty()) host = hostaddrs.section(QLatin1Char(','), 0, 0);
    // User u, host db, port 5433 and database parts show as u@db:5433/parts. The password is left
    // out, since this text goes into error messages; a missing database shows the user's name,
    // which is libpq's default.
    a.shown = (user.isEmpty() ? QString() : user + QLatin1Char('@')) +
              (host.isEmpty() ? QStringLiteral("localhost") : host) +
              (port.isEmpty() ? QString() : QLatin1Char(':') + port) + QLatin1Char('/') +
              (dbname.isEmpty() ? user : dbname);
    a.schema = schema_of(options, user);
    // Every host named, and every address given for one, must be this
    // machine's for a connection without TLS. The environment's PGHOST and
    // PGSSLMODE count as the address's own.
    if (hosts.isEmpty() && hostaddrs.isEmpty()) hosts = qEnvironmentVariable("PGHOST");
    // An empty list splits into one empty name, which counts as local, so a list that is not given
    // does not matter. The pair localhost,db is not local, because one remote host is enough.
    bool local = true;
    for (const QString& h : hosts.split(QLatin1Char(',')) + hostaddrs.split(QLatin1Char(',')))
        local = local && local_host(h.trimmed());
    a.tls_by_default = !local && !sslmode && qEnvironmentVariableIsEmpty("PGSSLMODE");
    return a;
}

QString scrubbed(const QString& text, const QString& password)
{
    if (password.isEmpty()) return text;
    QString out = text;
    out.replace(password, QStringLiteral("***"));
    // The address may spell it percent-encoded.
    const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(password));
    // Upper and lower case count as the same here because %2f and %2F spell the same character.
    if (encoded != password) out.replace(encoded, QStringLiteral("***"), Qt::CaseInsensitive);
    return out;
}

std::vector<std::optional<QString>> text_array(const QString& literal)
{
    std::vector<std::optional<QString>> out;
    const QString s = literal.trimmed();
    if (s.size() < 2 || s.front() != QLatin1Char('{') || s.back() != QLatin1Char('}')) return out;
    qsizetype i = 1;
    const qsizetype end = s.size() - 1;
    while (i < end) {
        QString v;
        bool quoted = false;
        if (s[i] == QLatin1Char('"')) {
            quoted = true;
            for (++i; i < end && s[i] != QLatin1Char('"'); ++i) {
                if (s[i] == QLatin1Char('\\') && i + 1 < end) ++i;
                v += s[i];
            }
            ++i;   // the closing quote
        } else {
            for (; i < end && s[i] != QLatin1Char(','); ++i) v += s[i];
        }
        // An unquoted NULL is the null element, while one in quotes is a text: {a,NULL,"NULL"}
        // gives a, nullopt and the text NULL.
        if (!quoted && v == QLatin1String("NULL"))
            out.emplace_back(std::nullopt);
        else
            out.emplace_back(v);
        ++i;   // the comma
    }
    return out;
}

// ---- Params -------------------------------------------------------------

Params& Params::add(const QString& v)
{
    values_.emplace_back(v.toStdString());
    return *this;
}

Params& Params::add(const std::string& v)
{
    values_.emplace_back(v);
    return *this;
}

Params& Params::add(std::int64_t v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    values_.emplace_back(std::string(buf, r.ptr));
    return *this;
}

Params& Params::add(bool v)
{
    values_.emplace_back(v ? "true" : "false");
    return *this;
}

Params& Params::add(std::nullopt_t)
{
    values_.emplace_back(std::nullopt);
    return *this;
}

Params& Params::add(const std::optional<QString>& v)
{
    return v ? add(*v) : add(std::nullopt);
}

void Params::append_element(std::string& out, const QString& v)
{
    // Quoting each element, even a plain one, keeps commas, braces, an empty text and the word
    // NULL from being read as array syntax. The text a"b goes out as "a\"b".
    out += '"';
    for (char c : v.toStdString()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// The pointers refer into values_, so they hold while this object lives and nothing more is added.
// A null pointer is how libpq is told NULL.
std::vector<const char*> Params::pointers() const
{
    std::vector<const char*> p;
    p.reserve(values_.size());
    for (const auto& v : values_) p.push_back(v ? v->c_str() : nullptr);
    return p;
}

// ---- Result -------------------------------------------------------------

Result::~Result()
{
    PQclear(r_);
}

int Result::rows() const
{
    return PQntuples(r_);
}

// A reply that lacks what the statement must return is the server's fault
// (or someone's change to the register's functions): an error, never a
// value made up from nothing.
const char* Result::cell(int row, int col, bool may_be_null) const
{
    const auto bad = [](const QString& what) {
        return DatabaseError(QStringLiteral("The parts register's server gave an answer the station can't use (%1). "
                                            "Ask the register's administrator to check it.")
                                 .arg(what));
    };
    if (row < 0 || row >= PQntuples(r_)) throw bad(QStringLiteral("no row %1").arg(row + 1));
    if (col < 0 || col >= PQnfields(r_)) throw bad(QStringLiteral("no column %1").arg(col + 1));
    // Asked before the value is read, since PQgetvalue gives an empty text for NULL. The pointer
    // returned below belongs to the reply and dies with it.
    if (PQgetisnull(r_, row, col)) {
        if (may_be_null) return nullptr;
        throw bad(QStringLiteral("NULL in column %1").arg(col + 1));
    }
    return PQgetvalue(r_, row, col);
}

bool Result::is_null(int row, int col) const
{
    return cell(row, col, true) == nullptr;
}

QString Result::text(int row, int col) const
{
    const char* p = cell(row, col, false);
    return QString::fromUtf8(p, PQgetlength(r_, row, col));
}

std::optional<QString> Result::opt_text(int row, int col) const
{
    if (is_null(row, col)) return std::nullopt;
    return text(row, col);
}

std::int64_t Result::integer(int row, int col) const
{
    const char* p = cell(row, col, false);
    const char* end = p + PQgetlength(r_, row, col);
    std::int64_t v = 0;
    const auto r = std::from_chars(p, end, v);
    // The whole cell must be the number: 12x, an empty cell and a value beyond the signed 64-bit
    // range are refused.
    if (r.ec != std::errc() || r.ptr != end)
        throw DatabaseError(QStringLiteral("The parts register's server gave an answer the station can't use (not a "
                                           "number in column %1). Ask the register's administrator to check it.")
                                .arg(col + 1));
    return v;
}

bool Result::boolean(int row, int col) const
{
    const char* p = cell(row, col, false);
    if (std::strcmp(p, "t") != 0 && std::strcmp(p, "f") != 0)
        throw DatabaseError(QStringLiteral("The parts register's server gave an answer the station can't use (not "
                                           "true or false in column %1). Ask the register's administrator to check "
                                           "it.")
                                .arg(col + 1));
    return p[0] == 't';
}

std::int64_t Result::changed() const
{
    const char* p = PQcmdTuples(r_);
    std::int64_t v = 0;
    std::from_chars(p, p + std::strlen(p), v);
    return v;
}

// ---- Connection ---------------------------------------------------------

Connection::Connection(Address address, const QString& application_name,
                       std::function<void(Connection&)> on_connect)
    : address_(std::move(address)), on_connect_(std::move(on_connect))
{
    // The server keeps 63 bytes of printable ASCII.
    for (QChar c : application_name)
        application_name_ += c.unicode() >= 32 && c.unicode() < 127 ? char(c.unicode()) : '?';
    // Each UTF-16 unit became one byte above, so the cut can't split a character. The minimum
    // keeps a shorter name from being padded with zero bytes.
    application_name_.resize(std::min<std::size_t>(application_name_.size(), 63));
    connect();
}

Connection::~Connection()
{
    drop();
}

void Connection::close()
{
    drop();
}

void Connection::drop() noexcept
{
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    in_tx_ = false;
    // Prepared names live in the server's session. Kept past it, they would make run() execute
    // statements the next session does not know.
    prepared_.clear();
}

QString Connection::message(const QString& text) const
{
    return scrubbed(text, address_.password);
}

QString Connection::reason() const
{
    return message(short_reason(QString::fromUtf8(conn_ ? PQerrorMessage(conn_) : "no connection")));
}

void Connection::connect()
{
    drop();
    std::vector<const char*> keys(std::begin(DEFAULT_KEYS), std::end(DEFAULT_KEYS));
    std::vector<const char*> values(std::begin(DEFAULT_VALUES), std::end(DEFAULT_VALUES));
    keys.push_back("application_name");
    values.push_back(application_name_.c_str());
    keys.push_back("client_encoding");
    values.push_back("UTF8");
    if (address_.tls_by_default) {
        keys.push_back("sslmode");
        values.push_back("verify-full");
    }
    keys.push_back("dbname");   // the address, last: its own settings win
    values.push_back(address_.url.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        // Taken before drop() frees the handle that holds the message. A failed connection still
        // has a handle to free.
        const QString why = reason();
        drop();
        throw RegisterUnavailable(
            QStringLiteral("The parts register at %1 can't be reached (%2). Check the network and the register's "
                           "server, then try again.")
                .arg(address_.shown, why));
    }
    // Notices ("already exists, skipping") are not for the operator.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    // on_connect_ may run statements on this object. The flag makes ensure_live return at once for
    // them, so they don't start a second connect() from inside this one.
    connecting_ = true;
    try {
        on_connect_(*this);
    } catch (...) {
        connecting_ = false;
        drop();
        throw;
    }
    connecting_ = false;
}

void Connection::ensure_live()
{
    if (connecting_) return;
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        // The open transaction ended with its session, and going on in a new one would lose its
        // earlier statements unnoticed. fail() throws, so connect() is not reached.
        if (in_tx_) fail(nullptr, true);
        connect();
        return;
    }
    if (in_tx_) return;
    // Connecting anew now lets the statement run instead of failing on a
    // connection the server has closed (a restart, an administrator).
    if (idle_input()) connect();
}

// Between statements the server normally sends nothing, so something to read means in practice
// that it closed the session. The poll waits 0 ms, and an error of the poll itself (-1) also
// counts; a false alarm outside a transaction costs a reconnect.
bool Connection::idle_input() const
{
#ifdef _WIN32
    WSAPOLLFD p{SOCKET(PQsocket(conn_)), POLLRDNORM, 0};
    return WSAPoll(&p, 1, 0) != 0;
#else
    pollfd p{PQsocket(conn_), POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
#endif
}

bool Connection::alive()
{
    return conn_ && PQstatus(conn_) == CONNECTION_OK && (in_tx_ || !idle_input());
}

// Takes ownership of r, which may be null, and ends in a throw on each path. The kinds are tried
// in order: a lost connection first, then a lock or a cancelled statement, a conflict, and the
// rest as a plain DatabaseError.
void Connection::fail(pg_result* r, bool lost)
{
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    // Copied because the field points into r, which is cleared before the codes are compared.
    const std::string sqlstate = state ? state : "";
    lost = lost || lost_state(state) || !conn_ || PQstatus(conn_) != CONNECTION_OK;
    QString primary;
    if (r && PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY))
        primary = message(collapsed(QString::fromUtf8(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY))));
    else
        primary = reason();
    if (r) PQclear(r);
    if (lost) {
        if (primary.isEmpty() || !r) primary = reason();
        drop();
        throw RegisterUnavailable(
            QStringLiteral("The connection to the parts register at %1 was lost (%2). Check the network and the "
                           "register's server, then try again.")
                .arg(address_.shown, primary));
    }
    if (sqlstate == "55P03" || sqlstate == "57014")
        throw RegisterBusy(QStringLiteral("The parts register at %1 is busy: another station is holding it locked. "
                                          "Try again in a moment.")
                               .arg(address_.shown));
    // run() repeats a lone statement by itself. Inside a transaction the server has given up
    // everything done so far, so the whole of it has to start again and the conflict goes to the
    // caller.
    if (sqlstate == "40001" || sqlstate == "40P01") throw Conflict(primary);
    throw DatabaseError(primary);
}

Result Connection::run(Sql sql, const Params& params, Again again)
{
    int conflicts = 0;
    for (int attempt = 0;; ++attempt) {
        ensure_live();
        pg_result* r = nullptr;
        auto it = prepared_.find(sql.text());
        if (it == prepared_.end()) {
            // The names are s0, s1 and so on. They stay unique because the map grows within a
            // session and is emptied only with it.
            const std::string name = "s" + std::to_string(prepared_.size());
            r = PQprepare(conn_, name.c_str(), sql.text(), 0, nullptr);
            ++sent_;
            if (PQresultStatus(r) == PGRES_COMMAND_OK) {
                PQclear(r);
                r = nullptr;
                it = prepared_.emplace(sql.text(), name).first;
            }
        }
        if (!r) {
            const auto values = params.pointers();
            r = PQexecPrepared(conn_, it->second.c_str(), params.size(), values.data(), nullptr, nullptr, 0);
            ++sent_;
            const auto status = PQresultStatus(r);
            if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return Result(r);
        }
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        // A statement of its own that lost a deadlock (or a serialization
        // check) was rolled back whole: it simply runs again.
        if (state && !in_tx_ && ++conflicts <= 5 &&
            (std::strcmp(state, "40P01") == 0 || std::strcmp(state, "40001") == 0)) {
            PQclear(r);
            // Undoes the loop's step, so a conflict does not use up the single retry after a
            // reconnect: attempt goes 0, -1, 0.
            --attempt;
            continue;
        }
        const bool lost = lost_state(state) || PQstatus(conn_) != CONNECTION_OK;
        // The connection may have broken after the server did the work, so a statement is sent
        // again just when the caller allows it, once, and outside a transaction, whose earlier
        // statements would be gone.
        if (lost && again == Again::after_reconnect && attempt == 0 && !in_tx_) {
            PQclear(r);
            drop();
            continue;
        }
        fail(r, lost);
    }
}

void Connection::exec(Sql sql)
{
    ensure_live();
    pg_result* r = PQexec(conn_, sql.text());
    ++sent_;
    const auto status = PQresultStatus(r);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        PQclear(r);
        return;
    }
    fail(r, false);
}

void Connection::begin()
{
    exec("BEGIN");
    // Set after BEGIN has succeeded, so exec() could still replace a dead connection for it; from
    // here on a lost one is an error.
    in_tx_ = true;
}

void Connection::commit()
{
    // The flag stays set while COMMIT is sent: on a connection known to be dead ensure_live then
    // throws instead of committing nothing in a new session. If COMMIT fails with the connection
    // intact, rollback() still sends its ROLLBACK.
    exec("COMMIT");
    in_tx_ = false;
}

void Connection::rollback() noexcept
{
    // The reply is dropped unread because nothing may be thrown from here. On a broken connection
    // nothing is sent: the server rolls back by itself when the session ends.
    if (conn_ && in_tx_ && PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
    in_tx_ = false;
}

} // namespace pg
