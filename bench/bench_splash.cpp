// The opening splash: drawing the honeycomb (the slow step, done once at
// screen size), making the splash (honeycomb, logos, lettering, shadows),
// and one frame while pieces fade in: the frame's work plus the repaint of
// what changed, through the real widget on the offscreen platform. A full
// repaint of the overlay is measured too, as the worst case.
//
// The honeycomb and the making of the splash run on every core: their CPU
// column is the whole process's, so on a busy machine it tells the work
// (divide by the cores for the time on an idle one) while Time tells the wait.
//
//   build/bench/bench_splash

#include "config/config.h"
#include "splash/honeycomb.h"
#include "splash/splash.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

void BM_Honeycomb(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(splash::honeycomb(w, h));
}

struct Scene {
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    double t = 0;
    QPointer<splash::Splash> sp;

    Scene(int w, int h)
    {
        root->resize(w, h);
        root->show();
        QCoreApplication::processEvents();
    }
    splash::Splash* make()
    {
        splash::Setup s;
        s.logo_path = config::resource(QStringLiteral("logo.png"));
        s.dk_path = config::resource(QStringLiteral("dk_logo.png"));
        s.font_path = config::resource(QStringLiteral("fonts/Saira.ttf"));
        s.ready = [] { return true; };
        s.clock = [this] { return t; };
        sp = splash::show(root.get(), std::move(s));
        return sp;
    }
};

void BM_MakeSplash(benchmark::State& state)
{
    Scene scene(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        scene.make();
        state.PauseTiming();
        delete scene.sp.data();
        state.ResumeTiming();
    }
}

// From 1.0 s to 1.6 s the title, the product logo, the maker's logo and the
// tag line are all fading; frames go round that window 60 to the second.
void BM_FrameWhileFading(benchmark::State& state)
{
    Scene scene(int(state.range(0)), int(state.range(1)));
    scene.make();
    scene.t = 1.0;
    scene.sp->tick();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        scene.t += 1.0 / 60;
        if (scene.t > 1.6) scene.t = 1.0;
        scene.sp->tick();
        QCoreApplication::processEvents();   // paints what changed
    }
}

void BM_FullRepaint(benchmark::State& state)
{
    Scene scene(int(state.range(0)), int(state.range(1)));
    scene.make();
    scene.t = 1.3;
    scene.sp->tick();
    QCoreApplication::processEvents();
    for (auto _ : state) scene.sp->repaint();
}

} // namespace

BENCHMARK(BM_Honeycomb)
    ->Args({1440, 860})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeSplash)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameWhileFading)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRepaint)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
