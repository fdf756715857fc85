#include "serials/pg_register.h"

#include "serials/pg.h"

#include <QElapsedTimer>
#include <QSet>
#include <QThread>
#include <algorithm>

namespace {

// Every part row read back: times in the register's text form.
#define PART_COLUMNS                                                                                             \
    "id, serial, status, pg_catalog.to_char(created_at, 'YYYY-MM-DD\"T\"HH24:MI:SS'::text), "                    \
    "pg_catalog.to_char(lased_at, 'YYYY-MM-DD\"T\"HH24:MI:SS'::text), "                                           \
    "pg_catalog.to_char(verified_at, 'YYYY-MM-DD\"T\"HH24:MI:SS'::text), scanned, operator, program"

// A station's name is a session lock, per schema (one server may hold the
// registers of several floors).
#define TAKE_NAME                                                                                                 \
    "SELECT pg_catalog.pg_try_advisory_lock(pg_catalog.hashtextextended("                                        \
    "pg_catalog.current_setting('station.schema') || ':' || $1::text, 0::bigint))"

PartRow part_from(const pg::Result& r, int row)
{
    PartRow p;
    p.id = r.integer(row, 0);
    p.serial = r.text(row, 1);
    p.status = r.text(row, 2);
    p.created_at = r.text(row, 3);
    p.lased_at = r.opt_text(row, 4);
    p.verified_at = r.opt_text(row, 5);
    p.scanned = r.opt_text(row, 6);
    p.operator_ = r.opt_text(row, 7);
    p.program = r.opt_text(row, 8);
    return p;
}

// Candidates sent with one claim: the first batch reaches a little past
// where the last claim found its value; a batch without a free value is
// followed by one four times as long.
constexpr std::int64_t FIRST_BATCH = 64;
constexpr std::int64_t MAX_BATCH = 16384;
// Walks begun again at a freed value, before a walk begins at the start
// (which the server never calls stale).
constexpr int MAX_RESTARTS = 3;
// Walks found stale in one claim before it gives up: each costs a round trip.
constexpr int MAX_STALE = 100;

// FNV-1a (64 bits, a UTF-16 unit at a time) over the values, each value
// led by its length.
struct PrefixHash {
    std::uint64_t h = 14695981039346656037ull;
    void add(const QString& v)
    {
        mix(std::uint64_t(v.size()) & 0xffff);
        mix(std::uint64_t(v.size()) >> 16);
        for (QChar c : v) mix(c.unicode());
    }
    void mix(std::uint64_t unit)
    {
        h ^= unit;
        h *= 1099511628211ull;
    }
};

} // namespace

PgRegister::PgRegister(const QString& url, const QString& station, int name_wait_ms, const std::set<QString>& keep,
                       bool keep_all)
    : station_(station), busy_ms_(BUSY_TIMEOUT_MS)
{
    conn_ = std::make_unique<pg::Connection>(pg::parse_address(url), QStringLiteral("quorvel-station ") + station,
                                             [this](pg::Connection& c) { start_session(c); });
    for (int i = 0;; ++i) {
        try {
            create_schema(*conn_);
            break;
        } catch (const pg::Conflict&) {
            if (i >= 4) throw;   // stations opening together: the loser runs again
        }
    }
    // One run of a station at a time: a second one would let go of the
    // first one's leases below. A run that just ended may still be leaving.
    QElapsedTimer waited;
    waited.start();
    while (!named_ && waited.elapsed() < name_wait_ms) {
        QThread::msleep(100);
        named_ = conn_->run(TAKE_NAME, pg::Params().add(station_)).boolean(0, 0);
    }
    if (!named_)
        throw DatabaseError(QStringLiteral("Another station named %1 is using the parts register at %2. Close it, or "
                                           "give this station a name of its own.")
                                .arg(station_, conn_->address().shown));
    if (!keep_all)
        conn_->run("SELECT station_release($1, $2::text[])",
                   pg::Params().add(station_).add_array(keep.begin(), keep.end()));
    opened_ = true;
}

