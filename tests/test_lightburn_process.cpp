// Finding and starting LightBurn: ensure_running against the stand-in as the
// installed LightBurn, the install-place patterns and the child environment.
//
// Process listings see every LightBurn on the machine, other people's
// stand-ins included. So each test runs its own copy of the stand-in under a
// name no other process has (LBt<pid><letter>) and gives the link that name
// to look for; counting processes of that name then counts exactly the ones
// this test started, through the same real pgrep the station uses.

#include "common/log.h"
#include "lightburn/lightburn.h"
#include "lightburn/prefs.h"
#include "support/standin.h"
#include "support/qt_print.h"
#include "support/testing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>

using namespace testing_support;

#ifndef Q_OS_WIN

namespace {

// Removed after each test so that no later one inherits them. The silent one is set by a single
// test; unsetting a variable that isn't there does no harm.
const char* const ENV_VARS[] = {"LIGHTBURN_STANDIN_PORT", "LIGHTBURN_STANDIN_REPLY_PORT", "LIGHTBURN_STANDIN_SILENT"};

class LightBurnProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The letter moves on with each test in this process, and the pid keeps parallel test runs
        // apart. Linux keeps 15 characters of a process name; LBt, a seven-digit pid and a letter
        // make 11.
        static char letter = 'a';
        name = QStringLiteral("LBt%1%2").arg(QCoreApplication::applicationPid()).arg(QChar(letter++));
        exe = dir.filePath(name);
        // QFile::copy carries the permissions over, so the copy can be run. Its file name is the
        // process name the tests count.
        ASSERT_TRUE(QFile::copy(standin::exe(), exe));
        ports = standin::free_ports();
        // The link starts LightBurn with no arguments; the stand-in it starts
        // finds its ports in the environment it inherits.
        qputenv("LIGHTBURN_STANDIN_PORT", QByteArray::number(ports.cmd));
        qputenv("LIGHTBURN_STANDIN_REPLY_PORT", QByteArray::number(ports.reply));
        // LightBurn's preferences are looked for in the home folder.
        old_home = qgetenv("HOME");
        // Starting LightBurn rewrites its prefs.ini, so HOME points into the temporary folder and
        // the preferences of whoever runs the tests stay untouched.
        home = dir.filePath("home");
        QDir().mkpath(home);
        qputenv("HOME", home.toUtf8());
        slog::setup_log(dir.filePath("station.log"));
    }

    void TearDown() override
    {
        slog::close_log();
        // The link leaves a LightBurn it started running, so it has to be ended here, found by its
        // name.
        standin::end_all_named(name);
        for (const char* var : ENV_VARS) qunsetenv(var);
        qputenv("HOME", old_home);
    }

    // The path is the caller's, so a test can also pass one that is missing or can't run. The
    // process name is set before the link is handed out; without it the link would look for other
    // LightBurns on the machine.
    std::unique_ptr<LightBurn> link(const QString& exe_path)
    {
        auto lb = std::make_unique<LightBurn>(QStringLiteral("127.0.0.1"), 3.0, exe_path, ports.cmd, ports.reply);
        lb->set_process_name(name);
        return lb;
    }

    QString log() const { return QString::fromUtf8(read_file(dir.filePath("station.log"))); }

    QTemporaryDir dir;
    QString name;
    QString exe;
    QString home;
    QByteArray old_home;
    standin::Ports ports;
};

} // namespace

TEST_F(LightBurnProcess, ClosedLightBurnIsStartedOnceForTwoWorkers)
{
    const QString prefs = home + "/.config/LightBurn/prefs.ini";
    QDir().mkpath(home + "/.config/LightBurn");
    write_file(prefs, R"({"Settings": {"selectOnly": true}})");
    auto lb = link(exe);
    // Nothing of this name runs yet, so the single process counted below is one the link started.
    ASSERT_FALSE(LightBurn::process_running(name));

    // std::launch::async gives each call its own thread. With the default policy both could wait
    // until get() and run one after the other, and the two workers would never meet.
    auto first = std::async(std::launch::async, [&] { return lb->ensure_running(10.0); });
    auto second = std::async(std::launch::async, [&] { return lb->ensure_running(10.0); });
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());

    EXPECT_EQ(standin::pids_named(name).size(), 1) << "exactly one LightBurn";
    EXPECT_TRUE(lb->ping());
    EXPECT_EQ(lb->problem(), "");
    EXPECT_EQ(lb->exe_path(), exe);
    // Its preferences were set to lase whole jobs before it started.
    EXPECT_EQ(read_file(prefs + ".station-backup"), R"({"Settings": {"selectOnly": true}})");
    EXPECT_TRUE(read_file(prefs).contains("\"selectOnly\": false"));
}

