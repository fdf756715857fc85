// The pre-lase self-check on the worker that writes the job: the Quick
// Serialize code of each type, and a saved program with 50 QR spots (turned
// in 30° steps, every fifth inside a scaled group) beside 50 {SERIAL} texts.
// Aims: under 20 ms and 150 ms. Time is wall clock; CPU is the whole
// process's, so work Qt hands to its own threads counts too.

#include "check/job_check.h"
#include "check/module_size.h"
#include "config/config.h"
#include "programs/program.h"
#include "qr_job/nudge.h"
#include "qr_job/quick_job.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

const QString SERIAL = QStringLiteral("DKX123456789");
const char* const KINDS[] = {"qr", "micro", "datamatrix", "text"};

// kind is an index into KINDS and has to lie in 0 to 3; nothing here checks it, the DenseRange of
// each benchmark keeps it there.
json settings(int kind)
{
    json cfg = config::defaults();
    cfg["qr"]["type"] = KINDS[kind];
    return cfg;
}

QString program_with_spots(int spots)
{
    // Static, so that the folder lives until the process ends. A plain local one would delete the
    // program on return, before the caller could open it.
    static QTemporaryDir dir;
    QString body = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LightBurnProject AppVersion=\"1.7.03\" FormatVersion=\"1\">\n"
        "    <CutSetting type=\"Scan\">\n        <index Value=\"0\"/>\n        <name Value=\"Text\"/>\n"
        "    </CutSetting>\n"
        "    <CutSetting type=\"Scan\">\n        <index Value=\"1\"/>\n        <name Value=\"QR\"/>\n"
        "    </CutSetting>\n");
    for (int i = 0; i < spots; ++i) {
        // Twelve steps of 30° make a full turn, so spot 13 stands at 30° like spot 1.
        const double angle = (i % 12) * 30.0 * M_PI / 180;
        // Ten spots to a row, 14 apart across and 16 down; i / 10 is an integer division. Spot 23
        // lands at x = 10 + 3 * 14 = 52, y = 10 + 2 * 16 = 42.
        const double x = 10 + (i % 10) * 14, y = 10 + (i / 10) * 16;
        // The first four numbers of the XForm are the rotation (cos, sin, -sin, cos), the last two
        // the place.
        const QString spot = QStringLiteral("<Shape Type=\"Rect\" CutIndex=\"1\" W=\"8\" H=\"8\" Cr=\"0\">"
                                            "<XForm>%1 %2 %3 %4 %5 %6</XForm></Shape>\n")
                                 .arg(std::cos(angle))
                                 .arg(std::sin(angle))
                                 .arg(-std::sin(angle))
                                 .arg(std::cos(angle))
                                 .arg(x)
                                 .arg(y);
        // Spots 4, 9, 14 and so on, ten of the 50. The group's shift of 0.1 * x makes up for its
        // scale, since 0.9 * x + 0.1 * x = x: spot 4 at x = 66 gets a shift of 6.6, and 59.4 + 6.6
        // is 66 again. The spot shrinks but stays in its grid place.
        if (i % 5 == 4) {
            // In a group scaled by 0.9 about the spot's place.
            body += QStringLiteral("<Shape Type=\"Group\" CutIndex=\"0\"><XForm>0.9 0 0 0.9 %1 %2</XForm><Children>\n")
                        .arg(0.1 * x)
                        .arg(0.1 * y) +
                    spot + QStringLiteral("</Children></Shape>\n");
        } else {
            body += spot;
        }
        // The text is added outside the group, so it keeps its full size beside a scaled spot too.
        body += QStringLiteral("<Shape Type=\"Text\" CutIndex=\"0\" Str=\"#%1 {SERIAL}\" H=\"1.5\">"
                               "<XForm>1 0 0 1 %2 %3</XForm></Shape>\n")
                    .arg(i)
                    .arg(x)
                    .arg(y - 6);
    }
    body += QStringLiteral("</LightBurnProject>");
    const QString path = QDir(dir.path()).filePath(QStringLiteral("Panel%1.lbrn2").arg(spots));
    QFile f(path);
    // f is flushed and closed as it goes out of scope, so the file is complete when the caller
    // opens the path.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(body.toUtf8()) < 0) std::abort();
    return path;
}

void BM_CheckQuickSerialize(benchmark::State& state)
{
    const json cfg = settings(int(state.range(0)));
    const auto [cx, cy] = config::bed_center(cfg);
    // Building and nudging happen before the loop, so only check_job is timed.
    const QString job = qr_job::nudge_job(qr_job::build_lbrn2(SERIAL, cfg), 1.5, -2, 1.1, QPointF(cx, cy));
    const check::Expectation expect = check::Expectation::from_settings(cfg);
    for (auto _ : state) check::check_job(job, SERIAL, expect);
    state.SetLabel(KINDS[state.range(0)]);
}
BENCHMARK(BM_CheckQuickSerialize)->DenseRange(0, 3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_CheckProgram50Spots(benchmark::State& state)
{
    const Program p(program_with_spots(50));
    const json cfg = settings(int(state.range(0)));
    // The code type goes to the build as an argument but to the expectation through cfg. Both must
    // come from the same range value, or the check would look for another type than the job holds.
    const QString job = p.build(SERIAL, "M", KINDS[state.range(0)]);
    const check::Expectation expect = check::Expectation::from_settings(cfg, &p);
    for (auto _ : state) check::check_job(job, SERIAL, expect);
    // The number of spots Program found, not the number asked for; other than 50, the figures
    // belong to a different load.
    state.counters["spots"] = double(p.qr_spots().size());
    state.SetLabel(KINDS[state.range(0)]);
}
BENCHMARK(BM_CheckProgram50Spots)->DenseRange(0, 3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// What the confirm screen asks for each part.
void BM_ModuleSize50Spots(benchmark::State& state)
{
    const Program p(program_with_spots(50));
    const json cfg = settings(0);
    for (auto _ : state) benchmark::DoNotOptimize(check::module_size(SERIAL, cfg, &p));
}
BENCHMARK(BM_ModuleSize50Spots)->Unit(benchmark::kMicrosecond);

} // namespace