PgRegister::~PgRegister()
{
    // Only close() names what to keep: a register dropped without it (a
    // failed open, an error unwinding) keeps every lease, and the station's
    // next open settles them.
    conn_.reset();
}

void PgRegister::start_session(pg::Connection& c)
{
    c.exec("SET client_min_messages = warning; "
           "SET tcp_keepalives_idle = 10; SET tcp_keepalives_interval = 5; SET tcp_keepalives_count = 3");
    c.run("SELECT pg_catalog.set_config('lock_timeout', $1::text, false)",
          pg::Params().add(QString::number(busy_ms_) + "ms"));
    use_schema(c);
    // Every session of this run holds the station's name. Opening waits for
    // a run that just ended; a reconnection that finds the name taken works
    // no more: another run may have let go of this one's leases.
    named_ = c.run(TAKE_NAME, pg::Params().add(station_)).boolean(0, 0);
    if (opened_ && !named_)
        throw DatabaseError(QStringLiteral("The station name %1 is in use at the parts register at %2: another run "
                                           "of this station, or this station's lost connection, which the server "
                                           "lets go of within a minute. Try again then.")
                                .arg(station_, c.address().shown));
}

void PgRegister::use_schema(pg::Connection& c)
{
    // Names resolve in the register's schema only (built-ins first, the
    // session's temporary tables last): nothing another role made in public
    // or elsewhere is ever called.
    c.run("SELECT pg_catalog.set_config('search_path', pg_catalog.quote_ident($1::text) || ', pg_temp', false), "
          "pg_catalog.set_config('station.schema', $1::text, false)",
          pg::Params().add(c.address().schema));
}

QString PgRegister::location() const
{
    return conn_ ? conn_->address().shown : QString();
}

std::int64_t PgRegister::round_trips() const
{
    return conn_ ? conn_->sent() : 0;
}

pg::Connection& PgRegister::conn() const
{
    if (!conn_) throw DatabaseError(std::string("Cannot operate on a closed database."));
    return *conn_;
}

void PgRegister::set_busy_timeout(int ms)
{
    busy_ms_ = ms;
    conn().run("SELECT pg_catalog.set_config('lock_timeout', $1::text, false)",
               pg::Params().add(QString::number(ms) + "ms"));
}

void PgRegister::close(const std::set<QString>& keep)
{
    if (!conn_) return;
    // The leases go with the station, but those of parts at the laser.
    // Without a connection they stay until this station opens the register
    // again (quitting does not wait for a server that has gone).
    try {
        if (conn_->alive())
            conn_->run("SELECT station_release($1, $2::text[])",
                       pg::Params().add(station_).add_array(keep.begin(), keep.end()));
    } catch (const std::exception&) {
    }
    conn_.reset();
}

// ---- Claims ---------------------------------------------------------------

std::optional<QString> PgRegister::claim_new(const std::function<QString()>& draw, std::uint64_t tries,
                                             const Claimant& who, const std::set<QString>& keep)
{
    for (std::uint64_t i = 0; i < tries; ++i) {
        const QString serial = draw();
        const bool reserved = conn()
                                  .run("SELECT station_claim_new($1::text, $2::text, $3::text[], $4::timestamp, "
                                       "$5::text, $6::text)",
                                       pg::Params()
                                           .add(serial)
                                           .add(station_)
                                           .add_array(keep.begin(), keep.end())
                                           .add(who.at)
                                           .add(who.operator_)
                                           .add(who.program))
                                  .boolean(0, 0);
        if (reserved) return serial;
    }
    return std::nullopt;
}

const PgRegister::Walked* PgRegister::walked_for(const Candidates& values) const
{
    if (!values.key.isEmpty()) {
        for (const auto& w : walked_)
            if (w.key == values.key) return &w;
        return nullptr;
    }
    // A list is known by its values: one hash pass serves every entry, and
    // the longest entry that matches wins.
    std::vector<const Walked*> lists;
    for (const auto& w : walked_)
        if (w.key.isEmpty()) lists.push_back(&w);
    std::sort(lists.begin(), lists.end(), [](const Walked* a, const Walked* b) { return a->count < b->count; });
    PrefixHash h;
    std::int64_t at = 0;
    const Walked* best = nullptr;
    for (const Walked* w : lists) {
        for (; at < w->count; ++at) {
            const auto v = values.at(at);
            if (!v) return best;
            h.add(*v);
        }
        if (h.h == w->prefix) best = w;
    }
    return best;
}

