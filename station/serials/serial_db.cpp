// The parts register's rules: the prefix, the three ways of claiming a
// serial, the marks and the read-outs, over the backend that keeps the rows.
// The operator store of the same object is in operators.cpp, the choice of
// backend in open_register.cpp.

#include "serials/serial_db.h"

#include "common/errors.h"
#include "common/values.h"
#include "serials/sqlite_register.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>

namespace {

// The prefix as the register keeps it: trimmed, upper-cased, then exactly
// three letters or digits (counted as code points).
QString checked_prefix(const QString& setting)
{
    // Trimming and upper-casing come before the count because they can change the length: " ab1 "
    // becomes "AB1" and passes, and a German sharp s becomes two letters.
    const QString p = setting.trimmed().toUpper();
    const QList<uint> cps = p.toUcs4();
    bool ok = cps.size() == 3;
    for (uint cp : cps) ok = ok && QChar::isLetterOrNumber(char32_t(cp));
    if (!ok)
        throw ValueError(QStringLiteral("Serial prefix must be exactly 3 letters/numbers, got '%1'").arg(p));
    return p;
}

} // namespace

// Delegates to the other constructor, which calls the maker before it returns, so holding path by
// reference is enough.
SerialDB::SerialDB(const QString& path, const QString& prefix, DigitSource digits,
                   const QString& first_admin_password)
    : SerialDB([&path] { return std::make_unique<SqliteRegister>(path); }, prefix, std::move(digits),
               first_admin_password)
{
}

SerialDB::SerialDB(const BackendMaker& make, const QString& prefix, DigitSource digits,
                   const QString& first_admin_password)
    : prefix_(checked_prefix(prefix)), digits_(std::move(digits)), first_admin_password_(first_admin_password)
{
    // The initializer list has checked the prefix by now, so a bad one throws before any register
    // is opened or created. ensure_admin() comes last because it needs both the open backend and
    // the stored first password.
    backend_ = make();
    ensure_admin();
}

SerialDB::~SerialDB() = default;

QString SerialDB::path() const
{
    // Unlike the operations that go through store(), this still answers after close(), with empty
    // text.
    return backend_ ? backend_->location() : QString();
}

void SerialDB::set_busy_timeout(int ms)
{
    store().set_busy_timeout(ms);
}

RegisterBackend& SerialDB::store() const
{
    // The register operations reach the backend through here, so using a closed register ends in a
    // DatabaseError and not in a null dereference.
    if (!backend_) throw DatabaseError(std::string("Cannot operate on a closed database."));
    return *backend_;
}

void SerialDB::close()
{
    // Closing twice is no error; using the register afterwards is.
    if (backend_) backend_->close(held_);
    // From here on store() throws. held_ is left as it was, so is_held() still answers.
    backend_.reset();
}

// ---- Claims ---------------------------------------------------------------

QString SerialDB::new_serial(int max_tries, const std::optional<QString>& operator_,
                             const std::optional<QString>& program)
{
    // A serial with a row in any status is never handed out again.
    const auto serial = store().claim_new([this] { return prefix_ + digits_(DIGITS); },
                                          std::uint64_t(std::max(0, max_tries)), {operator_, program, now_text()},
                                          held_);
    if (!serial) throw RuntimeError("Could not find an unused serial number");
    return *serial;
}

