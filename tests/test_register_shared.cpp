// The shared register on a real PostgreSQL server: chosen by register.url,
// the address as shown (never its password), stations side by side on one
// list, and connection faults: the server unreachable at start, the
// connection lost in the middle of a claim, the server restarted between
// two claims.

#include "common/log.h"
#include "serials/pg.h"
#include "serials/pg_register.h"
#include "serials/serial_db.h"
#include "support/pg_server.h"
#include "support/register_helpers.h"
#include "support/shared_register.h"
#include "support/testing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

using testing_support::error_of;
using testing_support::pg_fresh_url;
using testing_support::RawPg;
using shared_register::LIST;
using shared_register::lase;
using shared_register::login_as;
using shared_register::station;

namespace {

// user@host:port/database of an address, as the register shows it.
QString shown(const QString& url)
{
    QString rest = url.section(QStringLiteral("://"), 1).section(QLatin1Char('?'), 0, 0);
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? rest : rest.left(at).section(QLatin1Char(':'), 0, 0) + rest.mid(at);
}

const std::string AMBIGUOUS = "The setting register.url can be read more than one way: write an @ / ? or # in its "
                              "user name or password percent-encoded (%40 %2F %3F %23)";

} // namespace

// ---- Choosing the register ---------------------------------------------------

TEST(SharedRegister, TheSettingChoosesTheRegisterAndBadAddressesAreRefused)
{
    QTemporaryDir app;
    const QString url = pg_fresh_url();
    const QString file = QDir(app.path()).filePath(QStringLiteral("serials.db"));
    const struct {
        QString setting;
        QString location;   // empty: refused with `error`
        std::string error;
    } cases[] = {
        {QString(), file, {}},
        {QStringLiteral("  \t"), file, {}},
        {url, shown(url), {}},
        {QStringLiteral("mysql://station@127.0.0.1/db"), {},
         "The setting register.url must be empty (this station's own serials.db) or a postgresql:// address"},
        {QStringLiteral("serials.db"), {},
         "The setting register.url must be empty (this station's own serials.db) or a postgresql:// address"},
        // A broken address is not repeated: it may hold a password.
        {QStringLiteral("postgresql://station:Se%zzcret@127.0.0.1/db"), {},
         "The setting register.url is not a valid postgresql:// address"},
        // libpq would take these passwords for part of the server's name.
        {QStringLiteral("postgresql://station:Se/cret9@127.0.0.1/db"), {}, AMBIGUOUS},
        {QStringLiteral("postgresql://station:Se@cret9@127.0.0.1/db"), {}, AMBIGUOUS},
        {QStringLiteral("postgresql://station:Se?cret9@127.0.0.1/db"), {}, AMBIGUOUS},
        {QStringLiteral("postgres://st@tion@127.0.0.1/db"), {}, AMBIGUOUS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.toStdString());
        QFile::remove(file);
        RegisterSettings s;
        s.url = c.setting;
        s.app_dir = app.path();
        s.prefix = QStringLiteral("QVR");
        if (c.location.isEmpty()) {
            std::string kind;
            EXPECT_EQ(error_of([&] { open_register(s); }, &kind), c.error);
            EXPECT_EQ(kind, "ValueError");
            continue;
        }
        const auto db = open_register(s);
        EXPECT_EQ(db->location(), c.location);
        EXPECT_EQ(QFile::exists(file), c.location == file) << "a shared register makes no serials.db";
        EXPECT_EQ(db->operators(), QStringList{ADMIN});
    }
}