void PgRegister::remember(const Candidates& values, const Walked* known, std::int64_t count, std::int64_t freed,
                          std::int64_t reach)
{
    Walked w;
    w.key = values.key;
    w.count = count;
    w.freed = freed;
    w.reach = std::max<std::int64_t>(reach, 1);
    if (w.key.isEmpty()) {
        // Hashing goes on from the entry the walk started from.
        PrefixHash h;
        std::int64_t i = 0;
        if (known && known->count <= count) {
            h.h = known->prefix;
            i = known->count;
        }
        for (; i < count; ++i) h.add(*values.at(i));
        w.prefix = h.h;
    }
    // One entry per sequence, most recent first, a few sequences at most.
    if (known) walked_.erase(walked_.begin() + (known - walked_.data()));
    walked_.insert(walked_.begin(), w);
    if (walked_.size() > 8) walked_.pop_back();
}

std::optional<ListClaim> PgRegister::claim_first(const Candidates& values, const Claimant& who,
                                                 const std::set<QString>& keep)
{
    const Walked* known = walked_for(values);
    const std::int64_t start = known ? known->count : 0;
    std::int64_t from = start;           // where the next batch starts
    std::int64_t seen = known ? known->freed : 0;
    std::int64_t size = std::clamp<std::int64_t>(known ? 2 * known->reach + 16 : FIRST_BATCH, FIRST_BATCH, MAX_BATCH);
    std::int64_t safe = from;            // values from the start known not free
    bool safe_grows = true;
    int restarts = 0, stale = 0;
    for (;;) {
        std::vector<QString> batch;
        for (std::int64_t i = from; i - from < size; ++i) {
            auto v = values.at(i);
            if (!v) break;
            batch.push_back(std::move(*v));
        }
        if (batch.empty() && from == 0) return std::nullopt;
        const pg::Result r = conn().run("SELECT pos, retry, freed, run, freed_values FROM station_claim_first("
                                        "$1::text[], $2::bigint, $3::bigint, $4::text, $5::text[], $6::timestamp, "
                                        "$7::text, $8::text)",
                                        pg::Params()
                                            .add_array(batch.begin(), batch.end())
                                            .add(from)
                                            .add(seen)
                                            .add(station_)
                                            .add_array(keep.begin(), keep.end())
                                            .add(who.at)
                                            .add(who.operator_)
                                            .add(who.program));
        const std::int64_t pos = r.integer(0, 0), freed = r.integer(0, 2), run = r.integer(0, 3);
        const auto batch_size = std::int64_t(batch.size());
        // The server only calls a walk stale when it began past the start,
        // and names a value of the batch: a register that answers otherwise
        // must not send this claim round for ever.
        if (pos < -1 || pos > batch_size || run < 0 || run > batch_size || (pos < 0 && from == 0))
            throw DatabaseError(QStringLiteral("The parts register at %1 gave an answer the station can't use (a "
                                               "claim at position %2 of %3). Ask the register's administrator to "
                                               "check it.")
                                    .arg(conn().address().shown)
                                    .arg(pos)
                                    .arg(batch_size));
        // Other stations freeing values all the time: the walk gives up
        // after a while rather than chase them.
        if (pos < 0 && ++stale > MAX_STALE)
            throw RegisterBusy(QStringLiteral("The parts register at %1 is busy: other stations keep freeing values "
                                              "while this one looks for one. Try again in a moment.")
                                   .arg(conn().address().shown));
        if (pos < 0) {
            // Values before this batch were freed since: the walk starts
            // again at the first of them, or at the start when the server
            // no longer knows which they were.
            std::int64_t again = 0;
            if (!r.is_null(0, 4) && ++restarts <= MAX_RESTARTS) {
                const auto freed_values = pg::text_array(r.text(0, 4));
                if (std::find(freed_values.begin(), freed_values.end(), std::nullopt) == freed_values.end()) {
                    QSet<QString> gone;
                    for (const auto& v : freed_values) gone.insert(*v);
                    for (again = 0; again < from; ++again)
                        if (gone.contains(*values.at(again))) break;
                    seen = freed;
                }
            }
            from = std::min(from, again);
            safe = std::min(safe, from);
            safe_grows = safe == from;
            size = FIRST_BATCH;
            continue;
        }
        if (from == 0) seen = freed;
        const std::int64_t looked = pos > 0 ? pos : std::int64_t(batch.size());
        if (safe_grows) {
            safe = from + run;
            safe_grows = run == looked;
        }
        if (pos > 0) {
            remember(values, known, safe, seen, from + pos - start);
            return ListClaim{batch[std::size_t(pos - 1)], from + pos, r.boolean(0, 1)};
        }
        if (batch.empty()) {
            remember(values, known, safe, seen, 1);
            return std::nullopt;
        }
        from += std::int64_t(batch.size());
        size = std::min(size * 4, MAX_BATCH);
    }
}