FormatClaim SerialDB::new_from_format(const Pattern& pattern, const json& vary, const json& start,
                                      const std::optional<QString>& operator_,
                                      const std::optional<QString>& program)
{
    // An empty box is a nullopt in the pattern. With none there is a single possible serial, so
    // the format is refused before anything is claimed.
    const auto k = std::count(pattern.begin(), pattern.end(), std::nullopt);
    if (k == 0)
        throw ValueError(QStringLiteral(
            "The serial format has no empty box, so every serial would be the same. "
            "Leave at least one box empty in SETUP \u2192 SERIAL FORMAT."));
    const std::uint64_t capacity = format_capacity(pattern);
    const QString label = format_label(pattern);

    // vary is either the word "random", in any letter case, or the step of a count; any other
    // value goes to json_to_int below.
    if (vary.is_string() && QString::fromStdString(vary.get<std::string>()).toLower() == QLatin1String("random")) {
        // Three draws per possible serial, kept between 1000 and 20000: a capacity of 10 gives
        // 1000 tries, 5000 gives 15000, and a million gives 20000. The upper limit bounds the time
        // spent on a nearly full format.
        const std::uint64_t tries = std::max<std::uint64_t>(1000, std::min<std::uint64_t>(3 * capacity, 20000));
        const auto serial = store().claim_new([&] { return fill_format(pattern, secure_below(capacity)); }, tries,
                                              {operator_, program, now_text()}, held_);
        if (!serial)
            throw RuntimeError(QStringLiteral("No unused serial left in the format %1. Add an empty box or change "
                                              "the fixed characters in SETUP \u2192 SERIAL FORMAT.")
                                   .arg(label));
        return {*serial, QStringLiteral("random")};
    }

    // A step of at least 1 keeps the walk moving forward and the division in counted.at away from
    // zero. A negative start would turn into a huge number in the unsigned arithmetic there, so it
    // is raised to 0.
    const long long step = std::max(1LL, json_to_int(vary, "step"));
    const long long first = std::max(0LL, json_to_int(start, "start"));
    // Candidates first, first + step, ... below capacity, made as the walk
    // reaches them. The key names the sequence: the format, start and step.
    Candidates counted;
    json key = json::array({"count", first, step});
    // Fixed boxes go in as strings and empty ones as null, so the two can't be confused. A fixed A
    // and two empty boxes, counted from 1 by 1, give ["count",1,1,"A",null,null].
    for (const auto& box : pattern) key.push_back(box ? json(box->toStdString()) : json(nullptr));
    counted.key = QString::fromStdString(key.dump(-1, ' ', false, json::error_handler_t::replace));
    // The lambda refers to locals of this call, so it is valid only while claim_first runs.
    counted.at = [&](std::int64_t i) -> std::optional<QString> {
        const std::uint64_t f = std::uint64_t(first), s = std::uint64_t(step);
        // Dividing instead of multiplying keeps a large i from wrapping around, and testing f
        // first keeps the subtraction from going below zero. With capacity 100, start 1 and step
        // 10, (99 - 1) / 10 = 9, so positions 0 to 9 give 1 to 91 and position 10 ends the walk.
        if (i < 0 || f >= capacity || std::uint64_t(i) > (capacity - 1 - f) / s) return std::nullopt;
        return fill_format(pattern, f + std::uint64_t(i) * s);
    };
    const auto claim = store().claim_first(counted, {operator_, program, now_text()}, held_);
    if (!claim)
        throw RuntimeError(QStringLiteral("All numbers in the format %1 (from %2, by %3) are used. "
                                          "Change the format or the start in SETUP \u2192 SERIAL FORMAT.")
                               .arg(label)
                               .arg(first)
                               .arg(step));
    return {claim->value, claim->retry ? QStringLiteral("same number again (its last part failed)")
                                       : QStringLiteral("next number (by %1)").arg(step)};
}

ListClaim SerialDB::next_from_list(const QStringList& values, const std::optional<QString>& operator_,
                                   const std::optional<QString>& program)
{
    // The key stays empty because a list has no short description that would tell it from another
    // one.
    Candidates listed;
    listed.at = [&](std::int64_t i) -> std::optional<QString> {
        if (i < 0 || i >= values.size()) return std::nullopt;
        return values[qsizetype(i)];
    };
    const auto claim = store().claim_first(listed, {operator_, program, now_text()}, held_);
    if (!claim)
        throw RuntimeError(QStringLiteral("All %1 serial numbers in the list have been used. "
                                          "Load the next CSV file in SETUP.")
                               .arg(values.size()));
    return *claim;
}

std::optional<ListClaim> SerialDB::_claim_first(const std::function<std::optional<QString>()>& next,
                                                const std::optional<QString>& operator_,
                                                const std::optional<QString>& program)
{
    // The backend reads by position and may read a position again; the
    // values made so far are kept for that.
    std::vector<QString> made;
    bool ended = false;
    Candidates seq;
    // Asking for position 2 first calls next() three times; asking for position 0 afterwards reads
    // the stored value. Once next() has ended it is not called again, even if a later position is
    // asked for.
    seq.at = [&](std::int64_t i) -> std::optional<QString> {
        while (!ended && std::int64_t(made.size()) <= i) {
            auto v = next();
            if (!v)
                ended = true;
            else
                made.push_back(std::move(*v));
        }
        if (i < 0 || i >= std::int64_t(made.size())) return std::nullopt;
        return made[std::size_t(i)];
    };
    return store().claim_first(seq, {operator_, program, now_text()}, held_);
}

void SerialDB::hold(const QString& serial)
{
    // The backend goes first: when it throws, the serial does not enter held_, and this station
    // does not treat it as being at the laser.
    store().hold(serial);
    held_.insert(serial);
}

