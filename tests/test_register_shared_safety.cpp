// The shared register against what others on its server may do: functions
// planted in public, a register left in public by an older station, a
// register of a newer version, replies that lack what they must hold, a
// station that will never come back, and the test server's own door.

#include "serials/pg_register.h"
#include "serials/serial_db.h"
#include "support/pg_server.h"
#include "support/register_helpers.h"
#include "support/shared_register.h"
#include "support/testing.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#  include <sys/stat.h>
#  include <unistd.h>
#endif

using testing_support::error_of;
using testing_support::pg_database_url;
using testing_support::pg_fresh_url;
using testing_support::pg_url;
using testing_support::RawPg;
using shared_register::LIST;
using shared_register::lase;
using shared_register::login_as;
using shared_register::station;

namespace {

// A database of its own on the test server, for a test that needs public.
QString fresh_database(const char* stem)
{
    static int n = 0;
    const std::string name = stem + std::to_string(QCoreApplication::applicationPid()) + "_" + std::to_string(++n);
    RawPg(pg_url()).exec("CREATE DATABASE " + name);
    return pg_database_url(QString::fromStdString(name));
}

// The least-privilege login of the README, on a register its owner made.
const char* const FLOOR_ROLE = R"SQL(
GRANT USAGE ON SCHEMA station_register TO station_floor;
GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA station_register TO station_floor;
GRANT USAGE ON ALL SEQUENCES IN SCHEMA station_register TO station_floor;
GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA station_register TO station_floor;
REVOKE EXECUTE ON FUNCTION station_register.station_free_held(text) FROM station_floor;
)SQL";

// The README's move of a register an older station made in public.
const char* const MOVE_FROM_PUBLIC = R"SQL(
BEGIN;
CREATE SCHEMA station_register;
ALTER TABLE public.parts SET SCHEMA station_register;
ALTER TABLE public.operators SET SCHEMA station_register;
ALTER TABLE public.held SET SCHEMA station_register;
ALTER TABLE public.register_state SET SCHEMA station_register;
ALTER TABLE public.freed_log SET SCHEMA station_register;
ALTER TABLE public.register_version SET SCHEMA station_register;
DO $$
DECLARE
    f regprocedure;
BEGIN
    FOR f IN SELECT p.oid FROM pg_proc p
             WHERE p.pronamespace = 'public'::regnamespace AND p.proname LIKE 'station\_%' LOOP
        EXECUTE format('ALTER FUNCTION %s SET SCHEMA station_register', f);
    END LOOP;
END $$;
COMMIT;
)SQL";

} // namespace

// ---- search_path ------------------------------------------------------------------