void PgRegister::hold(const QString& serial)
{
    const QString answer =
        conn()
            .run("SELECT station_hold($1::text, $2::text)", pg::Params().add(serial).add(station_),
                 pg::Again::after_reconnect)
            .text(0, 0);
    if (answer == QLatin1String("other"))
        throw HoldRefused(QStringLiteral("%1 is in use at another station, so it can't be lased here. "
                                          "Go HOME and take a new part.")
                               .arg(serial));
    if (answer == QLatin1String("used"))
        throw HoldRefused(QStringLiteral("%1 is already on a good part, so it can't be lased again. "
                                          "Go HOME and take a new part.")
                               .arg(serial));
    if (answer != QLatin1String("ok"))
        throw DatabaseError(QStringLiteral("The parts register at %1 gave an answer the station can't use (holding "
                                           "%2). Ask the register's administrator to check it.")
                                .arg(conn().address().shown, serial));
}

std::vector<QString> PgRegister::leases()
{
    const pg::Result r = conn().run("SELECT serial FROM held WHERE station = $1 ORDER BY serial",
                                    pg::Params().add(station_), pg::Again::after_reconnect);
    std::vector<QString> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back(r.text(i, 0));
    return out;
}

// ---- Counts and rows ------------------------------------------------------

std::int64_t PgRegister::used_count(const std::vector<QString>& distinct)
{
    return conn()
        .run("SELECT pg_catalog.count(*) FROM parts WHERE serial = ANY ($1::text[]) "
             "AND lased_at IS NOT NULL AND status <> 'FAIL'",
             pg::Params().add_array(distinct.begin(), distinct.end()), pg::Again::after_reconnect)
        .integer(0, 0);
}

std::optional<PartRow> PgRegister::get(const QString& serial)
{
    const auto r = conn().run("SELECT " PART_COLUMNS " FROM parts WHERE serial = $1", pg::Params().add(serial),
                              pg::Again::after_reconnect);
    if (!r.rows()) return std::nullopt;
    return part_from(r, 0);
}

void PgRegister::mark_cancelled(const QString& serial, bool let_go)
{
    conn().run("SELECT station_cancel($1::text, $2::text, $3::boolean)",
               pg::Params().add(serial).add(station_).add(let_go), pg::Again::after_reconnect);
}

void PgRegister::mark_lased(const QString& serial, const QString& at)
{
    conn().run("UPDATE parts SET lased_at = $2::timestamp, "
               "status = CASE WHEN status IN ('PASS', 'FAIL') THEN status ELSE 'LASED' END "
               "WHERE serial = $1",
               pg::Params().add(serial).add(at), pg::Again::after_reconnect);
}

void PgRegister::set_program(const QString& serial, const QString& program)
{
    conn().run("UPDATE parts SET program = $2 WHERE serial = $1", pg::Params().add(serial).add(program),
               pg::Again::after_reconnect);
}

