// Only LightBurn answers for LightBurn, and every answer belongs to its
// command: the link takes answers only from the port LightBurn answers from
// (learned from a PING in step), follows a LightBurn restarted on another
// port, keeps working with one whose answers come from changing ports, and
// with a LightBurn that answers everything late while the heartbeat pings,
// reports a job done only once LightBurn has run it. Against the stand-in
// LightBurn over real loopback sockets.

#include "common/errors.h"
#include "common/log.h"
#include "lightburn/lightburn.h"
#include "support/link_test.h"
#include "support/standin.h"
#include "support/testing.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace testing_support;
using link_test::error_of;
using link_test::GOOD_JOB;
using namespace std::chrono_literals;

namespace {

const QString CHANGING = QStringLiteral("LightBurn answers from changing ports: answers are not tied to a sender");

class LightBurnSenders : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_file(job(), GOOD_JOB);
        slog::setup_log(dir.filePath("station.log"));
    }
    void TearDown() override { slog::close_log(); }

    QString job() const { return dir.filePath("A.lbrn2"); }
    // What the stand-in marks once the job has run.
    QString marked() const { return dir.filePath("A.png"); }
    QStringList log_lines(const QString& part) const
    {
        QStringList found;
        for (const QString& line : QString::fromUtf8(read_file(dir.filePath("station.log"))).split('\n'))
            if (line.contains(part)) found << line;
        return found;
    }
    static LightBurn link_to(standin::Ports p)
    {
        return LightBurn(QStringLiteral("127.0.0.1"), 3.0, QString(), p.cmd, p.reply);
    }
    // A lase as the part cycle sends it, once LightBurn answered a PING.
    QString lase(LightBurn& lb)
    {
        QFile::remove(marked());
        return error_of([&] {
            lb.load(job());
            lb.start();
        });
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(LightBurnSenders, OtherProgramsCannotAnswerStart)
{
    // Any program on this computer could send "OK" to the reply port while
    // the job ran, and the part was recorded as lased while the laser was
    // still marking it.
    standin::Process lightburn({"--job-seconds", "2.0"});
    ASSERT_TRUE(lightburn.wait_listening());
    LightBurn lb = link_to(lightburn.ports());
    ASSERT_TRUE(lb.ping());
    lb.load(job());

    auto run = std::async(std::launch::async, [&] { return error_of([&] { lb.start(); }); });
    QUdpSocket other, garbler;
    ASSERT_TRUE(other.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(garbler.bind(QHostAddress::LocalHost, 0));
    const QByteArray garbage = QByteArray("\xff\xfe\x1b[2J") + QByteArray(300, 'x');
    for (int round = 0; round < 5; ++round) {
        std::this_thread::sleep_for(100ms);
        for (const QByteArray& stray : {QByteArray("OK"), QByteArray(), QByteArray("ok done")})
            other.writeDatagram(stray, QHostAddress::LocalHost, lightburn.ports().reply);
        garbler.writeDatagram(garbage, QHostAddress::LocalHost, lightburn.ports().reply);
    }
    EXPECT_EQ(run.wait_for(0s), std::future_status::timeout) << "START taken from another program";
    EXPECT_FALSE(QFileInfo::exists(marked()));

    // The stand-in's own answer still ends the wait, once the job has run.
    EXPECT_EQ(run.get(), "");
    EXPECT_TRUE(QFileInfo::exists(marked()));
    EXPECT_FALSE(lb.out_of_step());

    // Each stray sender is logged once, its datagram printable and cut.
    const QStringList strays = log_lines("Ignored a datagram on LightBurn's reply port");
    ASSERT_EQ(strays.size(), 2) << strays.join('\n').toStdString();
    EXPECT_TRUE(strays[0].contains(QStringLiteral("127.0.0.1:%1").arg(other.localPort())));
    EXPECT_TRUE(strays[0].endsWith("'OK'") || strays[0].endsWith("''") || strays[0].endsWith("'ok done'"));
    EXPECT_TRUE(strays[1].contains(QStringLiteral("127.0.0.1:%1").arg(garbler.localPort())));
    EXPECT_TRUE(strays[1].endsWith(QStringLiteral("'\uFFFD\uFFFD\uFFFD[2J") + QString(54, 'x') + QChar(0x2026) + "'"))
        << strays[1].toStdString();
    EXPECT_TRUE(log_lines(CHANGING).isEmpty());
}

TEST_F(LightBurnSenders, ALightBurnRestartedOnAnotherPortIsFollowedAfterTheResync)
{
    const standin::Ports ports = standin::free_ports();
    LightBurn lb = link_to(ports);
    auto first = std::make_unique<standin::Process>(QStringList{"--job-seconds", "0.2"}, ports);
    ASSERT_TRUE(first->wait_listening());
    ASSERT_TRUE(lb.ping());
    EXPECT_EQ(lase(lb), "");

    // LightBurn closed and opened again: the new one answers from a port of
    // its own. Its first answer is not taken (nothing says yet it is
    // LightBurn) and the link gets out of step...
    first.reset();
    standin::Process second({"--job-seconds", "0.2"}, ports);
    ASSERT_TRUE(second.wait_listening());
    EXPECT_FALSE(lb.ping());
    EXPECT_TRUE(lb.out_of_step());
    // ...and the resync that follows learns the new port.
    EXPECT_TRUE(lb.ping());
    EXPECT_FALSE(lb.out_of_step());
    EXPECT_EQ(lase(lb), "");
    EXPECT_TRUE(QFileInfo::exists(marked()));
    EXPECT_EQ(log_lines("Ignored a datagram on LightBurn's reply port").size(), 1);
    EXPECT_TRUE(log_lines(CHANGING).isEmpty()) << "a restart is no change of ports";

    // From then on another program is held off again.
    auto run = std::async(std::launch::async, [&] { return error_of([&] { lb.send("START", 10.0); }); });
    QUdpSocket other;
    ASSERT_TRUE(other.bind(QHostAddress::LocalHost, 0));
    std::this_thread::sleep_for(50ms);
    other.writeDatagram("ERROR: spoofed", QHostAddress::LocalHost, ports.reply);
    EXPECT_EQ(run.get(), "");
}

TEST_F(LightBurnSenders, ALightBurnAnsweringFromChangingPortsStillWorks)
{
    // Its first FORCELOAD is answered late, once: a resync, which learns a
    // port again, comes in between.
    standin::Process lightburn({"--new-port-each-answer", "--job-seconds", "0.2", "--late-load", "0.8",
                                "--fault-once", dir.filePath("late-done")});
    ASSERT_TRUE(lightburn.wait_listening());
    LightBurn lb = link_to(lightburn.ports());
    ASSERT_TRUE(lb.ping());
    EXPECT_EQ(error_of([&] { lb.send("FORCELOAD:" + job(), 0.3); }),
              "LightBurn did not answer 'FORCELOAD'. Is it running?");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(lb.ping());
        EXPECT_EQ(lase(lb), "");
        EXPECT_TRUE(QFileInfo::exists(marked()));
    }
    EXPECT_EQ(log_lines(CHANGING).size(), 1);
    EXPECT_TRUE(log_lines("Ignored a datagram").isEmpty());
}

TEST_F(LightBurnSenders, ALateLightBurnBesideTheHeartbeatEndsStartOnlyWhenTheJobHasRun)
{
    // Every answer comes 2.5 s late, while the heartbeat pings. The PINGs give
    // up on their answers after 1.5 s; those answers were taken for later
    // PINGs', a PING's for FORCELOAD's, FORCELOAD's for START's, and the
    // part was recorded as lased while the job ran. Making sure LightBurn
    // answers (as the part cycle does first) may now fail, as it must with a
    // LightBurn that never answers a PING in time; without it the lase is
    // slow but works. Either way START ends only once the job has run.
    for (const bool ensure_first : {true, false}) {
        SCOPED_TRACE(ensure_first ? "ensure_running first" : "load and start only");
        standin::Process lightburn({"--reply-delay", "2.5", "--job-seconds", "3.0"});
        ASSERT_TRUE(lightburn.wait_listening());
        LightBurn lb = link_to(lightburn.ports());
        std::atomic<bool> stop{false};
        std::thread heartbeat([&] {
            while (!stop) {
                lb.ping();
                std::this_thread::sleep_for(300ms);
            }
        });
        std::this_thread::sleep_for(100ms);   // the first PING is out
        QFile::remove(marked());
        const QString failed = error_of([&] {
            if (ensure_first && !lb.ensure_running(5.0, false)) throw LightBurnError(lb.problem());
            lb.load(job());
            lb.start();
        });
        const bool marked_when_answered = QFileInfo::exists(marked());
        stop = true;
        heartbeat.join();
        if (failed.isEmpty()) {
            EXPECT_TRUE(marked_when_answered) << "START's answer taken before the job had run";
        } else {
            EXPECT_TRUE(ensure_first) << failed.toStdString();
            EXPECT_EQ(failed, LightBurn::OPEN_BUT_SILENT);
        }
    }
}