TEST(SharedRegisterSafety, FunctionsPlantedInPublicAreNeverCalledAndALeastPrivilegeLoginWorks)
{
    const QString url = fresh_database("plant");
    RawPg owner(url);
    // public open to every role, as before PostgreSQL 15 or on a careless
    // server; another role plants better-matching built-ins there.
    owner.exec("GRANT CREATE ON SCHEMA public TO PUBLIC; CREATE TABLE public.planted_calls (what text); "
               "GRANT INSERT ON public.planted_calls TO PUBLIC");
    RawPg(pg_url()).try_exec("CREATE ROLE intruder LOGIN PASSWORD 'in7ruder'");
    RawPg intruder(login_as(url, QStringLiteral("intruder:in7ruder")));
    intruder.exec(R"SQL(
CREATE FUNCTION public.hashtextextended(text, integer) RETURNS bigint LANGUAGE sql
    AS $$ INSERT INTO public.planted_calls VALUES ('hashtextextended'); SELECT 0::bigint $$;
CREATE FUNCTION public.unnest(text[]) RETURNS SETOF text LANGUAGE sql
    AS $$ INSERT INTO public.planted_calls VALUES ('unnest'); SELECT pg_catalog.unnest($1) $$;
)SQL");

    {
        auto a = station(url, QStringLiteral("A"));
        auto b = station(url, QStringLiteral("B"));
        EXPECT_EQ(a->next_from_list(LIST).value, "V1");
        EXPECT_EQ(b->next_from_list(LIST).value, "V2");
        a->mark_cancelled(QStringLiteral("V1"));
        lase(*b, QStringLiteral("V2"));
        EXPECT_EQ(b->next_from_list(LIST).value, "V1");
        lase(*b, QStringLiteral("V1"));
        Pattern p{QStringLiteral("N")};
        p.resize(3);
        EXPECT_EQ(a->new_from_format(p, 1, 1).serial, "N01");
        a->new_serial();
    }
    EXPECT_EQ(owner.column("SELECT what FROM public.planted_calls"), std::vector<std::string>{});
    EXPECT_EQ(owner.column("SELECT tablename::text FROM pg_tables WHERE schemaname = 'public'"),
              std::vector<std::string>{"planted_calls"});
    EXPECT_EQ(owner.column("SELECT proname::text FROM pg_proc WHERE pronamespace = 'station_register'::regnamespace "
                           "AND proconfig IS NULL"),
              std::vector<std::string>{})
        << "every function has its search_path";

    // A login that owns nothing and may create nothing: it runs the claims.
    RawPg(pg_url()).try_exec("CREATE ROLE station_floor LOGIN PASSWORD 'fl00r'");
    owner.exec(FLOOR_ROLE);
    const QString floor = login_as(url, QStringLiteral("station_floor:fl00r"));
    {
        auto c = station(floor, QStringLiteral("C"));
        EXPECT_EQ(c->next_from_list(LIST).value, "V3");
        lase(*c, QStringLiteral("V3"));
        EXPECT_EQ(c->get(QStringLiteral("V3"))->status, "PASS");
    }
    RawPg as_floor(floor);
    EXPECT_NE(as_floor.try_exec("CREATE FUNCTION station_register.f() RETURNS int LANGUAGE sql AS 'SELECT 1'"), "");
    EXPECT_NE(as_floor.try_exec("SELECT station_register.station_free_held('A')"), "");
    EXPECT_EQ(owner.column("SELECT what FROM public.planted_calls"), std::vector<std::string>{});
}

// ---- Versions ---------------------------------------------------------------------

TEST(SharedRegisterSafety, ARegisterOfANewerVersionIsRefusedAndLeftAsItIs)
{
    const QString url = pg_fresh_url();
    station(url, QStringLiteral("A"));
    RawPg raw(url);
    // As a later station would leave it.
    raw.exec("UPDATE register_version SET version = 99; "
             "CREATE OR REPLACE FUNCTION station_hold(s text, me text) RETURNS text LANGUAGE plpgsql "
             "AS $$ BEGIN RETURN 'other'; /* v99 */ END $$");
    std::string kind;
    EXPECT_EQ(error_of([&] { station(url, QStringLiteral("B")); }, &kind),
              "The parts register at " + QUrl(url).userName().toStdString() + "@127.0.0.1:" +
                  std::to_string(QUrl(url).port()) +
                  "/postgres was made by a newer version of the station (register version 99; this station knows "
                  "up to 4). Update this station before it uses the register.");
    EXPECT_EQ(kind, "DatabaseError");
    EXPECT_EQ(raw.number("SELECT max(version) FROM register_version"), 99);
    EXPECT_EQ(raw.number("SELECT count(*) FROM pg_proc WHERE proname = 'station_hold' AND prosrc LIKE '%v99%'"), 1);
}