void PgRegister::mark_result(const QString& serial, const QString& status, const QString& at, const QString& scanned)
{
    conn().run("UPDATE parts SET status = $2, verified_at = $3::timestamp, scanned = $4 WHERE serial = $1",
               pg::Params().add(serial).add(status).add(at).add(scanned), pg::Again::after_reconnect);
}

std::vector<PartRow> PgRegister::recent(int limit, std::int64_t after_id)
{
    const auto r = conn().run("SELECT " PART_COLUMNS " FROM parts WHERE id > $1 ORDER BY id DESC LIMIT $2",
                              pg::Params().add(after_id).add(limit), pg::Again::after_reconnect);
    std::vector<PartRow> rows;
    for (int i = 0; i < r.rows(); ++i) rows.push_back(part_from(r, i));
    return rows;
}

std::int64_t PgRegister::last_id()
{
    return conn()
        .run("SELECT COALESCE(pg_catalog.max(id), 0) FROM parts", {}, pg::Again::after_reconnect)
        .integer(0, 0);
}

std::vector<std::pair<QString, std::int64_t>> PgRegister::status_counts_since(const QString& day)
{
    const auto r = conn().run("SELECT status, pg_catalog.count(*) FROM parts WHERE created_at >= $1::timestamp "
                              "GROUP BY status",
                              pg::Params().add(day), pg::Again::after_reconnect);
    std::vector<std::pair<QString, std::int64_t>> out;
    for (int i = 0; i < r.rows(); ++i) out.emplace_back(r.text(i, 0), r.integer(i, 1));
    return out;
}

// ---- Exports ----------------------------------------------------------------

namespace {

// An export's reads on a connection of its own, without the station's name
// (it takes no leases): the worker that exports opens it.
class PgReader : public PartsReader {
public:
    explicit PgReader(const pg::Address& address)
        : conn_(address, QStringLiteral("quorvel-station export"),
                [](pg::Connection& c) {
                    c.exec("SET client_min_messages = warning");
                    PgRegister::use_schema(c);
                })
    {
    }

    std::int64_t count(const PartsQuery& q) override
    {
        return conn_
            .run("SELECT pg_catalog.count(*) FROM parts WHERE created_at >= $1::date AND created_at < $2::date + 1 "
                 "AND ($3::text IS NULL OR program = $3)",
                 pg::Params().add(q.from).add(q.to).add(q.program), pg::Again::after_reconnect)
            .integer(0, 0);
    }

    std::vector<PartRow> batch(const PartsQuery& q, std::int64_t after_id, int limit) override
    {
        const auto r = conn_.run("SELECT " PART_COLUMNS " FROM parts WHERE id > $1 AND created_at >= $2::date "
                                 "AND created_at < $3::date + 1 AND ($4::text IS NULL OR program = $4) "
                                 "ORDER BY id LIMIT $5",
                                 pg::Params().add(after_id).add(q.from).add(q.to).add(q.program).add(limit),
                                 pg::Again::after_reconnect);
        std::vector<PartRow> rows;
        rows.reserve(std::size_t(r.rows()));
        for (int i = 0; i < r.rows(); ++i) rows.push_back(part_from(r, i));
        return rows;
    }

private:
    pg::Connection conn_;
};

} // namespace

ReaderMaker PgRegister::reader() const
{
    const pg::Address address = conn().address();
    return [address] { return std::make_unique<PgReader>(address); };
}

// ---- Operators --------------------------------------------------------------

void PgRegister::ensure_admin(const std::function<std::optional<QString>()>& first_password_form, const QString& at)
{
    // Stations opening together may meet in a deadlock: the loser's
    // transaction was rolled back whole and runs again.
    for (int i = 0;; ++i) {
        try {
            return make_admin(first_password_form, at);
        } catch (const pg::Conflict&) {
            if (i >= 4) throw;
        }
    }
}