TEST_F(LightBurnProcess, OpenButSilentIsWaitedForNotCopied)
{
    {
        // Run from exe, so it carries the name the link looks for. The block ends its life, and
        // the check after it sees that the process is gone.
        standin::Process silent({"--silent"}, ports, exe);
        ASSERT_TRUE(silent.wait_listening());
        EXPECT_TRUE(LightBurn::process_running(name));

        auto lb = link(exe);
        EXPECT_FALSE(lb->ensure_running(1.0));
        EXPECT_EQ(lb->problem(), LightBurn::OPEN_BUT_SILENT);
        EXPECT_EQ(standin::pids_named(name).size(), 1) << "no second copy";
        EXPECT_TRUE(log().contains("INFO LightBurn is open but not answering yet -- waiting, not opening another copy"));
    }
    EXPECT_FALSE(LightBurn::process_running(name));
    EXPECT_FALSE(LightBurn::process_running("no-such-program"));
}

TEST_F(LightBurnProcess, MissingOrSilentLightBurnLeavesItsReason)
{
    // A configured path that doesn't exist is kept as it is, so exe_path() and the warning can
    // show what was configured.
    auto lb = link(dir.filePath("not-installed/LightBurn"));
    EXPECT_FALSE(lb->ensure_running(1.0));
    EXPECT_EQ(lb->problem(), LightBurn::CANT_FIND);
    EXPECT_EQ(lb->exe_path(), dir.filePath("not-installed/LightBurn"));
    EXPECT_TRUE(log().contains("WARNING LightBurn not found (configured: '" + dir.filePath("not-installed/LightBurn") + "')"));

    // Found now, started, but it never answers: the reason changes with it.
    qputenv("LIGHTBURN_STANDIN_SILENT", "1");
    lb->set_exe_path(exe);
    EXPECT_FALSE(lb->ensure_running(1.0));
    EXPECT_EQ(lb->problem(), LightBurn::NEVER_ANSWERED);
    EXPECT_EQ(standin::pids_named(name).size(), 1) << "the started copy is left running";
    EXPECT_TRUE(log().contains("INFO Starting LightBurn in the background: " + exe));
}

TEST_F(LightBurnProcess, FileThatCannotRunIsAnErrorNotAProblem)
{
    const QString not_a_program = dir.filePath("LightBurn");
    write_file(not_a_program, "just text");
    auto lb = link(not_a_program);
    try {
        // Called directly, past the search and the check for a running copy, to see the failed
        // start itself. It comes out as an exception and problem() stays empty, so a caller that
        // looks at problem() alone would miss it.
        lb->_launch(1.0, false);
        ADD_FAILURE() << "a file that can't run started";
    } catch (const StationError& e) {
        EXPECT_EQ(e.kind(), "OSError");
        EXPECT_TRUE(e.message().startsWith("Could not start LightBurn (" + not_a_program + "): ")) << qPrintable(e.message());
    }
    EXPECT_EQ(lb->problem(), "");
}

#endif // Q_OS_WIN

TEST(FindLightBurn, ConfiguredPathThenInstallPlaces)
{
    QTemporaryDir dir;
    // An empty file is enough: the search asks whether the path exists, not whether it can be run.
    write_file(dir.filePath("LightBurn.exe"), "");
    EXPECT_EQ(find_lightburn(dir.filePath("LightBurn.exe")), dir.filePath("LightBurn.exe"));
    EXPECT_EQ(find_lightburn(dir.path()), dir.path()) << "a folder (LightBurn.app) counts too";
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    // No install places to search here.
    EXPECT_EQ(lightburn_patterns(), QStringList());
    EXPECT_EQ(find_lightburn(dir.filePath("gone/LightBurn")), "");
    EXPECT_EQ(find_lightburn(), "");
#endif
}