TEST(SharedRegisterSafety, ARegisterAnOlderStationLeftInPublicIsNotStartedAfreshAndMovesOverAsTheReadmeSays)
{
    const QString url = fresh_database("moved");
    {
        // Made where an older station made it, with its version.
        auto old = station(url + QStringLiteral("?options=-csearch_path%3Dpublic"), QStringLiteral("A"));
        EXPECT_EQ(old->next_from_list(LIST).value, "V1");
        lase(*old, QStringLiteral("V1"));
    }
    RawPg raw(url);
    raw.exec("UPDATE public.register_version SET version = 3");
    std::string kind;
    EXPECT_NE(error_of([&] { station(url, QStringLiteral("A")); }, &kind)
                  .find("is still in the schema public, where an older version of the station made it. Move it into "
                        "the schema station_register"),
              std::string::npos);
    EXPECT_EQ(raw.number("SELECT count(*) FROM pg_namespace WHERE nspname = 'station_register'"), 0);

    raw.exec(MOVE_FROM_PUBLIC);
    auto a = station(url, QStringLiteral("A"));
    EXPECT_EQ(a->next_from_list(LIST).value, "V2");
    EXPECT_EQ(a->get(QStringLiteral("V1"))->status, "PASS");
    EXPECT_EQ(raw.number("SELECT max(version) FROM station_register.register_version"), 4);
    EXPECT_EQ(raw.number("SELECT count(*) FROM pg_proc WHERE pronamespace = 'station_register'::regnamespace AND "
                         "array_to_string(proconfig, ',') NOT LIKE '%search_path=station_register, pg_temp%'"),
              0);
}

// ---- Replies ----------------------------------------------------------------------

TEST(SharedRegisterSafety, AReplyWithoutWhatItMustHoldIsAnErrorNotACrashNorALoop)
{
    const std::string claim_first =
        "CREATE OR REPLACE FUNCTION station_claim_first(cand text[], base bigint, seen_freed bigint, me text, "
        "keep text[], at timestamp, op text, prog text, OUT pos bigint, OUT retry boolean, OUT freed bigint, "
        "OUT run bigint, OUT freed_values text[]) LANGUAGE sql AS $$ SELECT ";
    const std::string claim_new =
        "CREATE OR REPLACE FUNCTION station_claim_new(s text, me text, keep text[], at timestamp, op text, "
        "prog text) RETURNS boolean LANGUAGE sql AS $$ SELECT ";
    const auto claim = [](SerialDB& db) { db.next_from_list(LIST); };
    const auto hold = [](SerialDB& db) { db.hold(QStringLiteral("V1")); };
    const struct {
        const char* what;
        std::string plant;
        std::function<void(SerialDB&)> act;
    } cases[] = {
        {"a position past the values sent", claim_first + "99::bigint, false, 0::bigint, 1::bigint, NULL::text[] $$", claim},
        {"no position", claim_first + "NULL::bigint, false, 0::bigint, 0::bigint, NULL::text[] $$", claim},
        {"a run past the values sent", claim_first + "0::bigint, false, 0::bigint, 99::bigint, NULL::text[] $$", claim},
        {"every walk called stale", claim_first + "-1::bigint, false, 7::bigint, 0::bigint, NULL::text[] $$", claim},
        {"a claim answered NULL", claim_new + "NULL::boolean $$", [](SerialDB& db) { db.new_serial(); }},
        {"no row for a hold",
         "DROP FUNCTION station_hold(text, text); CREATE FUNCTION station_hold(s text, me text) RETURNS SETOF text "
         "LANGUAGE sql AS $$ SELECT 'ok'::text WHERE false $$",
         hold},
        {"a hold answered NULL",
         "CREATE OR REPLACE FUNCTION station_hold(s text, me text) RETURNS text LANGUAGE sql "
         "AS $$ SELECT NULL::text $$",
         hold},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString url = pg_fresh_url();
        auto a = station(url, QStringLiteral("A"));
        RawPg(url).exec(c.plant);
        std::string kind;
        const std::string msg = error_of([&] { c.act(*a); }, &kind);
        EXPECT_EQ(kind, "DatabaseError");
        EXPECT_EQ(msg.rfind("The parts register", 0), 0u) << msg;
        EXPECT_NE(msg.find("gave an answer the station can't use"), std::string::npos) << msg;
        EXPECT_FALSE(a->is_held(QStringLiteral("V1")));
    }

    // Every walk that begins past the first batch called stale: the claim
    // gives up after a while instead of walking for ever.
    const QString url = pg_fresh_url();
    auto a = station(url, QStringLiteral("A"));
    RawPg(url).exec(claim_first + "CASE WHEN base > 0 THEN -1 ELSE 0 END::bigint, false, 7::bigint, 0::bigint, "
                                  "NULL::text[] $$");
    QStringList longer;
    for (int i = 1; i <= 200; ++i) longer << QStringLiteral("W%1").arg(i);
    std::string kind;
    const std::string msg = error_of([&] { a->next_from_list(longer); }, &kind);
    EXPECT_EQ(kind, "DatabaseError");
    EXPECT_NE(msg.find("is busy: other stations keep freeing values while this one looks for one. Try again in a "
                       "moment."),
              std::string::npos)
        << msg;
}

