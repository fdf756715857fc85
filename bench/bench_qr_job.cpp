// Job files: building a Quick Serialize job per code type, and the nudge of
// a large job (10,000 top-level shapes), as the part cycle's worker does.

#include "config/config.h"
#include "qr_job/codes.h"
#include "qr_job/nudge.h"
#include "qr_job/quick_job.h"

#include <QPointF>
#include <benchmark/benchmark.h>
#include <string>

namespace {

// The order matters: "text" stands last so that BM_QrMatrix can leave it out by ending its range
// at 2. A new kind of matrix code belongs before it, with both ranges raised.
const char* const kKinds[] = {"qr", "micro", "datamatrix", "text"};

void BM_BuildQuickJob(benchmark::State& state)
{
    json cfg = config::defaults();
    cfg["qr"]["type"] = kKinds[state.range(0)];
    for (auto _ : state) {
        QString job = qr_job::build_lbrn2("QVR048215937", cfg);
        // The job is not used otherwise; this keeps the compiler from dropping work whose result
        // nobody reads.
        benchmark::DoNotOptimize(job);
    }
    state.SetLabel(kKinds[state.range(0)]);
}
BENCHMARK(BM_BuildQuickJob)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_QrMatrix(benchmark::State& state)
{
    for (auto _ : state) {
        auto m = qr_job::qr_matrix("QVR048215937", "M", kKinds[state.range(0)]);
        benchmark::DoNotOptimize(m);
    }
    state.SetLabel(kKinds[state.range(0)]);
}
BENCHMARK(BM_QrMatrix)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

QString big_job(int shapes)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LightBurnProject AppVersion=\"1.7.00\">\n"
                    "  <CutSetting type=\"Scan\">\n    <index Value=\"0\" />\n  </CutSetting>\n";
    for (int i = 0; i < shapes; ++i) {
        s += "  <Shape Type=\"Rect\" CutIndex=\"0\" W=\"0.5\" H=\"0.5\" Cr=\"0\">\n    <XForm>1 0 0 1 ";
        // A hundred shapes to a row, with decimals put together as text. Shape 205 gets x = 5.2
        // (205 % 100 and 205 % 7) and y = 2.25.
        s += std::to_string(i % 100) + '.' + std::to_string(i % 7) + ' ' + std::to_string(i / 100) + ".25";
        s += "</XForm>\n  </Shape>\n";
    }
    s += "</LightBurnProject>";
    return QString::fromStdString(s);
}

void BM_NudgeJob(benchmark::State& state)
{
    const QString job = big_job(int(state.range(0)));
    for (auto _ : state) {
        QString out = qr_job::nudge_job(job, 1.5, -0.5, 1.02, QPointF(55, 55));
        benchmark::DoNotOptimize(out);
    }
    // Counts characters as bytes, which holds because big_job writes ASCII only.
    state.SetBytesProcessed(int64_t(state.iterations()) * job.size());
}
BENCHMARK(BM_NudgeJob)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_NudgeJobUnmoved(benchmark::State& state)
{
    const QString job = big_job(10000);
    for (auto _ : state) {
        // No shift and a scale of 1: the same job as in BM_NudgeJob with nothing to move, hence
        // the finer time unit below.
        QString out = qr_job::nudge_job(job, 0, 0, 1, QPointF(55, 55));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_NudgeJobUnmoved)->Unit(benchmark::kMicrosecond);

} // namespace
