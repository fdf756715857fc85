// The LightBurn link's UDP exchange against the stand-in LightBurn (and, for
// the exact bytes of a reply, a scripted peer), over real loopback sockets on
// ports of the test's own.

#include "common/errors.h"
#include "config/config.h"
#include "lightburn/lightburn.h"
#include "qr_job/quick_job.h"
#include "support/decode.h"
#include "support/recording_windows.h"
#include "support/link_test.h"
#include "support/standin.h"
#include "support/qt_print.h"
#include "support/testing.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <chrono>
#include <future>
#include <gtest/gtest.h>

using namespace testing_support;
using link_test::error_of;
using link_test::GOOD_JOB;
using namespace std::chrono_literals;

namespace {

// Runs fn on a worker thread, as the station does, while this thread keeps
// its event loop turning (for a scripted peer living here).
template <class F>
auto on_worker(F fn)
{
    auto result = std::async(std::launch::async, fn);
    while (result.wait_for(0ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return result.get();
}

// Pumps the event loop for ms.
void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A peer on the command port that answers each datagram with bytes the test
// chooses, after a delay the test chooses.
struct ScriptedPeer {
    explicit ScriptedPeer(standin::Ports p) : ports(p)
    {
        socket.bind(QHostAddress::LocalHost, ports.cmd, QAbstractSocket::DontShareAddress);
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
            while (socket.hasPendingDatagrams()) {
                QByteArray command = socket.receiveDatagram().data();
                received << command;
                QByteArray reply = answer(command);
                int delay = delay_ms(command);
                QTimer::singleShot(delay, &socket, [this, reply] {
                    socket.writeDatagram(reply, QHostAddress::LocalHost, ports.reply);
                });
            }
        });
    }

    standin::Ports ports;
    QUdpSocket socket;
    QList<QByteArray> received;
    std::function<QByteArray(const QByteArray&)> answer = [](const QByteArray&) { return QByteArray("OK"); };
    std::function<int(const QByteArray&)> delay_ms = [](const QByteArray&) { return 0; };
};

LightBurn link_to(standin::Ports p, std::unique_ptr<LightBurnWindows> windows = nullptr)
{
    return LightBurn(QStringLiteral("127.0.0.1"), 3.0, QString(), p.cmd, p.reply, std::move(windows));
}

} // namespace

TEST(LightBurnLink, StandInAnswersEachCommand)
{
    QTemporaryDir dir;
    const QString log = dir.filePath("commands.log");
    standin::Process lightburn({"--job-seconds", "0.3", "--log", log});
    ASSERT_TRUE(lightburn.wait_listening());
    LightBurn lb = link_to(lightburn.ports());

    EXPECT_TRUE(lb.ping());
    EXPECT_EQ(lb.send("PING"), "OK");
    EXPECT_EQ(lb.send("LASER:Galvo 110", 5.0), "OK");

    write_file(dir.filePath("good.lbrn2"), GOOD_JOB);
    write_file(dir.filePath("broken.lbrn2"), "<LightBurnProject><Shape");
    write_file(dir.filePath("other.xml"), "<svg/>");
    struct Case { QString file; QString error; } cases[] = {
        {"good.lbrn2", ""},
        {"broken.lbrn2", "LightBurn refused the file: ERROR: not a LightBurn project: " + dir.filePath("broken.lbrn2")},
        {"other.xml", "LightBurn refused the file: ERROR: not a LightBurn project: " + dir.filePath("other.xml")},
        {"missing.lbrn2", "LightBurn refused the file: ERROR: cannot open " + dir.filePath("missing.lbrn2")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { lb.load(dir.filePath(c.file)); }), c.error) << qPrintable(c.file);

    // The stand-in now holds the last file it could read: the good one
    // (a refused file leaves LightBurn's open job as it was).
    lb.load(dir.filePath("good.lbrn2"));
    QElapsedTimer ran;
    ran.start();
    EXPECT_EQ(error_of([&] { lb.start(); }), "");
    EXPECT_GE(ran.elapsed(), 300) << "START is answered when the job has run";

    // A relative path is sent made absolute and normal.
    QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const QString sent = "FORCELOAD:" + QDir::toNativeSeparators(QDir::currentPath() + "/good.lbrn2");
    lb.load("sub/../good.lbrn2");
    QDir::setCurrent(old);
    QStringList lines = QString::fromUtf8(read_file(log)).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), sent);
    EXPECT_TRUE(lines.contains("LASER:Galvo 110"));
}

TEST(LightBurnLink, StartMarksTheLoadedJobBesideIt)
{
    QTemporaryDir dir;
    const QString serial = "QDK482019375";
    const QString job = qr_job::write_job(serial, config::defaults(), dir.filePath(serial + ".lbrn2"));
    standin::Process lightburn({"--job-seconds", "0.1"});
    ASSERT_TRUE(lightburn.wait_listening());
    LightBurn lb = link_to(lightburn.ports());

    lb.load(job);
    lb.start();
    // What the stand-in "lased" is the station's job, and it scans as the serial.
    QImage marked(dir.filePath(serial + ".png"));
    ASSERT_FALSE(marked.isNull());
    Decoded code = decode(marked);
    EXPECT_TRUE(code.ok);
    EXPECT_EQ(code.text, serial);
}