// ---- A station gone for good ----------------------------------------------------------

TEST(SharedRegisterSafety, WhatAStationGoneForGoodHeldIsFreedThroughTheRegisterAndLoggedAsFreed)
{
    const QString url = pg_fresh_url();
    auto gone = station(url, QStringLiteral("Gone"));
    auto b = station(url, QStringLiteral("B"));
    EXPECT_EQ(gone->next_from_list(LIST).value, "V1");
    EXPECT_EQ(b->next_from_list(LIST).value, "V2");   // B has walked past V1
    RawPg raw(url);
    // A station at work keeps what it holds.
    EXPECT_NE(raw.try_exec("SELECT station_free_held('Gone')").find("station Gone is at work: close it first"),
              std::string::npos);

    // Its PC dies: the session ends, the lease stays.
    raw.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
             "WHERE application_name = 'quorvel-station Gone'");
    lase(*b, QStringLiteral("V2"));
    EXPECT_EQ(b->next_from_list(LIST).value, "V3");
    for (int i = 0; i < 100 && raw.number("SELECT count(*) FROM pg_stat_activity "
                                          "WHERE application_name = 'quorvel-station Gone'") > 0;
         ++i)
        QThread::msleep(20);
    EXPECT_EQ(raw.number("SELECT station_free_held('Gone')"), 1);
    EXPECT_EQ(raw.number("SELECT count(*) FROM held WHERE station = 'Gone'"), 0);
    EXPECT_EQ(raw.column("SELECT serial FROM freed_log ORDER BY seq DESC LIMIT 1"), std::vector<std::string>{"V1"});
    // B, which started its walks past V1, is told and takes it next.
    lase(*b, QStringLiteral("V3"));
    EXPECT_EQ(b->next_from_list(LIST).value, "V1");
    EXPECT_EQ(raw.number("SELECT station_free_held('Nobody')"), 0);
}

// ---- The test server -----------------------------------------------------------------

#ifndef Q_OS_WIN
TEST(SharedRegisterSafety, TheLocalServerLetsNoOtherUserOfTheMachineIn)
{
    const QString url = pg_url();
    const QString folder = testing_support::pg_folder();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder + "/password").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(QUrl(url).password().isEmpty());
    if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";

    // nobody, with no password, over TCP and over the socket.
    const QString port = QString::number(QUrl(url).port());
    for (const QString& host : {QStringLiteral("127.0.0.1"), folder}) {
        SCOPED_TRACE(host.toStdString());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("PGPASSWORD"));
        env.remove(QStringLiteral("PGPASSFILE"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("setpriv"), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "psql", "-w", "-h",
                                            host, "-p", port, "-U", "station", "-Atc", "SELECT 1", "postgres"});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_NE(p.exitCode(), 0) << p.readAllStandardOutput().constData();
        EXPECT_FALSE(p.readAllStandardOutput().contains("1"));
    }
}
#endif
