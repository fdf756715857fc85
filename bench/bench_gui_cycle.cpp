// The part cycle's wait between YES and LightBurn starting the job: the
// lasing screen drawn, the job built and written, LightBurn checked and
// the job loaded, up to START going out (the worker's lasing stage reaching
// the window). Measured on the real
// window (offscreen) against the stand-in LightBurn over UDP, for the Quick
// Serialize job and for a saved program with 50 QR spots.
//
//   build/bench/bench_gui_cycle

#include "app/context.h"
#include "app/part_cycle.h"
#include "app/station.h"
#include "config/config.h"
#include "lightburn/lightburn.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

QString standin_exe()
{
    const QString env = qEnvironmentVariable("STANDIN_LIGHTBURN");
    if (!env.isEmpty()) return env;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tools/LightBurn"));
}

quint16 free_port()
{
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

// A stand-in LightBurn on ports of its own that runs each job at once.
struct StandIn {
    quint16 cmd = free_port();
    quint16 reply = free_port();
    QProcess proc;

    StandIn()
    {
        while (reply == cmd) reply = free_port();
        proc.setStandardOutputFile(QProcess::nullDevice());
        proc.start(standin_exe(), {QStringLiteral("--port"), QString::number(cmd), QStringLiteral("--reply-port"),
                                   QString::number(reply), QStringLiteral("--job-seconds"), QStringLiteral("0")});
        proc.waitForStarted(5000);
    }
    ~StandIn()
    {
        proc.kill();
        proc.waitForFinished(5000);
    }
};

QString program_with_spots(const QString& folder, int spots)
{
    QString body = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LightBurnProject AppVersion=\"1.7.03\" FormatVersion=\"1\">\n"
        "    <CutSetting type=\"Scan\">\n        <index Value=\"0\"/>\n        <name Value=\"QR\"/>\n"
        "        <maxPower Value=\"30\"/>\n        <speed Value=\"1000\"/>\n    </CutSetting>\n");
    for (int i = 0; i < spots; ++i)
        body += QStringLiteral("    <Shape Type=\"Rect\" CutIndex=\"0\" W=\"6\" H=\"6\" Cr=\"0\">\n"
                               "        <XForm>1 0 0 1 %1 %2</XForm>\n    </Shape>\n")
                    .arg(10 + (i % 10) * 9)
                    .arg(10 + (i / 10) * 9);
    body += QStringLiteral("</LightBurnProject>\n");
    QDir(folder).mkpath(QStringLiteral("programs"));
    const QString path = QDir(folder).filePath(QStringLiteral("programs/Spots50.lbrn2"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(body.toUtf8()) < 0) std::abort();
    return path;
}

void settle(int rounds = 3)
{
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

void BM_YesToStart(benchmark::State& state, bool saved_program)
{
    QTemporaryDir home;
    StandIn lightburn;
    json cfg = config::defaults();
    cfg["splash_seconds"] = 0;
    cfg["ui_scale"] = 1;
    cfg["simulate"] = false;
    auto link = std::make_shared<LightBurn>(QStringLiteral("127.0.0.1"), 3.0, QString(), lightburn.cmd,
                                            lightburn.reply);
    link->set_process_name(QStringLiteral("bench-no-such-process"));
    auto st = std::make_unique<Station>(cfg, home.path(), link);
    if (!link->ping(20)) {
        state.SkipWithError("the stand-in LightBurn does not answer");
        return;
    }
    Session& session = st->context().session();
    session.sign_in(QStringLiteral("bench"));
    if (saved_program) session.set_program(Program(program_with_spots(home.path(), 50)));
    // Let the start-up check of LightBurn pass, then keep the heartbeat's
    // pings out of the measurements.
    const auto until = Clock::now() + std::chrono::milliseconds(800);
    while (Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (st->supervisor().heartbeat_timer()) st->supervisor().heartbeat_timer()->stop();
    // START goes out right after the worker posts the lasing stage.
    std::optional<Clock::time_point> started;
    QObject::connect(&st->cycle(), &PartCycle::stage_changed, [&](const QString&, PartCycle::Stage stage) {
        if (stage == PartCycle::Stage::Lasing && !started) started = Clock::now();
    });

    for (auto _ : state) {
        st->new_part();
        settle();
        const QString serial = st->cycle().serial().value_or(QString());
        started.reset();
        const auto t0 = Clock::now();
        st->lase();
        while (!started) QCoreApplication::processEvents(QEventLoop::AllEvents);
        state.SetIterationTime(std::chrono::duration<double>(*started - t0).count());
        // The job runs at once; wait for the part to be marked lased.
        while (st->cycle().lasing() || st->context().db().get(serial)->status != QLatin1String("LASED")) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
    }
    st.reset();
    settle();
}

BENCHMARK_CAPTURE(BM_YesToStart, quick_serialize, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_CAPTURE(BM_YesToStart, program_50_spots, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (qEnvironmentVariableIsEmpty("STATION_HOME")) qputenv("STATION_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
