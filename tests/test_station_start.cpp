// Start-up of the real station program in a folder of its own: a first start
// writes the settings and the log; a settings file it can't read stops it
// before anything is overwritten.

#include "common/json_file.h"
#include "common/platform_name.h"
#include "config/config.h"
#include "support/testing.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

struct Outcome { int exit_code = -1; bool finished = false; QByteArray err; };

// Runs the program with the app folder in home; a healthy start is ended by
// the program itself after a short while.
Outcome run_station(const QString& home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("STATION_HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "qt.qpa.*=false");
    env.insert("STATION_EXIT_AFTER_MS", "300");
    // As under a service or su, where no session sets it.
    env.remove("XDG_RUNTIME_DIR");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(STATION_EXE), {});
    Outcome r;
    r.finished = p.waitForFinished(30000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = p.readAllStandardError();
    return r;
}

QStringList log_lines(const QString& home)
{
    return QString::fromUtf8(read_file(QDir(home).filePath("station.log"))).split('\n', Qt::SkipEmptyParts);
}

} // namespace

TEST(StationStart, AFirstStartWritesEveryDefaultAndItsFolders)
{
    QTemporaryDir dir;
    const QString home = dir.path();
    write_file(QDir(home).filePath("station.log"), "earlier run\n");

    Outcome r = run_station(home);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();

    // Every default, but the first admin password: the register now holds
    // the admin login made from it, so it leaves the file.
    json written = config::defaults();
    written["first_admin_password"] = "";
    EXPECT_EQ(read_file(QDir(home).filePath("config.json")), json_pretty(written));
    EXPECT_TRUE(QDir(home).exists("jobs"));
    EXPECT_TRUE(QDir(home).exists("programs"));

    // The log is appended to, never emptied.
    QStringList lines = log_lines(home);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "earlier run");
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" INFO Station starting (%1)").arg(platform_name())))
        << lines[1].toStdString();
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[2].endsWith(" INFO App folder " + QDir::toNativeSeparators(QFileInfo(home).canonicalFilePath())))
        << lines[2].toStdString();

    // Qt has nothing to warn about, though no session gave a runtime folder.
    EXPECT_FALSE(r.err.contains("XDG_RUNTIME_DIR")) << r.err.toStdString();
}

TEST(StationStart, SettingsItCantReadStopTheStartAndStayAsTheyAre)
{
    // What standard error says after the file's path. The file may hold a
    // password: neither standard error nor the log quotes its text.
    struct Case { QByteArray text; const char* told; };
    const Case cases[] = {
        {R"({"simulate": true,)", " is not valid JSON (line 1, column 19)"},
        {R"({"register": {"url": "postgresql://station:Se/cret9@db/x}})", " is not valid JSON (line 1, column 59)"},
        {R"(["simulate"])", " must hold one JSON object, not array"},
        {R"({"settings_version": "two"})", ")"},
        // Nested far too deeply: once a crash in the merge, now refused.
        {"{\"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.left(60).toStdString());
        QTemporaryDir dir;
        const QString home = dir.path();
        const QString cfg = QDir(home).filePath("config.json");
        write_file(cfg, c.text);

        Outcome r = run_station(home);
        ASSERT_TRUE(r.finished);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_EQ(read_file(cfg), c.text);
        EXPECT_FALSE(QDir(home).exists("jobs"));

        QString log = log_lines(home).join('\n');
        EXPECT_TRUE(log.contains(" INFO Station starting (")) << log.toStdString();
        int could_not = log.indexOf(" ERROR Could not start");
        int crash = log.indexOf(" CRITICAL Crash");
        EXPECT_GE(could_not, 0) << log.toStdString();
        EXPECT_GT(crash, could_not) << log.toStdString();
        const QString err = QString::fromLocal8Bit(r.err);
        EXPECT_FALSE(err.isEmpty());
        if (c.told) {
            EXPECT_TRUE(err.contains(QDir::toNativeSeparators(cfg) + c.told)) << err.toStdString();
        }
        EXPECT_FALSE(err.contains("cret9")) << err.toStdString();
        EXPECT_FALSE(log.contains("cret9")) << log.toStdString();
    }
}

TEST(StationStart, EveryFileItLeavesInTheSourceTreeIsIgnoredByGit)
{
    // A development build keeps its files in the source tree: a station
    // killed mid-run, and the files a cut write or a damaged file leave,
    // must not show in git status.
    const QString git = QStandardPaths::findExecutable("git");
    if (git.isEmpty()) GTEST_SKIP() << "git is not installed";
    QTemporaryDir dir;
    const QString home = dir.path();
    auto run_git = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(home);
        p.start(git, args);
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    run_git({"init", "-q"});
    ASSERT_TRUE(QFile::copy(QStringLiteral(TEST_DATA_DIR "/../../.gitignore"), QDir(home).filePath(".gitignore")));
    run_git({"add", ".gitignore"});
    write_file(QDir(home).filePath("config.json"), R"({"simulate": true, "splash_seconds": 0})");

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("STATION_HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "qt.qpa.*=false");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(STATION_EXE), {});
    ASSERT_TRUE(wait_until([&] { return read_file(QDir(home).filePath("station.log")).contains("Simulation mode"); },
                           30000));
    p.kill();
    p.waitForFinished(5000);
    ASSERT_TRUE(QFile::exists(QDir(home).filePath("station.lock")));
    // Simulation says so, rather than that a LightBurn is online.
    EXPECT_FALSE(read_file(QDir(home).filePath("station.log")).contains("LightBurn online"));

    for (const char* name : {"at_laser.json", "at_laser.json.a1B2c3", "config.json.a1B2c3", "station_state.json",
                             "station_state.json.a1B2c3", "serials.db-journal", "serials.db-wal", "serials.db-shm",
                             "station.lock.rmlink", "at_laser.json.damaged-20261216-101010", "client_logo.png",
                             "client_logo.png.a1B2c3", "jobs/QVR123456789.lbrn2", "jobs/QVR123456789.png",
                             "programs/plate.lbrn2", "programs/plate.station.json"})
        write_file(QDir(home).filePath(name), "x");
    EXPECT_EQ(run_git({"status", "--porcelain", "--untracked-files=all"}), "A  .gitignore\n");
}