TEST(SharedRegister, APasswordInTheAddressIsNeverShownNorLogged)
{
    QTemporaryDir app;
    const QString log = QDir(app.path()).filePath(QStringLiteral("station.log"));
    slog::setup_log(log);
    const QString url = pg_fresh_url();
    // A login whose password holds a / and an @, written percent-encoded.
    RawPg(url).try_exec("CREATE ROLE hush LOGIN SUPERUSER PASSWORD 'Hush/7731@x'");
    const QString with_password = login_as(url, QStringLiteral("hush:Hush%2F7731%40x"));
    RegisterSettings s;
    s.app_dir = app.path();
    s.prefix = QStringLiteral("QVR");
    s.url = with_password;
    {
        const auto db = open_register(s);
        EXPECT_EQ(db->location(), shown(with_password));
        db->new_serial();
    }
    std::vector<std::string> messages;
    // Nothing listens on port 1: the message names the server and says why.
    s.url = QStringLiteral("postgresql://station:Hush%2F7731@127.0.0.1:1/floor");
    std::string kind;
    messages.push_back(error_of([&] { open_register(s); }, &kind));
    EXPECT_EQ(messages.back(), "The parts register at station@127.0.0.1:1/floor can't be reached (Connection "
                               "refused). Check the network and the register's server, then try again.");
    EXPECT_EQ(kind, "DatabaseError");
    // Written without encoding: refused before any part of it is shown.
    for (const char* bad : {"postgresql://station:Hush/7731@127.0.0.1:1/floor",
                            "postgresql://station:Hush@7731@127.0.0.1:1/floor"}) {
        s.url = QString::fromUtf8(bad);
        messages.push_back(error_of([&] { open_register(s); }, &kind));
        EXPECT_EQ(messages.back(), AMBIGUOUS);
        EXPECT_EQ(kind, "ValueError");
    }
    // As the sign-in screen logs a register that would not open.
    for (const auto& m : messages) slog::error("Could not open the parts register: %s", QString::fromStdString(m));
    slog::info("shared register test done");
    slog::close_log();
    const QByteArray text = testing_support::read_file(log);
    EXPECT_TRUE(text.contains("Parts register: " + shown(with_password).toUtf8()));
    EXPECT_TRUE(text.contains("shared register test done"));
    for (const char* secret : {"Hush", "7731"}) {
        EXPECT_FALSE(text.contains(secret)) << secret;
        for (const auto& m : messages) EXPECT_EQ(m.find(secret), std::string::npos) << m;
    }
}

