// Four station processes (the core, no window) share one register on a real
// PostgreSQL server and each make 2,000 good parts from one 10,000-value
// client list and 2,000 from one counting format, while processes are killed
// at random moments (SIGKILL) and started again under their names; in the
// second run the server is also crashed and started again twice. Afterwards:
// no value was a good part twice, lased_at is where the statuses say, and a
// fresh station is handed exactly the values still free (failed, cancelled or
// abandoned ones), in order, before the next new one: no gap.

#include "serials/pg_register.h"
#include "serials/serial_db.h"
#include "support/pg_server.h"
#include "support/register_helpers.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>

using testing_support::RawPg;

namespace {

constexpr int STATIONS = 4;
constexpr int GOAL = 2000;   // good parts per station, from the list and from the count

struct Station {
    QString name;
    std::unique_ptr<QProcess> proc;
    QByteArray pending;            // output not yet a whole line
    int listed = 0, counted = 0;   // good parts printed so far
    int runs = 0;
};

struct Seen {
    std::vector<std::string> good_list, good_count;
    int errors = 0;
    std::set<std::string> error_texts;
    std::vector<std::string> odd;   // lines no station should print
};

// Takes the whole lines the station has printed; `ended`: the rest, a line
// cut off by a kill, is dropped.
void collect(Station& st, Seen& seen, bool ended)
{
    st.pending += st.proc->readAllStandardOutput();
    const qsizetype cut = st.pending.lastIndexOf('\n');
    const QList<QByteArray> lines = st.pending.left(cut + 1).split('\n');
    st.pending.remove(0, cut + 1);
    if (ended) st.pending.clear();
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> w = lines[i].split(' ');
        if (w.size() >= 1 && w[0] == "E") {
            ++seen.errors;
            seen.error_texts.insert(lines[i].mid(2, 200).toStdString());
            continue;
        }
        if (w.size() != 3 || (w[0] != "L" && w[0] != "C")) {
            seen.odd.push_back(lines[i].toStdString());
            continue;
        }
        if (w[2] != "PASS") continue;
        if (w[0] == "L") {
            seen.good_list.push_back(w[1].toStdString());
            ++st.listed;
        } else {
            seen.good_count.push_back(w[1].toStdString());
            ++st.counted;
        }
    }
}

void start(Station& st, const QString& url, std::mt19937& rng)
{
    st.proc = std::make_unique<QProcess>();
    st.proc->start(QStringLiteral(CLAIM_LOOP),
                   {url, QStringLiteral("station"), st.name, QString::number(GOAL - st.listed),
                    QString::number(GOAL - st.counted), QString::number(rng())});
    ASSERT_TRUE(st.proc->waitForStarted());
    ++st.runs;
}

// Runs the four stations to their goals. Kills come at random points of
// the work (about every 2 to 4 % of it, whatever the machine's speed), and
// the server crashes `restarts` times on the way.
Seen run_stations(const QString& url, int restarts, unsigned seed)
{
    std::mt19937 rng(seed);
    Seen seen;
    std::vector<Station> stations(STATIONS);
    for (int i = 0; i < STATIONS; ++i) {
        stations[std::size_t(i)].name = QStringLiteral("station-%1").arg(i + 1);
        start(stations[std::size_t(i)], url, rng);
    }
    auto progress = [&] {
        int done = 0;
        for (auto& st : stations) done += st.listed + st.counted;
        return double(done) / (2.0 * GOAL * STATIONS);
    };
    std::uniform_real_distribution<double> gap(0.02, 0.04);
    double next_kill = gap(rng);
    int crashed = 0, kills = 0;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        bool running = false;
        for (auto& st : stations) {
            st.proc->waitForFinished(0);   // notices a process that has ended
            collect(st, seen, false);
            if (st.proc->state() == QProcess::NotRunning) {
                collect(st, seen, true);
                EXPECT_EQ(st.proc->exitStatus(), QProcess::NormalExit);
                EXPECT_EQ(st.proc->exitCode(), 0) << st.proc->readAllStandardError().toStdString();
                if (st.listed < GOAL || st.counted < GOAL) start(st, url, rng);
            }
            running = running || st.proc->state() != QProcess::NotRunning;
        }
        if (!running || clock.elapsed() > 480000) break;
        QThread::msleep(20);
        // A kill at a random moment of a random station's cycle.
        if (progress() >= next_kill && progress() < 0.97) {
            next_kill += gap(rng);
            Station& victim = stations[rng() % STATIONS];
            if (victim.proc->state() == QProcess::Running) {
                victim.proc->kill();
                victim.proc->waitForFinished();
                collect(victim, seen, true);
                ++kills;
                start(victim, url, rng);
            }
        }
        if (crashed < restarts && progress() > double(crashed + 1) / double(restarts + 1)) {
            testing_support::pg_restart();
            ++crashed;
        }
    }
    for (auto& st : stations) {
        st.proc->waitForFinished(60000);
        EXPECT_EQ(st.listed, GOAL) << st.name.toStdString();
        EXPECT_EQ(st.counted, GOAL) << st.name.toStdString();
    }
    EXPECT_GE(kills, 15) << "too few kills to mean anything";
    EXPECT_EQ(crashed, restarts);
    std::printf("[          ] %d kills, %d server crashes, %d failed register calls, %.1f s\n", kills, crashed,
                seen.errors, double(clock.elapsed()) / 1000.0);
    return seen;
}