TEST(FindLightBurn, PatternsMatchSortedWithinOneComponent)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    for (const char* file : {"LightBurn 1.7/LightBurn.exe", "LightBurn 1.6/LightBurn.exe", "LightBurnBeta/app/LightBurn.exe",
                             "Other/LightBurn.exe", "LightBurn 1.5/readme.txt", "lightburn 2.0/LightBurn.exe"}) {
        QDir().mkpath(QFileInfo(base + "/" + file).path());
        write_file(base + "/" + file, "");
    }
    auto native = [&](const QString& rel) { return QDir::toNativeSeparators(base + "/" + rel); };

    QStringList top = glob_paths(base + "/LightBurn*/LightBurn.exe");
    QStringList want{native("LightBurn 1.6/LightBurn.exe"), native("LightBurn 1.7/LightBurn.exe")};
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    EXPECT_EQ(top, want) << "first by text order; letter case counts here";
#endif
    // Each * stands for exactly one folder name: this pattern finds app inside LightBurnBeta but
    // not the files directly in the 1.6 and 1.7 folders.
    EXPECT_EQ(glob_paths(base + "/LightBurn*/*/LightBurn.exe"), QStringList{native("LightBurnBeta/app/LightBurn.exe")});
    EXPECT_EQ(glob_paths(base + "/LightBurn*/missing.exe"), QStringList());
    EXPECT_EQ(glob_paths(base + "/Nothing*/*/LightBurn.exe"), QStringList());
}

// The environment and home folder are passed in, so the places for both systems are checked on any
// platform.
TEST(FindLightBurn, WindowsAndMacInstallPlaces)
{
    QProcessEnvironment env;
    env.insert("ProgramFiles", "D:\\Apps");
    env.insert("ProgramW6432", "D:\\Apps\\");  // the same folder again
    // Folders from the environment come before the fixed ones, and D:\Apps is listed once despite
    // the second spelling. LOCALAPPDATA is not set yet, so its place is worked out from the home
    // folder.
    EXPECT_EQ(windows_patterns(env, "C:\\Users\\op"),
              (QStringList{"D:/Apps/LightBurn*/LightBurn.exe", "D:/Apps/LightBurn*/*/LightBurn.exe",
                           "C:/Program Files/LightBurn*/LightBurn.exe", "C:/Program Files/LightBurn*/*/LightBurn.exe",
                           "C:/Program Files (x86)/LightBurn*/LightBurn.exe", "C:/Program Files (x86)/LightBurn*/*/LightBurn.exe",
                           "C:/Users/op/AppData/Local/Programs/LightBurn*/LightBurn.exe",
                           "C:/Users/op/AppData/Local/Programs/LightBurn*/*/LightBurn.exe"}));
    env.insert("LOCALAPPDATA", "E:\\Local");
    // mid(6) skips the three program folders with two patterns each. What remains shows that
    // LOCALAPPDATA replaces the folder under the home folder instead of adding to it.
    EXPECT_EQ(windows_patterns(env, "C:\\Users\\op").mid(6),
              (QStringList{"E:/Local/Programs/LightBurn*/LightBurn.exe", "E:/Local/Programs/LightBurn*/*/LightBurn.exe"}));
    EXPECT_EQ(mac_patterns("/Users/op"), (QStringList{"/Applications/LightBurn*.app", "/Users/op/Applications/LightBurn*.app"}));
}

TEST(CleanChildEnv, NothingOfThePrivateFolderReachesLightBurn)
{
    const QChar sep = QDir::listSeparator();
    QProcessEnvironment env;
    env.insert("PATH", QStringList{"/tmp/.mount_stat/usr/bin", "/usr/bin", "/tmp/.mount_stat/bin", "/bin"}.join(sep));
    env.insert("LD_LIBRARY_PATH", "/tmp/.mount_stat/usr/lib");
    env.insert("TCL_LIBRARY", "/somewhere/tcl");
    env.insert("TK_LIBRARY", "/somewhere/tk");
    env.insert("APPDIR", "/tmp/.mount_stat");
    env.insert("HOME", "/home/op");

    // A build that runs from its own folder changes nothing.
    EXPECT_EQ(clean_child_env(env, QString()), env);

    // PATH loses just the entries inside the private folder. TCL_LIBRARY and TK_LIBRARY go as well
    // although their values lie elsewhere: those are dropped by name, not by where they point.
    QProcessEnvironment clean = clean_child_env(env, "/tmp/.mount_stat");
    EXPECT_EQ(clean.value("PATH"), QStringList({"/usr/bin", "/bin"}).join(sep)) << "other entries keep their order";
    EXPECT_EQ(clean.value("HOME"), "/home/op");
    for (const char* gone : {"LD_LIBRARY_PATH", "TCL_LIBRARY", "TK_LIBRARY", "APPDIR"})
        EXPECT_FALSE(clean.contains(gone)) << gone;

    // The station's own environment passes on whole when it is not packaged.
    if (packaged_private_dir().isEmpty()) {
        EXPECT_EQ(clean_child_env(), QProcessEnvironment::systemEnvironment());
    }
}