void PgRegister::make_admin(const std::function<std::optional<QString>()>& first_password_form, const QString& at)
{
    auto& c = conn();
    c.begin();
    try {
        // Stations opening at the same moment make one admin between them.
        c.run("SELECT pg_catalog.pg_advisory_xact_lock(7306712392::bigint)");
        if (c.run("SELECT 1 FROM operators WHERE is_admin LIMIT 1").rows()) {
            c.commit();
            return;
        }
        const auto r = c.run("SELECT name, pin_hash FROM operators WHERE station_nocase(name) = 'admin'::text");
        if (r.rows()) {
            const QString name = r.text(0, 0);
            const auto pin = r.opt_text(0, 1);
            if (!pin || pin->isEmpty())
                c.run("UPDATE operators SET is_admin = true, active = true, pin_hash = $2 WHERE name = $1",
                      pg::Params().add(name).add(first_password_form()));
            else
                c.run("UPDATE operators SET is_admin = true, active = true WHERE name = $1", pg::Params().add(name));
        } else {
            c.run("INSERT INTO operators (name, pin_hash, created_at, active, is_admin) "
                  "VALUES ('admin', $1, $2::timestamp, true, true)",
                  pg::Params().add(first_password_form()).add(at));
        }
        c.commit();
    } catch (...) {
        c.rollback();
        throw;
    }
}

QStringList PgRegister::login_names(bool include_inactive)
{
    const auto r = conn().run("SELECT name FROM operators WHERE active OR $1 "
                              "ORDER BY is_admin ASC, station_nocase(name) COLLATE \"C\" ASC",
                              pg::Params().add(include_inactive), pg::Again::after_reconnect);
    QStringList names;
    for (int i = 0; i < r.rows(); ++i) names << r.text(i, 0);
    return names;
}

std::vector<OperatorRow> PgRegister::operator_rows()
{
    // A login's count is its exact name (letter case included) on rows with
    // lased_at set, whatever their status.
    const auto r = conn().run(
        "SELECT o.name, o.active, o.is_admin, COALESCE(o.pin_hash, '') <> '', COALESCE(c.n, 0) FROM operators o "
        "LEFT JOIN (SELECT operator, pg_catalog.count(*) AS n FROM parts WHERE lased_at IS NOT NULL AND operator IS NOT NULL "
        "GROUP BY operator) c ON c.operator = o.name "
        "ORDER BY o.is_admin DESC, station_nocase(o.name) COLLATE \"C\" ASC",
        {}, pg::Again::after_reconnect);
    std::vector<OperatorRow> rows;
    for (int i = 0; i < r.rows(); ++i)
        rows.push_back(OperatorRow{r.text(i, 0), r.boolean(i, 1), r.boolean(i, 2), r.boolean(i, 3), r.integer(i, 4)});
    return rows;
}

std::optional<Login> PgRegister::login(const QString& name)
{
    const auto r = conn().run("SELECT name, pin_hash, active, is_admin FROM operators "
                              "WHERE station_nocase(name) = station_nocase($1::text)",
                              pg::Params().add(name), pg::Again::after_reconnect);
    if (!r.rows()) return std::nullopt;
    return Login{r.text(0, 0), r.opt_text(0, 1), r.boolean(0, 2), r.boolean(0, 3)};
}

bool PgRegister::add_login(const QString& name, const std::optional<QString>& pin_form, const QString& at)
{
    return conn()
               .run("INSERT INTO operators (name, pin_hash, created_at) VALUES ($1, $2, $3::timestamp) "
                    "ON CONFLICT DO NOTHING",
                    pg::Params().add(name).add(pin_form).add(at))
               .changed() != 0;
}

void PgRegister::set_active(const QString& name, bool on)
{
    conn().run("UPDATE operators SET active = $2 WHERE station_nocase(name) = station_nocase($1::text)",
               pg::Params().add(name).add(on), pg::Again::after_reconnect);
}

bool PgRegister::delete_login(const QString& name)
{
    return conn()
               .run("DELETE FROM operators WHERE station_nocase(name) = station_nocase($1::text)", pg::Params().add(name))
               .changed() != 0;
}

void PgRegister::set_pin_form(const QString& stored_name, const std::optional<QString>& form)
{
    conn().run("UPDATE operators SET pin_hash = $2 WHERE name = $1", pg::Params().add(stored_name).add(form),
               pg::Again::after_reconnect);
}
