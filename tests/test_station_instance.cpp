// One station per app folder, with the real station program: a second start
// on the folder opens nothing, brings the running station to the front and
// ends with 0; the lock of a station killed with SIGKILL is taken over, one
// another computer left never is; a station on another folder runs beside it.

#include "common/json_file.h"
#include "config/config.h"
#include "support/qt_print.h"
#include "support/testing.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/types.h>

using testing_support::read_file;
using testing_support::wait_until;

namespace {

// A station on home without LightBurn; exit_after_ms 0 = it runs until killed.
std::unique_ptr<QProcess> start_station(const QString& home, int exit_after_ms, const QString& runtime_dir = {})
{
    json cfg = config::defaults();
    cfg["simulate"] = true;
    cfg["splash_seconds"] = 0;
    if (!QFileInfo::exists(QDir(home).filePath("config.json"))) write_json_file(QDir(home).filePath("config.json"), cfg);
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("STATION_HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "qt.qpa.*=false");
    if (!runtime_dir.isEmpty()) env.insert("XDG_RUNTIME_DIR", runtime_dir);
    if (exit_after_ms > 0)
        env.insert("STATION_EXIT_AFTER_MS", QString::number(exit_after_ms));
    else
        env.remove("STATION_EXIT_AFTER_MS");
    p->setProcessEnvironment(env);
    p->start(QStringLiteral(STATION_EXE), {});
    return p;
}

QString log_of(const QString& home)
{
    return QString::fromUtf8(read_file(QDir(home).filePath("station.log")));
}

// The station on home has built its window (the last line of its start).
bool up(const QString& home)
{
    return wait_until([&] { return log_of(home).contains("INFO Splash: "); }, 60000);
}

struct Ended {
    bool finished = false;
    int code = -1;
    QString err;
};

Ended wait_end(QProcess& p)
{
    Ended e;
    e.finished = p.waitForFinished(60000);
    if (!e.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    e.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    e.err = QString::fromLocal8Bit(p.readAllStandardError());
    return e;
}

} // namespace

TEST(StationInstance, ASecondStartOnTheFolderBringsTheFirstToTheFrontAndAKilledOneIsTakenOver)
{
    QTemporaryDir dir, other;
    const QString home = QFileInfo(dir.path()).canonicalFilePath();

    auto first = start_station(home, 0);
    ASSERT_TRUE(up(home)) << log_of(home).toStdString();
    EXPECT_EQ(log_of(home).count("INFO Parts register: "), 1);

    // A second start on the same folder (written another way) ends at once
    // with 0, opens no register and wakes the first.
    auto second = start_station(home + "/./", 0);
    const Ended e = wait_end(*second);
    ASSERT_TRUE(e.finished);
    EXPECT_EQ(e.code, 0) << e.err.toStdString();
    // (Qt may say things of its own on standard error before it.)
    EXPECT_TRUE(e.err.trimmed().endsWith(
        QString("The station is already running in %1; its window is brought to the front.").arg(home)))
        << e.err.toStdString();
    EXPECT_TRUE(wait_until([&] { return log_of(home).contains("INFO Brought to the front by a second start"); }));
    EXPECT_EQ(log_of(home).count("INFO Parts register: "), 1);
    EXPECT_EQ(log_of(home).count("INFO Station starting"), 1);

    // A station on another folder runs beside it, to its own end.
    auto beside = start_station(other.path(), 500);
    const Ended b = wait_end(*beside);
    EXPECT_EQ(b.code, 0) << b.err.toStdString();
    EXPECT_TRUE(log_of(other.path()).contains("INFO Parts register: "));
    EXPECT_EQ(first->state(), QProcess::Running);

    // Killed, the first leaves its lock behind; the next start takes it over.
    first->kill();
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_TRUE(QFileInfo::exists(QDir(home).filePath("station.lock")));
    auto third = start_station(home, 500);
    const Ended t = wait_end(*third);
    EXPECT_EQ(t.code, 0) << t.err.toStdString();
    EXPECT_FALSE(t.err.contains("already running")) << t.err.toStdString();
    const QString log = log_of(home);
    EXPECT_EQ(log.count("INFO Parts register: "), 2);
    EXPECT_TRUE(log.contains("WARNING The last run of the station on this folder ended without closing"));
    // Closed properly, it leaves no lock: the next start is an ordinary one.
    EXPECT_FALSE(QFileInfo::exists(QDir(home).filePath("station.lock")));
}

#if !defined(Q_OS_WIN)
TEST(StationInstance, ASecondStartThatCantReachTheFirstSaysSoAndStillOpensNothing)
{
    QTemporaryDir dir;
    const QString home = QFileInfo(dir.path()).canonicalFilePath();
    auto first = start_station(home, 0);
    ASSERT_TRUE(up(home)) << log_of(home).toStdString();
    // The first one stopped (SIGSTOP): alive, holding its lock, not answering.
    // The second start says so and shows the window that offers the admin
    // the lock (closed here by STATION_EXIT_AFTER_MS).
    ASSERT_EQ(::kill(pid_t(first->processId()), SIGSTOP), 0);
    auto second = start_station(home, 1500);
    const Ended e = wait_end(*second);
    ::kill(pid_t(first->processId()), SIGCONT);
    EXPECT_EQ(e.code, 0) << e.err.toStdString();
    // (The window's platform may say things of its own after it.)
    EXPECT_TRUE(e.err.contains(
        QString("The station is already running in %1 (its window could not be brought to the front).").arg(home)))
        << e.err.toStdString();
    EXPECT_TRUE(e.err.contains(QString("station.lock in %1 is held by process %2 on %3.")
                                   .arg(home)
                                   .arg(first->processId())
                                   .arg(QSysInfo::machineHostName())))
        << e.err.toStdString();
    EXPECT_EQ(log_of(home).count("INFO Station starting"), 1);
    first->kill();
    first->waitForFinished(10000);
}

TEST(StationInstance, ALockAnotherComputerLeftIsNeverStaleAndTheStartSaysWhoHoldsIt)
{
    // A process id no process has here.
    qint64 dead = 999999;
    while (QFileInfo::exists(QString("/proc/%1").arg(dead))) ++dead;
    struct Case {
        const char* what;
        QString host;
        QByteArray machine;
    };
    const Case cases[] = {
        {"another computer, the folder on a share", "LASER-2", "0123456789abcdef0123456789abcdef"},
        {"a replaced PC under this computer's name", QSysInfo::machineHostName(), "fedcba9876543210fedcba9876543210"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString home = QFileInfo(dir.path()).canonicalFilePath();
        const QString lock = QDir(home).filePath("station.lock");
        const QByteArray held = QByteArray::number(dead) + "\nstation\n" + c.host.toUtf8() + "\n" + c.machine + "\nboot\n";
        testing_support::write_file(lock, held);
        auto p = start_station(home, 1500);
        const Ended e = wait_end(*p);
        EXPECT_EQ(e.code, 0) << e.err.toStdString();
        EXPECT_TRUE(e.err.contains(QString("station.lock in %1 is held by process %2 on %3.").arg(home).arg(dead).arg(c.host)))
            << e.err.toStdString();
        EXPECT_TRUE(e.err.contains(
            QString("The station may be running in %1 on another computer; this one does not start.").arg(home)))
            << e.err.toStdString();
        // Nothing opened, nothing taken.
        EXPECT_EQ(read_file(lock), held);
        EXPECT_FALSE(log_of(home).contains("Station starting"));
        EXPECT_FALSE(QFileInfo::exists(QDir(home).filePath("serials.db")));
    }
}

TEST(StationInstance, TheWakeUpSocketIsInTheUsersRuntimeFolderNotInTmp)
{
    QTemporaryDir dir, runtime;
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner));
    const QString home = QFileInfo(dir.path()).canonicalFilePath();
    auto first = start_station(home, 0, runtime.path());
    ASSERT_TRUE(up(home)) << log_of(home).toStdString();
    const QStringList sockets = QDir(runtime.path()).entryList({"quorvel-station-*"}, QDir::System | QDir::Files);
    ASSERT_EQ(sockets.size(), 1) << sockets.join(", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(QDir::tempPath()).filePath(sockets[0])));
    EXPECT_FALSE(QFileInfo::exists(QDir("/tmp").filePath(sockets[0])));

    // A second start finds it there.
    auto second = start_station(home, 0, runtime.path());
    const Ended e = wait_end(*second);
    EXPECT_EQ(e.code, 0) << e.err.toStdString();
    EXPECT_TRUE(e.err.contains("its window is brought to the front")) << e.err.toStdString();
    first->kill();
    first->waitForFinished(10000);
}
#endif
