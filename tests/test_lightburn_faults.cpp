// LightBurn going wrong at the worst moments, against the stand-in (started
// by the link itself when it is closed, as the station starts LightBurn): START answered with
// garbage, an empty datagram or 64 KB, LightBurn closing while the job runs,
// and LightBurn restarted between FORCELOAD and START. Each fault happens
// once; the lase after it (the operator's TRY AGAIN) must work, and must
// read its own answers only.

#include "common/errors.h"
#include "common/log.h"
#include "lightburn/lightburn.h"
#include "support/qt_print.h"
#include "support/recording_windows.h"
#include "support/standin_copy.h"
#include "support/testing.h"

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <future>
#include <gtest/gtest.h>

using namespace testing_support;
using namespace std::chrono_literals;

#ifndef Q_OS_WIN

namespace {

const QByteArray GOOD_JOB = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LightBurnProject AppVersion=\"1.7.00\" "
                            "FormatVersion=\"1\" MaterialHeight=\"0\" MirrorX=\"False\" MirrorY=\"False\">\n"
                            "</LightBurnProject>\n";

const char* const FAULT_VARS[] = {"LIGHTBURN_STANDIN_START_REPLY", "LIGHTBURN_STANDIN_RESTART_AFTER_LOAD",
                                  "LIGHTBURN_STANDIN_FAULT_ONCE", "LIGHTBURN_STANDIN_STARTS_LOG"};

// The stand-in's START fault and what the link must make of it.
struct StartFault {
    const char* mode;
    // The error's message; nullptr: no error (the job ran).
    const char* message;
};

// The stand-in's garbage as a message quotes it: invalid bytes and control
// characters (a NUL cut the message short) become U+FFFD.
const QString GARBAGE = QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFDst\uFFFD(rt\uFFFD?\uFFFD[2J\uFFFD\uFFFD");

class LightBurnFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_home = qgetenv("HOME");
        qputenv("HOME", dir.filePath("home").toUtf8());   // LightBurn's preferences live there
        QDir().mkpath(dir.filePath("home"));
        write_file(dir.filePath("job.lbrn2"), GOOD_JOB);
        // The table's cases run one after the other in one folder.
        QFile::remove(dir.filePath("fault-done"));
        QFile::remove(dir.filePath("starts.log"));
        copy.clear_log();
        slog::setup_log(dir.filePath("station.log"));
        qputenv("LIGHTBURN_STANDIN_FAULT_ONCE", dir.filePath("fault-done").toUtf8());
        qputenv("LIGHTBURN_STANDIN_STARTS_LOG", dir.filePath("starts.log").toUtf8());
        copy.export_env(0.5);
        lb = std::make_unique<LightBurn>(QStringLiteral("127.0.0.1"), 3.0, copy.exe(), copy.cmd_port(),
                                         copy.reply_port(), std::make_unique<RecordingWindows>());
        lb->set_process_name(copy.name());
    }

    void TearDown() override
    {
        slog::close_log();
        copy.end_all();
        StandInCopy::clear_env();
        for (const char* v : FAULT_VARS) qunsetenv(v);
        qputenv("HOME", old_home);
    }

    // One lase as the station sends it: LightBurn made sure of (started
    // when closed), the job loaded, then run. The error's message, or "".
    QString lase()
    {
        auto run = std::async(std::launch::async, [this]() -> QString {
            try {
                if (!lb->ensure_running(20.0, false)) return QStringLiteral("not running: ") + lb->problem();
                lb->load(dir.filePath("job.lbrn2"));
                lb->start();
            } catch (const StationError& e) {
                return e.message();
            }
            return QString();
        });
        // Far below START's half hour: a lase that hangs fails here.
        if (run.wait_for(120s) != std::future_status::ready) {
            ADD_FAILURE() << "the lase still waits after 120 s";
            copy.end_all();
        }
        return run.get();
    }

    // The stand-in processes that have started, one line each.
    QStringList starts() const
    {
        return QString::fromUtf8(read_file(dir.filePath("starts.log"))).split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir dir;
    StandInCopy copy;
    std::unique_ptr<LightBurn> lb;
    QByteArray old_home;
};

} // namespace

TEST_F(LightBurnFaults, StartAnsweredBadlyOrNeverThenTryAgain)
{
    const StartFault faults[] = {
        {"garbage", nullptr},   // message built below: it holds the garbage
        {"empty", "LightBurn would not start the job: "},
        {"huge", nullptr},
        {"huge-ok", ""},
        {"exit", "LightBurn did not answer 'START'. Is it running?"},
    };
    for (const StartFault& f : faults) {
        SCOPED_TRACE(f.mode);
        TearDown();
        SetUp();
        qputenv("LIGHTBURN_STANDIN_START_REPLY", f.mode);
        // LightBurn already open, as it is once the station has started.
        ASSERT_TRUE(copy.start(0.5));

        const QString first = lase();
        const QString mode = QString::fromLatin1(f.mode);
        if (mode == "garbage") {
            EXPECT_EQ(first, "LightBurn would not start the job: " + GARBAGE);
        } else if (mode == "huge") {
            // The message quotes the reply's start; the rest of the datagram is gone.
            EXPECT_TRUE(first.startsWith("LightBurn would not start the job: ERROR: buffer overflow 0123456789abcdef"));
            EXPECT_TRUE(first.endsWith(QChar(0x2026)));
            EXPECT_EQ(first.size(), QStringLiteral("LightBurn would not start the job: ").size() + 201);
        } else {
            EXPECT_EQ(first, QString::fromLatin1(f.message));
        }
        // LightBurn closed: the link got out of step and says so to the next exchange.
        EXPECT_EQ(lb->out_of_step(), mode == "exit");
        EXPECT_LE(copy.pids().size(), 1);

        // TRY AGAIN: the same lase runs; the answers it reads are its own.
        copy.clear_log();
        EXPECT_EQ(lase(), "");
        const QString job = dir.filePath("job.lbrn2");
        if (mode == "exit") {
            // A new LightBurn was started; its first words were the link's PINGs.
            EXPECT_EQ(copy.commands().mid(copy.commands().size() - 2), (QStringList{"FORCELOAD:" + job, "START"}));
        } else {
            EXPECT_EQ(copy.commands(), (QStringList{"PING", "FORCELOAD:" + job, "START"}));
        }
        EXPECT_EQ(lb->send("PING", 2.0), "OK") << "nothing left over from the fault";
        EXPECT_EQ(copy.pids().size(), 1) << "exactly one LightBurn";
        EXPECT_EQ(starts().size(), mode == "exit" ? 2 : 1) << starts().join(" | ").toStdString();
    }
}

TEST_F(LightBurnFaults, RestartedBetweenLoadAndStartRunsNothingUnloaded)
{
    // The LightBurn that gets START is not the one that loaded the job: it
    // has nothing loaded and says so, from a port of its own. That is no
    // answer from the LightBurn the link knew, which has closed: START went
    // unanswered, and the part was not lased.
    qputenv("LIGHTBURN_STANDIN_RESTART_AFTER_LOAD", "1");
    EXPECT_EQ(lase(), "LightBurn did not answer 'START'. Is it running?");
    EXPECT_TRUE(lb->out_of_step());
    ASSERT_EQ(starts().size(), 2);
    EXPECT_TRUE(starts()[1].endsWith(" restarted"));
    // The one it replaced may take a moment to be gone (longer under the
    // sanitizers, which check for leaks as a process exits).
    EXPECT_TRUE(testing_support::wait_until([&] { return copy.pids().size() == 1; }, 20000))
        << copy.pids().size() << " processes";

    copy.clear_log();
    EXPECT_EQ(lase(), "");
    // Back in step with the new LightBurn (a PING) before its own PING.
    EXPECT_EQ(copy.commands(), (QStringList{"PING", "PING", "FORCELOAD:" + dir.filePath("job.lbrn2"), "START"}));
    EXPECT_EQ(starts().size(), 2) << "no LightBurn started by the link beside the restarted one";
}

TEST_F(LightBurnFaults, AJobRunsOnWhileItsProcessIsSeen)
{
    // The watch on LightBurn's process must not end a long job early: a job
    // of several watch periods is waited out.
    copy.export_env(3 * LightBurn::WATCH_S);
    EXPECT_EQ(lase(), "");
    EXPECT_FALSE(lb->out_of_step());
}

#endif