// ---- Counts and rows ------------------------------------------------------

std::int64_t SerialDB::used_count(const QStringList& values)
{
    // A value listed twice is still one row.
    QSet<QString> seen;
    std::vector<QString> distinct;
    distinct.reserve(std::size_t(values.size()));
    for (const QString& v : values)
        if (!seen.contains(v)) {
            seen.insert(v);
            // Values are kept in order of first appearance, so A, B, A is passed on as A, B.
            distinct.push_back(v);
        }
    if (distinct.empty()) {
        store();   // a closed register still refuses
        return 0;
    }
    return store().used_count(distinct);
}

SerialDB::ListUse SerialDB::list_use(const QStringList& values,
                                     const std::function<qsizetype(const QString&)>& index_of)
{
    ListUse use;
    if (values.isEmpty()) {
        store();   // a closed register still refuses
        return use;
    }
    // Every row's id is at most the highest one: a bound on the good rows.
    if (store().last_id() < values.size()) {
        std::vector<bool> good(std::size_t(values.size()), false);
        const bool walked = store().for_each_good_serial([&](const QString& serial) {
            const qsizetype i = index_of(serial);
            // Good rows from outside the list come back as -1 and are skipped, and the flag counts
            // each position once. For the list A, B, C and good rows B and X, used becomes 1 and
            // next becomes 0.
            if (i >= 0 && i < values.size() && !good[std::size_t(i)]) {
                good[std::size_t(i)] = true;
                ++use.used;
            }
        });
        if (walked) {
            for (std::size_t i = 0; i < good.size(); ++i)
                if (!good[i]) {
                    use.next = std::int64_t(i);
                    break;
                }
            return use;
        }
        // The backend declined the walk, so whatever the callback may have counted is dropped
        // before the values are looked up.
        use.used = 0;
    }
    use.used = store().used_count(std::vector<QString>(values.begin(), values.end()));
    // When every value is used there is nothing to find, and next stays nullopt without a look-up
    // per value.
    if (use.used < values.size()) {
        for (qsizetype i = 0; i < values.size(); ++i) {
            const std::optional<PartRow> row = store().get(values[i]);
            // A value is still open when it has no row, was never lased, or its part failed. This
            // has to agree with what the walk above calls a good part, or the two ways would give
            // different answers for one list.
            if (!row || !row->lased_at || row->status == QLatin1String("FAIL")) {
                use.next = i;
                break;
            }
        }
    }
    return use;
}

std::optional<PartRow> SerialDB::get(const QString& serial)
{
    return store().get(serial);
}

bool SerialDB::exists(const QString& serial)
{
    // A row in any status counts, a merely reserved one included.
    return store().get(serial).has_value();
}

void SerialDB::mark_cancelled(const QString& serial)
{
    // While the serial is held it may still be at the laser, so the backend is told not to let it
    // go to other stations yet.
    store().mark_cancelled(serial, !is_held(serial));
}

void SerialDB::mark_lased(const QString& serial)
{
    // The scan may be recorded before LightBurn reports the job started; the
    // result stays, and the part still counts as lased.
    store().mark_lased(serial, now_text());
}

void SerialDB::set_program(const QString& serial, const QString& program)
{
    store().set_program(serial, program);
}

void SerialDB::mark_result(const QString& serial, bool passed, const QString& scanned)
{
    // A FAIL makes list_use() see the value as open again; a PASS on a lased part uses it up.
    store().mark_result(serial, passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"), now_text(), scanned);
}

std::vector<PartRow> SerialDB::recent(int limit, std::int64_t after_id)
{
    return store().recent(limit, after_id);
}

std::int64_t SerialDB::last_id()
{
    return store().last_id();
}

TodayStats SerialDB::stats_today()
{
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    TodayStats s;
    // Parts are counted by the day their row was created, so one reserved yesterday and lased
    // today is left out. PASS and FAIL parts were lased too: 2 LASED, 5 PASS and 1 FAIL give lased
    // 8, pass 5, fail 1. Other statuses, such as RESERVED, add nothing.
    for (const auto& [status, n] : store().status_counts_since(today)) {
        if (status == QLatin1String("PASS")) s.pass = n;
        if (status == QLatin1String("FAIL")) s.fail = n;
        if (status == QLatin1String("LASED") || status == QLatin1String("PASS") || status == QLatin1String("FAIL"))
            s.lased += n;
    }
    return s;
}
