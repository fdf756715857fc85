// Start-up of the real station program in a folder of its own: a first start
// writes the settings and the log; a settings file it can't read stops it
// before anything is overwritten.

#include "common/json_file.h"
#include "common/platform_name.h"
#include "config/config.h"
#include "support/testing.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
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

    // Every default, but the first admin password: the admin login exists
    // now, so it has left the file.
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
}

TEST(StationStart, SettingsItCantReadStopTheStartAndStayAsTheyAre)
{
    const QByteArray files[] = {
        R"({"simulate": true,)",
        R"(["simulate"])",
        R"({"settings_version": "two"})",
        // Nested far too deeply: once a crash in the merge, now refused.
        "{\"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}",
    };
    for (const auto& text : files) {
        SCOPED_TRACE(text.left(60).toStdString());
        QTemporaryDir dir;
        const QString home = dir.path();
        const QString cfg = QDir(home).filePath("config.json");
        write_file(cfg, text);

        Outcome r = run_station(home);
        ASSERT_TRUE(r.finished);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_EQ(read_file(cfg), text);
        EXPECT_FALSE(QDir(home).exists("jobs"));

        QString log = log_lines(home).join('\n');
        EXPECT_TRUE(log.contains(" INFO Station starting (")) << log.toStdString();
        int could_not = log.indexOf(" ERROR Could not start");
        int crash = log.indexOf(" CRITICAL Crash");
        EXPECT_GE(could_not, 0) << log.toStdString();
        EXPECT_GT(crash, could_not) << log.toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
}