// The value at each position of one sequence: status and whether lased_at is set.
std::map<int, std::pair<std::string, bool>> rows_of(RawPg& raw, const std::string& like, int digits_from)
{
    std::map<int, std::pair<std::string, bool>> out;
    for (const auto& r : raw.rows("SELECT serial, status, lased_at IS NOT NULL FROM parts WHERE serial LIKE '" + like +
                                  "'"))
        out[std::stoi(r[0]->substr(std::size_t(digits_from)))] = {*r[1], *r[2] == "t"};
    return out;
}

void check(const QString& url, const Seen& seen)
{
    EXPECT_TRUE(seen.odd.empty()) << seen.odd.front();
    RawPg raw(url);
    EXPECT_EQ(raw.number("SELECT count(*) FROM held"), 0) << "every station let go of its values at the end";

    const struct {
        const char* kind;
        const std::vector<std::string>* good;
        std::string like;
        int digits_from;
    } sequences[] = {{"list", &seen.good_list, "S_____", 1}, {"count", &seen.good_count, "K______", 1}};
    for (const auto& q : sequences) {
        SCOPED_TRACE(q.kind);
        // No value was a good part twice: once printed PASS, never again.
        const std::set<std::string> good(q.good->begin(), q.good->end());
        EXPECT_EQ(good.size(), q.good->size()) << "a value was a good part at two stations";
        EXPECT_EQ(int(good.size()), GOAL * STATIONS);
        const auto rows = rows_of(raw, q.like, q.digits_from);
        for (const auto& v : good) {
            const auto it = rows.find(std::stoi(v.substr(std::size_t(q.digits_from))));
            ASSERT_NE(it, rows.end()) << v;
            EXPECT_EQ(it->second.first, "PASS") << v;
        }
        // lased_at where the statuses say (every part here is lased before
        // its scan, and cancelled before lasing).
        std::vector<int> free;
        int top = 0;
        for (const auto& [n, row] : rows) {
            const auto& [status, lased] = row;
            top = std::max(top, n);
            if (status == "PASS" || status == "LASED" || status == "FAIL") {
                EXPECT_TRUE(lased) << n << " " << status;
            } else {
                EXPECT_FALSE(lased) << n << " " << status;
            }
            if (status != "PASS" && status != "LASED") free.push_back(n);
        }
        // No position below the top was skipped.
        EXPECT_EQ(int(rows.size()), top) << "a value was never handed out";
        // The values still free come back first, in order, then the next new one.
        auto db = std::make_unique<SerialDB>(
            [&] { return std::make_unique<PgRegister>(url, QStringLiteral("inspector")); }, QStringLiteral("FLT"));
        QStringList list;
        for (int i = 1; i <= 10000; ++i) list << QStringLiteral("S%1").arg(i, 5, 10, QLatin1Char('0'));
        Pattern counted{QStringLiteral("K")};
        counted.resize(7);
        free.push_back(top + 1);
        for (int n : free) {
            const QString got = q.kind == std::string("list") ? db->next_from_list(list).value
                                                              : db->new_from_format(counted, 1, 1).serial;
            ASSERT_EQ(got.mid(q.digits_from).toInt(), n);
            db->mark_lased(got);   // so the next claim moves on
        }
    }
}

} // namespace

TEST(SharedRegisterStations, FourStationsKilledAtRandomNeverShareAValueNorLeaveAGap)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const QString url = testing_support::pg_fresh_url();
    const Seen seen = run_stations(url, 0, seed);
    EXPECT_EQ(seen.errors, 0) << "the register failed a call while the server ran: "
                              << (seen.error_texts.empty() ? "" : *seen.error_texts.begin());
    check(url, seen);
}

TEST(SharedRegisterStations, TheSameWithTheServerCrashedTwice)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const QString url = testing_support::pg_fresh_url();
    const Seen seen = run_stations(url, 2, seed);
    EXPECT_GT(seen.errors, 0) << "the crashes went unnoticed: were they crashes?";
    check(url, seen);
}