TEST(LightBurnLink, RefusalsCarryLightBurnsReply)
{
    QTemporaryDir dir;
    write_file(dir.filePath("good.lbrn2"), GOOD_JOB);
    standin::Process lightburn({"--refuse-files", "--refuse-start"});
    ASSERT_TRUE(lightburn.wait_listening());
    LightBurn lb = link_to(lightburn.ports());

    try {
        lb.load(dir.filePath("good.lbrn2"));
        ADD_FAILURE() << "load was not refused";
    } catch (const LightBurnError& e) {
        EXPECT_EQ(error_text(e), "LightBurnError: LightBurn refused the file: ERROR: file refused");
    }
    EXPECT_EQ(error_of([&] { lb.start(); }), "LightBurn would not start the job: ERROR: start refused");
}

TEST(LightBurnLink, SilenceEndsInATimeOutNamingTheCommand)
{
    QTemporaryDir dir;
    const QString log = dir.filePath("commands.log");
    standin::Process lightburn({"--silent", "--log", log});
    ASSERT_TRUE(lightburn.wait_listening());
    LightBurn lb = link_to(lightburn.ports());

    struct Case { QString command; QString name; } cases[] = {
        // A Windows path has colons of its own; the name ends at the first.
        {QString::fromUtf8("FORCELOAD:C:\\Jobs\\Ünïcode\\ABC:123.lbrn2"), "FORCELOAD"},
        {"START", "START"},
        {"LASER:Galvo 110", "LASER"},
        {"PING", "PING"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { lb.send(c.command, 0.3); }),
                  "LightBurn did not answer '" + c.name + "'. Is it running?") << qPrintable(c.command);
    EXPECT_FALSE(lb.ping());

    // The commands went out whole, as UTF-8.
    QStringList lines = QString::fromUtf8(read_file(log)).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 1);
    EXPECT_EQ(lines.first(), cases[0].command);
}

TEST(LightBurnLink, RepliesAreDecodedTrimmedAndCut)
{
    ScriptedPeer peer(standin::free_ports());
    LightBurn lb = link_to(peer.ports);

    struct Case { const char* what; QByteArray reply; QString want; } cases[] = {
        {"empty datagram", "", ""},
        {"blanks around", "  OK loaded \r\n", "OK loaded"},
        {"bad UTF-8", "OK\xff\xfe", QString::fromUtf8("OK\xEF\xBF\xBD\xEF\xBF\xBD")},
        {"too long", QByteArray(5000, 'a'), QString(4096, 'a')},
        {"cut inside a character", QByteArray(4095, 'b') + "\xC3\xA9", QString(4095, 'b') + QChar(0xFFFD)},
    };
    for (const Case& c : cases) {
        peer.answer = [&](const QByteArray&) { return c.reply; };
        EXPECT_EQ(on_worker([&] { return lb.send("PING"); }), c.want) << c.what;
    }

    // Any reply at all, even an empty one, means alive.
    peer.answer = [](const QByteArray&) { return QByteArray(); };
    EXPECT_TRUE(on_worker([&] { return lb.ping(); }));

    // Only a reply beginning with OK (in any letter case) is a yes.
    struct Verdict { QByteArray reply; QString load_error; QString start_error; } verdicts[] = {
        {"ok", "", ""},
        {"OK, loaded 3 shapes", "", ""},
        {"ERROR", "LightBurn refused the file: ERROR", "LightBurn would not start the job: ERROR"},
        {"", "LightBurn refused the file: ", "LightBurn would not start the job: "},
    };
    for (const Verdict& v : verdicts) {
        peer.answer = [&](const QByteArray&) { return v.reply; };
        EXPECT_EQ(on_worker([&] { return error_of([&] { lb.load("/jobs/A.lbrn2"); }); }), v.load_error) << v.reply.constData();
        EXPECT_EQ(on_worker([&] { return error_of([&] { lb.start(); }); }), v.start_error) << v.reply.constData();
    }
}

TEST(LightBurnLink, LateReplyIsNotTakenForTheNextAnswer)
{
    ScriptedPeer peer(standin::free_ports());
    peer.answer = [](const QByteArray& command) { return command.toLower(); };
    peer.delay_ms = [](const QByteArray& command) { return command == "FIRST" ? 600 : 0; };
    LightBurn lb = link_to(peer.ports);

    EXPECT_EQ(on_worker([&] { return error_of([&] { lb.send("FIRST", 0.2); }); }),
              "LightBurn did not answer 'FIRST'. Is it running?");
    // The late "first" arrives while no exchange runs; it is dropped, and a
    // PING answered puts the link back in step before the next command.
    pump(900);
    EXPECT_EQ(on_worker([&] { return lb.send("SECOND", 2.0); }), "second");
    EXPECT_EQ(peer.received, (QList<QByteArray>{"FIRST", "PING", "SECOND"}));
}