TEST(SharedRegister, AServerOffThisMachineIsReachedOverVerifiedTlsUnlessTheAddressSaysOtherwise)
{
    const struct {
        const char* url;
        bool tls;
    } cases[] = {
        {"postgresql://station@10.0.0.5:5432/station", true},
        {"postgresql://station@register.example/station", true},
        {"postgresql://station@127.0.0.1,10.0.0.5/station", true},
        {"postgresql://station@register.example/station?hostaddr=127.0.0.1", true},
        {"postgresql://station@10.0.0.5/station?sslmode=require", false},
        {"postgresql://station@10.0.0.5/station?sslmode=disable", false},
        {"postgresql://station@127.0.0.1:5432/station", false},
        {"postgresql://station@localhost/station", false},
        {"postgresql://station@[::1]:5432/station", false},
        {"postgresql://station@%2Fvar%2Frun%2Fpostgresql/station", false},
        {"postgresql:///station?host=/var/run/postgresql", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pg::parse_address(QString::fromUtf8(c.url)).tls_by_default, c.tls) << c.url;

    // The test server speaks no TLS: reached under a name that is not this
    // machine's, the station won't talk to it in the clear...
    const QString url = pg_fresh_url();
    QString remote = url;
    remote.replace(QStringLiteral("@127.0.0.1:"), QStringLiteral("@register.example:"));
    remote += QStringLiteral("&hostaddr=127.0.0.1");
    std::string kind;
    const std::string msg = error_of([&] { station(remote, QStringLiteral("A")); }, &kind);
    EXPECT_EQ(kind, "DatabaseError");
    EXPECT_NE(msg.find("can't be reached (server does not support SSL, but SSL was required)"), std::string::npos)
        << msg;
    // ...unless its address says so.
    EXPECT_EQ(station(remote + QStringLiteral("&sslmode=disable"), QStringLiteral("A"))->next_from_list(LIST).value,
              "V1");
}

// ---- Stations side by side -------------------------------------------------------

TEST(SharedRegister, AValueInHandOrAtTheLaserIsNoOtherStationsToTake)
{
    const QString url = pg_fresh_url();
    auto a = station(url, QStringLiteral("A"));
    auto b = station(url, QStringLiteral("B"));

    // V1 waits on A's "OK TO LASE?": it looks abandoned (reserved, never
    // lased), yet B gets V2.
    EXPECT_EQ(a->next_from_list(LIST).value, "V1");
    EXPECT_EQ(b->next_from_list(LIST).value, "V2");
    std::string kind;
    EXPECT_EQ(error_of([&] { b->hold(QStringLiteral("V1")); }, &kind),
              "V1 is in use at another station, so it can't be lased here. Go HOME and take a new part.");
    EXPECT_EQ(kind, "RuntimeError");
    EXPECT_FALSE(b->is_held(QStringLiteral("V1")));

    // At the laser, scanned early and failed: still A's.
    a->hold(QStringLiteral("V1"));
    a->mark_result(QStringLiteral("V1"), false, QString());
    lase(*b, QStringLiteral("V2"));
    EXPECT_EQ(b->next_from_list(LIST).value, "V3");
    a->mark_lased(QStringLiteral("V1"));
    a->release(QStringLiteral("V1"));

    // A's next part: its failed V1 again, first.
    const auto again = a->next_from_list(LIST);
    EXPECT_EQ(again.value, "V1");
    EXPECT_TRUE(again.retry);
    // NO on it: B, which has walked past V1 before, gets it on its next claim.
    a->mark_cancelled(QStringLiteral("V1"));
    lase(*b, QStringLiteral("V3"));
    const auto back = b->next_from_list(LIST);
    EXPECT_EQ(back.value, "V1");
    EXPECT_EQ(back.row, 1);
    EXPECT_FALSE(back.retry);

    // A closes with V4 in hand: B may have it then.
    EXPECT_EQ(a->next_from_list(LIST).value, "V4");
    lase(*b, QStringLiteral("V1"));
    EXPECT_EQ(b->next_from_list(LIST).value, "V5");
    a->close();
    lase(*b, QStringLiteral("V5"));
    EXPECT_EQ(b->next_from_list(LIST).value, "V4");

    // Counting formats follow the same rule.
    Pattern p{QStringLiteral("N")};
    p.resize(3);
    auto c = station(url, QStringLiteral("C"));
    EXPECT_EQ(c->new_from_format(p, 1, 1).serial, "N01");
    EXPECT_EQ(b->new_from_format(p, 1, 1).serial, "N02");
    c->mark_cancelled(QStringLiteral("N01"));
    EXPECT_EQ(b->new_from_format(p, 1, 1).serial, "N01");
}

TEST(SharedRegister, AStationThatComesBackLetsGoOfWhatItHeldAndHasOneRunAtATime)
{
    const QString url = pg_fresh_url();
    auto b = station(url, QStringLiteral("B"));
    auto n = station(url, QStringLiteral("N"));
    EXPECT_EQ(n->next_from_list(LIST).value, "V1");

    // A second run under the same name is refused while the first runs.
    std::string kind;
    EXPECT_EQ(error_of([&] { station(url, QStringLiteral("N")); }, &kind),
              "Another station named N is using the parts register at " + shown(url).toStdString() +
                  ". Close it, or give this station a name of its own.");
    EXPECT_EQ(kind, "DatabaseError");

    // N dies with V1 in hand: its session ends, its lease stays.
    RawPg raw(url);
    raw.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'quorvel-station N'");
    EXPECT_EQ(b->next_from_list(LIST).value, "V2");
    // N comes back and lets go of it: V1 is free for everyone.
    auto n2 = station(url, QStringLiteral("N"));
    lase(*b, QStringLiteral("V2"));
    EXPECT_EQ(b->next_from_list(LIST).value, "V1");
    EXPECT_EQ(n2->next_from_list(LIST).value, "V3");
    // The first run, still around, can't take the name back: it works no
    // more and lets go of nothing (V3 stays the new run's).
    EXPECT_NE(error_of([&] { n->new_serial(); }).find("The station name N is in use at the parts register"),
              std::string::npos);
    n.reset();
    lase(*b, QStringLiteral("V1"));
    EXPECT_EQ(b->next_from_list(LIST).value, "V4");
}

// ---- Connection faults ----------------------------------------------------------------

TEST(SharedRegister, UnreachableAtStartThenOpensOnRetry)
{
    const QString url = pg_fresh_url();
    QTemporaryDir app;
    RegisterSettings s;
    s.app_dir = app.path();
    s.prefix = QStringLiteral("QVR");
    s.url = url;
    testing_support::pg_stop();
    std::string kind;
    const std::string msg = error_of([&] { open_register(s); }, &kind);
    testing_support::pg_start();
    EXPECT_EQ(kind, "DatabaseError");
    EXPECT_EQ(msg.rfind("The parts register at " + shown(url).toStdString() + " can't be reached (", 0), 0u) << msg;
    EXPECT_NE(msg.find("). Check the network and the register's server, then try again."), std::string::npos) << msg;
    // The sign-in screen's retry opens it again, now that the server is back.
    const auto db = open_register(s);
    EXPECT_EQ(db->operators(), QStringList{ADMIN});
}

TEST(SharedRegister, ConnectionLostInAClaimLeavesNothingAndTheNextClaimWorks)
{
    const QString url = pg_fresh_url();
    auto a = station(url, QStringLiteral("A"));
    a->set_busy_timeout(120000);
    RawPg lock(url), watch(url);
    lock.exec("BEGIN; LOCK TABLE parts IN SHARE MODE");   // reads go on, writes wait
    std::string error;
    std::thread claim([&] { error = error_of([&] { a->next_from_list(LIST); }); });
    // The claim has taken V1's lease and waits to write its row: the
    // connection is cut there.
    bool waiting = false;
    for (int i = 0; i < 3000 && !waiting; ++i) {
        QThread::msleep(10);
        waiting = watch.number("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'quorvel-station A' "
                               "AND wait_event_type = 'Lock'") == 1;
    }
    watch.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'quorvel-station A'");
    claim.join();
    lock.exec("ROLLBACK");
    ASSERT_TRUE(waiting) << "the claim never waited for the lock";
    EXPECT_EQ(error, "The connection to the parts register at " + shown(url).toStdString() +
                         " was lost (terminating connection due to administrator command). Check the network and "
                         "the register's server, then try again.");
    EXPECT_EQ(watch.number("SELECT count(*) FROM parts"), 0) << "nothing half-written";
    EXPECT_EQ(watch.number("SELECT count(*) FROM held"), 0);
    // Back again: the next claim connects anew and hands out V1.
    EXPECT_EQ(a->next_from_list(LIST).value, "V1");
    lase(*a, QStringLiteral("V1"));
    EXPECT_EQ(a->get(QStringLiteral("V1"))->status, "PASS");
}

TEST(SharedRegister, TheServerRestartedBetweenTwoCallsGoesUnnoticed)
{
    const QString url = pg_fresh_url();
    auto a = station(url, QStringLiteral("A"));
    auto b = station(url, QStringLiteral("B"));
    EXPECT_EQ(a->next_from_list(LIST).value, "V1");   // in hand over the restart
    const QString r = b->new_serial();
    testing_support::pg_restart();   // a crash: no goodbye to the sessions
    // Each station's next call connects anew; rows and leases stood the crash.
    EXPECT_EQ(b->next_from_list(LIST).value, "V2");
    EXPECT_NO_THROW(lase(*a, QStringLiteral("V1")));
    EXPECT_EQ(a->next_from_list(LIST).value, "V3");
    EXPECT_EQ(a->get(r)->status, "RESERVED");
    EXPECT_EQ(a->recent().size(), 4u);
}
