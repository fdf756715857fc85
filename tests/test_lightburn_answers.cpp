// Whose answer the LightBurn link takes: only LightBurn's, and only to the
// command it is waiting on. Against the stand-in LightBurn (made to answer
// late or twice), a sender that spoofs answers, and programs that hold or
// try to take the reply port, over real loopback sockets.

#include "common/errors.h"
#include "lightburn/lightburn.h"
#include "support/link_test.h"
#include "support/standin.h"
#include "support/testing.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#ifndef Q_OS_WIN
#  include <netinet/in.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

using namespace testing_support;
using link_test::error_of;
using link_test::GOOD_JOB;
using namespace std::chrono_literals;

namespace {

LightBurn link_to(standin::Ports p)
{
    return LightBurn(QStringLiteral("127.0.0.1"), 3.0, QString(), p.cmd, p.reply);
}

QStringList commands(const QString& log)
{
    return QString::fromUtf8(read_file(log)).split('\n', Qt::SkipEmptyParts);
}

// Sends "OK" to the reply port from `from` every 20 ms until stopped.
class Spoofer {
public:
    Spoofer(QHostAddress from, quint16 reply_port)
        : thread_([this, from, reply_port] {
              QUdpSocket s;
              if (!s.bind(from, 0)) return;
              while (!stop_) {
                  if (s.writeDatagram("OK", QHostAddress::LocalHost, reply_port) > 0) ++sent_;
                  std::this_thread::sleep_for(20ms);
              }
          })
    {
    }
    ~Spoofer()
    {
        stop_ = true;
        thread_.join();
    }
    int sent() const { return sent_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// An IPv4 address of this computer that is not loopback, if it has one.
std::optional<QHostAddress> outside_address()
{
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a;
    return std::nullopt;
}

} // namespace

TEST(LightBurnAnswers, ALateAnswerIsNeverTakenForTheNextCommands)
{
    // LightBurn busy with a large file answers FORCELOAD after the link gave
    // up on it. That late "OK" was taken as START's answer: the part was
    // recorded as lased while LightBurn had refused to start.
    QTemporaryDir dir;
    write_file(dir.filePath("good.lbrn2"), GOOD_JOB);
    const QString log = dir.filePath("commands.log");
    standin::Process lightburn({"--late-load", "1.0", "--refuse-start", "--log", log});
    ASSERT_TRUE(lightburn.wait_listening());
    LightBurn lb = link_to(lightburn.ports());

    EXPECT_EQ(error_of([&] { lb.send("FORCELOAD:" + dir.filePath("good.lbrn2"), 0.3); }),
              "LightBurn did not answer 'FORCELOAD'. Is it running?");
    EXPECT_TRUE(lb.out_of_step());
    EXPECT_EQ(error_of([&] { lb.start(); }), "LightBurn would not start the job: ERROR: start refused");
    EXPECT_FALSE(lb.out_of_step());
    // Back in step with a PING, and LightBurn's port seen again with
    // another, before START went out.
    EXPECT_EQ(commands(log), (QStringList{"FORCELOAD:" + dir.filePath("good.lbrn2"), "PING", "PING", "START"}));
    EXPECT_EQ(lb.send("LASER:Galvo", 2.0), "OK");
    EXPECT_EQ(commands(log).size(), 5) << "in step again: no more PINGs first";
}

TEST(LightBurnAnswers, ADoubledAnswerIsDroppedBeforeTheNextCommand)
{
    QTemporaryDir dir;
    write_file(dir.filePath("good.lbrn2"), GOOD_JOB);
    standin::Process lightburn({"--answer-twice", "--refuse-start", "--job-seconds", "0.2"});
    ASSERT_TRUE(lightburn.wait_listening());
    LightBurn lb = link_to(lightburn.ports());

    lb.load(dir.filePath("good.lbrn2"));
    std::this_thread::sleep_for(100ms); // the second "OK" is surely there
    EXPECT_EQ(error_of([&] { lb.start(); }), "LightBurn would not start the job: ERROR: start refused");
    EXPECT_FALSE(lb.out_of_step());
}

TEST(LightBurnAnswers, SpoofedAnswersDoNotCount)
{
    QTemporaryDir dir;
    write_file(dir.filePath("good.lbrn2"), GOOD_JOB);
    // The job runs a second and is then reported stopped: "OK" is never
    // LightBurn's answer here.
    standin::Process lightburn({"--stop-job", "--job-seconds", "1.0"});
    ASSERT_TRUE(lightburn.wait_listening());
    LightBurn lb = link_to(lightburn.ports());
    lb.load(dir.filePath("good.lbrn2"));

    // "OK"s queued on the port before the command are not its answer.
    {
        Spoofer local(QHostAddress::LocalHost, lightburn.ports().reply);
        ASSERT_TRUE(wait_until([&] { return local.sent() >= 3; }));
    }
    EXPECT_EQ(error_of([&] { lb.start(); }), "LightBurn would not start the job: ERROR: job stopped");

    // Nor are datagrams from an address outside this computer's loopback,
    // arriving all through the wait.
    auto outside = outside_address();
    if (!outside) GTEST_SKIP() << "this computer has no IPv4 address besides loopback";
    Spoofer remote(*outside, lightburn.ports().reply);
    ASSERT_TRUE(wait_until([&] { return remote.sent() >= 1; }));
    EXPECT_EQ(error_of([&] { lb.start(); }), "LightBurn would not start the job: ERROR: job stopped");
    EXPECT_GE(remote.sent(), 2);
}

TEST(LightBurnAnswers, NoOtherProgramCanBindTheReplyPortBesideTheLink)
{
    // A program that re-binds the reply port with address reuse took START's
    // answer, and the station waited on for the whole START time-out.
    standin::Process lightburn({"--job-seconds", "1.0"});
    ASSERT_TRUE(lightburn.wait_listening());
    const quint16 reply = lightburn.ports().reply;
    LightBurn lb = link_to(lightburn.ports());
    QTemporaryDir dir;
    write_file(dir.filePath("good.lbrn2"), GOOD_JOB);
    lb.load(dir.filePath("good.lbrn2"));

    auto job = std::async(std::launch::async, [&] { return error_of([&] { lb.send("START", 10.0); }); });
    std::this_thread::sleep_for(200ms); // START is out and its answer awaited
    QUdpSocket thief;
    EXPECT_FALSE(thief.bind(QHostAddress::LocalHost, reply, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    EXPECT_FALSE(thief.bind(QHostAddress::AnyIPv4, reply, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
#ifndef Q_OS_WIN
    const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int yes = 1;
    ::setsockopt(raw, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#  ifdef SO_REUSEPORT
    ::setsockopt(raw, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
#  endif
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_port = htons(reply);
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(raw, reinterpret_cast<sockaddr*>(&here), sizeof here), 0);
    ::close(raw);
#endif
    EXPECT_EQ(job.get(), "") << "START's own answer reached the link";
}

TEST(LightBurnAnswers, AProgramHoldingTheReplyPortIsNamedAtOnce)
{
    // Another process holds the reply port (here a stand-in listening on it).
    standin::Ports ports = standin::free_ports();
    auto holder = std::make_unique<standin::Process>(QStringList{}, standin::Ports{ports.reply, standin::free_ports().reply});
    ASSERT_TRUE(holder->wait_listening());
    LightBurn lb = link_to(ports);
    lb.set_process_name(QStringLiteral("LBnone_%1").arg(QCoreApplication::applicationPid() % 100000));

    const QString taken = QStringLiteral("Another program is using LightBurn's reply port %1").arg(ports.reply);
    EXPECT_FALSE(lb.ensure_running(30, false)) << "no waiting, no LightBurn started";
    EXPECT_EQ(lb.problem(), taken);
    EXPECT_EQ(error_of([&] { lb.send("PING", 0.5); }), taken);

    // Once the port is free again the link takes it and talks.
    holder.reset();
    standin::Process lightburn({}, ports);
    ASSERT_TRUE(lightburn.wait_listening());
    EXPECT_TRUE(lb.ensure_running(5, false));
    EXPECT_EQ(lb.problem(), "");
}

TEST(LightBurnAnswers, BackInStepWithALightBurnThatWasClosedMeanwhile)
{
    // The commands a closed LightBurn owed are never answered. Nothing tells
    // the link that the LightBurn which got them has gone (it never answered,
    // so its port is unknown): they are given up after a while, and then the
    // new one's answers count.
    standin::Ports ports = standin::free_ports();
    LightBurn lb = link_to(ports);
    {
        standin::Process silent({"--silent"}, ports);
        ASSERT_TRUE(silent.wait_listening());
        EXPECT_FALSE(lb.ping());
        EXPECT_FALSE(lb.ping());
        EXPECT_TRUE(lb.out_of_step());
    }
    standin::Process lightburn({}, ports);
    ASSERT_TRUE(lightburn.wait_listening());
    EXPECT_EQ(lb.send("LASER:Galvo 110", 15.0), "OK");
    EXPECT_FALSE(lb.out_of_step());
}

TEST(LightBurnAnswers, CommandsNobodyGotAreNotWaitedFor)
{
    // Before LightBurn listens (the station pings it before starting it),
    // the commands reach nobody and owe nothing: its first answers count at
    // once.
    standin::Ports ports = standin::free_ports();
    LightBurn lb = link_to(ports);
    EXPECT_FALSE(lb.ping(3));
    EXPECT_TRUE(lb.out_of_step());
    standin::Process lightburn({}, ports);
    ASSERT_TRUE(lightburn.wait_listening());
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(lb.send("LASER:Galvo 110", 15.0), "OK");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_FALSE(lb.out_of_step());
}