TEST(LightBurnLink, PingBehindStartWaitsForTheJob)
{
    QTemporaryDir dir;
    write_file(dir.filePath("good.lbrn2"), GOOD_JOB);
    const QString log = dir.filePath("commands.log");
    standin::Process lightburn({"--job-seconds", "2.0", "--log", log});
    ASSERT_TRUE(lightburn.wait_listening());
    LightBurn lb = link_to(lightburn.ports());
    lb.load(dir.filePath("good.lbrn2"));

    using Clock = std::chrono::steady_clock;
    // START as start() sends it, with a time-out that ends a hang quickly.
    auto job = std::async(std::launch::async, [&] { return lb.send("START", 10.0); });
    ASSERT_TRUE(wait_until([&] { return read_file(log).contains("START"); }));
    const auto start_seen = Clock::now();
    // Both exchanges share the reply port: without the lock held through the
    // wait, the ping would bind beside START's receiver and could take its "OK".
    auto ping = std::async(std::launch::async, [&] {
        bool alive = lb.ping();
        return std::make_pair(alive, Clock::now());
    });
    const QString reply = job.get();
    auto [alive, ping_done] = ping.get();
    EXPECT_EQ(reply, "OK");
    EXPECT_TRUE(alive);
    // The ping is answered only after the 2 s job: at least half of it is
    // still to run when START is seen in the log. (Comparing with the time
    // START's sender got back raced with the ping taking the freed lock.)
    EXPECT_GE(ping_done - start_seen, std::chrono::seconds(1));
}

TEST(LightBurnLink, HeldReplyPortIsSaidPlainly)
{
    standin::Ports ports = standin::free_ports();
    // Another program holds the reply port without allowing address reuse.
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, ports.reply, QAbstractSocket::DontShareAddress));
    LightBurn lb = link_to(ports);

    EXPECT_EQ(error_of([&] { lb.send("PING", 0.5); }),
              QStringLiteral("Another program is using LightBurn's reply port %1").arg(ports.reply));
    EXPECT_FALSE(lb.ping()) << "ping takes it for silence";
}

TEST(LightBurnLink, ProgramsStartedMeanwhileDoNotKeepTheReplyPort)
{
    // LightBurn is started from the station's own process while the link
    // holds its reply port; the port must go with the link, not live on in
    // the program started.
    standin::Ports ports = standin::free_ports();
    QProcess child;
    {
        LightBurn lb = link_to(ports);
        EXPECT_FALSE(lb.ping()) << "nobody answers, but the reply port is bound now";
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        ASSERT_TRUE(child.waitForStarted());
    }
    LightBurn next = link_to(ports);
    EXPECT_NE(error_of([&] { next.send("PING", 0.2); }),
              QStringLiteral("Another program is using LightBurn's reply port %1").arg(ports.reply));
    child.kill();
    child.waitForFinished();
}

TEST(LightBurnWindowsSeam, LinkHandsWindowWorkToItsDesktop)
{
    auto desktop = std::make_unique<RecordingWindows>();
    RecordingWindows* calls = desktop.get();
    desktop->set_main_title("job.lbrn2 - Galvo 110 - LightBurn 1.7");
    LightBurn lb = link_to(standin::free_ports(), std::move(desktop));

    EXPECT_FALSE(lb.hidden());
    lb.hide();
    EXPECT_TRUE(lb.hidden());
    lb.keep_hidden(15);
    lb.show(true);
    EXPECT_FALSE(lb.hidden());
    EXPECT_EQ(lb.main_title(), "job.lbrn2 - Galvo 110 - LightBurn 1.7");
    lb.show();
    EXPECT_EQ(calls->calls(), (QStringList{"hide", "keep_hidden 15", "show front", "main_title", "show"}));
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
TEST(LightBurnWindowsSeam, ThisDesktopHasNoWindowControl)
{
    LightBurn lb = link_to(standin::free_ports());
    lb.hide();
    EXPECT_TRUE(lb.hidden()) << "hidden is remembered even with nothing to hide";
    lb.keep_hidden(15);
    lb.show(true);
    EXPECT_FALSE(lb.hidden());
    EXPECT_EQ(lb.main_title(), "");
    EXPECT_EQ(lb.windows().foreground_title(), "?");
    EXPECT_FALSE(lb.windows().click_button("Hull"));
    EXPECT_FALSE(lb.windows().stop_framing());
    EXPECT_EQ(error_of([&] { lb.windows().press("alt+r"); }),
              "Pressing LightBurn hotkeys only works on Windows and macOS");
}
#endif
