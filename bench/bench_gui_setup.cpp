// The setup screen and NEW PART on a program whose client list holds a
// million lines: opening the setup screen on it, changing the list's column
// there, and NEW PART taking the list's next serial. Real window
// (offscreen), real register, simulated LightBurn.
//
//   build/bench/bench_gui_setup

#include "app/context.h"
#include "app/part_cycle.h"
#include "app/screens/setup.h"
#include "app/station.h"
#include "config/config.h"
#include "programs/client_list.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int LINES = 1000000;

// processEvents alone does not deliver DeferredDelete events here, so widgets given up with
// deleteLater would pile up between iterations. More than one round is run because handling an
// event can post new ones.
void settle(int rounds = 3)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// A station signed in, with a program whose list has LINES rows of two
// columns (a name and the serial) under a header, the program current.
struct Rig {
    // Declared before st, so that the folder outlasts the station working in it.
    QTemporaryDir home;
    std::unique_ptr<Station> st;
    QString program;

    // The order matters: the program file and the list are written and joined first, then the
    // station starts, signs in and takes the program.
    Rig()
    {
        const QString folder = QDir(home.path()).filePath(QStringLiteral("programs"));
        QDir().mkpath(folder);
        program = QDir(folder).filePath(QStringLiteral("Big.lbrn2"));
        QFile p(program);
        p.open(QIODevice::WriteOnly);
        p.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LightBurnProject AppVersion=\"1.7.03\" FormatVersion=\"1\">\n"
                "<CutSetting type=\"Scan\"><index Value=\"0\"/><name Value=\"QR\"/><maxPower Value=\"30\"/></CutSetting>\n"
                "<Shape Type=\"Rect\" CutIndex=\"0\" W=\"6\" H=\"6\" Cr=\"0\"><XForm>1 0 0 1 20 20</XForm></Shape>\n"
                "</LightBurnProject>\n");
        p.close();
        const QString list = QDir(home.path()).filePath(QStringLiteral("client.csv"));
        QFile f(list);
        f.open(QIODevice::WriteOnly);
        QByteArray text = "Name,Serial\n";
        // The longest line, "Part 999999,SN-10999999" with its line end, is 24 bytes. The shorter
        // lines before it leave more than enough room for the header, so the text never has to
        // grow.
        text.reserve(LINES * 24);
        for (int i = 0; i < LINES; ++i) text += "Part " + QByteArray::number(i) + ",SN-" + QByteArray::number(10000000 + i) + "\n";
        f.write(text);
        // Closed before set_csv, so that no part of the list is still in the write buffer when it
        // is read.
        f.close();
        // Set through a temporary object: the Program objects made later from the same path have
        // to find the list by themselves.
        Program(program).set_csv(list);

        json cfg = config::defaults();
        cfg["splash_seconds"] = 0;
        cfg["ui_scale"] = 1;
        cfg["simulate"] = true;
        st = std::make_unique<Station>(cfg, home.path());
        st->context().session().sign_in(QStringLiteral("bench"));
        st->context().session().set_program(Program(program));
        settle();
    }
    ~Rig()
    {
        st.reset();
        settle();
    }
};

// Built at the first call, which comes from within main, because widgets need the QApplication to
// exist. All four benchmarks share it, so each has to leave the home screen up and the serial
// column chosen for the next.
Rig& rig()
{
    static Rig r;
    return r;
}

void BM_OpenSetup(benchmark::State& state)
{
    Rig& r = rig();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        r.st->show_setup(r.program);
        // One round of events belongs to the measured time, so that work the screen posts to
        // itself counts. The way back home below does not.
        settle(1);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        r.st->show_home();
        settle();
    }
}

// The same with the list's reading forgotten first (the first opening after
// the station starts, before the home screen has read the list).
void BM_OpenSetupCold(benchmark::State& state)
{
    Rig& r = rig();
    const QString copy = Program(r.program).csv_path();
    for (auto _ : state) {
        // Forgotten before the clock starts and in every iteration, as each opening would
        // otherwise leave the list known for the next.
        client_lists::forget(copy);
        const auto t0 = Clock::now();
        r.st->show_setup(r.program);
        settle(1);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        r.st->show_home();
        settle();
    }
}

void BM_ChangeColumn(benchmark::State& state)
{
    Rig& r = rig();
    r.st->show_setup(r.program);
    settle();
    // Columns count from 0: the name is 0, the serial 1. Starting from 1 and flipping first gives
    // 0, 1, 0, 1 over the four iterations, so each one is a real change.
    int column = 1;
    for (auto _ : state) {
        column = 1 - column;
        // Looked up anew each time, since a pointer from the previous round would dangle if the
        // screen had rebuilt its widgets. This takes the first combo box found under the stage, so
        // a new one placed ahead of the column picker would be measured instead.
        auto* picker = r.st->shell().stage->findChild<QComboBox*>();
        if (!picker) {
            state.SkipWithError("no column picker");
            return;
        }
        const auto t0 = Clock::now();
        picker->setCurrentIndex(column);
        // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user,
        // so the signal is sent by hand.
        emit picker->activated(column);
        settle(1);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        settle();
    }
    // Back on the serial column for NEW PART.
    Program(r.program).set_csv_column(1);
    r.st->show_home();
    settle();
}

void BM_NewPart(benchmark::State& state)
{
    Rig& r = rig();
    r.st->show_home();
    settle();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        r.st->new_part();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        const auto serial = r.st->cycle().serial();
        if (!serial) {
            state.SkipWithError("no serial taken");
            return;
        }
        // Uses the serial up, so that the next iteration has to move on in the list instead of
        // meeting the same part again. It stays outside the measured time.
        r.st->context().db().mark_lased(*serial);
        r.st->show_home();
        settle();
    }
    // The count is not reset here, so it can include reads from benchmarks that ran earlier in the
    // same process.
    state.counters["full_reads"] = double(client_lists::full_reads());
}

BENCHMARK(BM_OpenSetup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OpenSetupCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChangeColumn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_NewPart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the QApplication, which picks its platform plugin as it is constructed. A
    // value already set wins, so the run can be watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (qEnvironmentVariableIsEmpty("STATION_HOME")) qputenv("STATION_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
