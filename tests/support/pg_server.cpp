#include "support/pg_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cstdlib>
#include <libpq-fe.h>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace testing_support {

namespace {

struct Server {
    std::unique_ptr<QTemporaryDir> dir;
    QString url;
    ~Server()
    {
        // At exit Qt may be gone already: the plain C library runs the script.
        if (dir) std::system(("\"" PG_LOCAL "\" stop \"" + dir->path().toStdString() + "\" >/dev/null 2>&1").c_str());
    }
};

Server& server()
{
    static Server s;
    return s;
}

QString run_script(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(PG_LOCAL), args);
    if (!p.waitForStarted() || !p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0)
        throw std::runtime_error("scripts/pg-local " + args.join(' ').toStdString() +
                                 " failed: " + p.readAllStandardError().toStdString());
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split('\n');
    return lines.last().trimmed();
}

std::mutex start_lock;

} // namespace

QString pg_url()
{
    std::lock_guard<std::mutex> hold(start_lock);
    Server& s = server();
    if (s.url.isEmpty()) {
        // Straight under the temporary folder: the server's socket path must
        // stay short, and as root the user postgres must reach the folder.
        s.dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("pgtest-XXXXXX")));
        s.dir->setAutoRemove(false);   // the script's watchdog or stop() cleans up
        s.url = run_script({QStringLiteral("start"), s.dir->path(), QStringLiteral("--fast"), QStringLiteral("--owner"),
                            QString::number(QCoreApplication::applicationPid())});
    }
    return s.url;
}

QString pg_folder()
{
    pg_url();
    return server().dir->path();
}

QString pg_database_url(const QString& database)
{
    QString url = pg_url();
    return url.left(url.lastIndexOf(QLatin1Char('/')) + 1) + database;
}

QString pg_fresh_url()
{
    static std::atomic<int> n{0};
    const QString base = pg_url();
    const std::string schema =
        "t" + std::to_string(QCoreApplication::applicationPid()) + "_" + std::to_string(++n);
    RawPg admin(base);
    admin.exec("CREATE SCHEMA " + schema);
    return base + QStringLiteral("?options=-csearch_path%3D") + QString::fromStdString(schema);
}

void pg_restart()
{
    pg_url();
    run_script({QStringLiteral("restart"), server().dir->path()});
}

void pg_stop()
{
    pg_url();
    run_script({QStringLiteral("stop"), server().dir->path()});
}

void pg_start()
{
    pg_url();
    run_script({QStringLiteral("start"), server().dir->path()});
}

// ---- RawPg --------------------------------------------------------------

RawPg::RawPg(const QString& url)
{
    conn_ = PQconnectdb(url.toUtf8().constData());
    if (PQstatus(conn_) != CONNECTION_OK) ADD_FAILURE() << "cannot connect: " << PQerrorMessage(conn_);
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

RawPg::~RawPg()
{
    PQfinish(conn_);
}

std::string RawPg::try_exec(const std::string& sql)
{
    PGresult* r = PQexec(conn_, sql.c_str());
    const auto st = PQresultStatus(r);
    std::string err = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK ? "" : PQerrorMessage(conn_);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && err.empty()) err = "failed";
    PQclear(r);
    return err;
}

void RawPg::exec(const std::string& sql)
{
    const std::string err = try_exec(sql);
    if (!err.empty()) ADD_FAILURE() << sql << ": " << err;
}

std::vector<RawSql::Row> RawPg::rows(const std::string& sql)
{
    std::vector<Row> out;
    PGresult* r = PQexec(conn_, sql.c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        ADD_FAILURE() << sql << ": " << PQerrorMessage(conn_);
        PQclear(r);
        return out;
    }
    for (int i = 0; i < PQntuples(r); ++i) {
        Row row;
        for (int c = 0; c < PQnfields(r); ++c)
            row.push_back(PQgetisnull(r, i, c) ? std::nullopt : std::optional<std::string>(PQgetvalue(r, i, c)));
        out.push_back(std::move(row));
    }
    PQclear(r);
    return out;
}

} // namespace testing_support
