// Client lists and saved programs at the sizes the station meets at worst:
// reading and sniffing a 1,000,000-line list, taking its serials, and
// building the job of a program with 50 QR spots.

#include "programs/csv_list.h"
#include "programs/program.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

constexpr int LINES = 1'000'000;

// Made at the first call and removed when the process ends; the lists and programs of all
// benchmarks here share it, so their file names must differ.
QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// Aborts on a short write as well, because a cut-off list would still be readable and give figures
// for a smaller load.
void write_bytes(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size()) std::abort();
}

// One serial per line, or a client's export with a header, quoted names
// holding commas, and the serial in the third column.
const QString& list_file(bool columns)
{
    // One path for each kind of list. An empty one means not written yet, so the million lines are
    // made once, however often the benchmark library calls the function.
    static QString paths[2];
    QString& path = paths[columns ? 1 : 0];
    if (path.isEmpty()) {
        QByteArray data;
        // A plain line is exactly 13 bytes ("DKX", nine digits, line end). A line with columns is
        // 38, so 40 leaves room for the header too.
        data.reserve(LINES * (columns ? 40 : 13));
        if (columns) data += "Order,Part,Serial number\r\n";
        char line[96];
        for (int i = 0; i < LINES; ++i) {
            int n = columns ? std::snprintf(line, sizeof line, "%d,\"Bracket, rev %c\",DKX%09d\r\n", 500000 + i / 10,
                                            'A' + i % 3, i)
                            : std::snprintf(line, sizeof line, "DKX%09d\n", i);
            data.append(line, n);
        }
        path = QDir(scratch().path()).filePath(columns ? "export.csv" : "serials.csv");
        write_bytes(path, data);
    }
    return path;
}

const QString& program_with_spots(int spots)
{
    // The file is written on the first call and its path kept, so spots counts only then; later
    // calls get the same file.
    static QString path;
    if (path.isEmpty()) {
        QString body = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LightBurnProject AppVersion=\"1.7.03\" FormatVersion=\"1\" "
            "MaterialHeight=\"0\" MirrorX=\"False\" MirrorY=\"False\">\n"
            "    <CutSetting type=\"Scan\">\n        <index Value=\"0\"/>\n        <name Value=\"Text\"/>\n"
            "        <maxPower Value=\"30\"/>\n        <speed Value=\"1000\"/>\n    </CutSetting>\n"
            "    <CutSetting type=\"Scan\">\n        <index Value=\"1\"/>\n        <name Value=\"QR\"/>\n"
            "        <maxPower Value=\"40\"/>\n        <frequency Value=\"20000\"/>\n    </CutSetting>\n");
        for (int i = 0; i < spots; ++i) {
            // Eight steps of 45° make a full turn while a row holds ten spots, so the angles shift
            // from row to row: spot 10 is turned by 90° and stands at 10, 22.
            const double angle = (i % 8) * 45.0 * M_PI / 180;
            body += QStringLiteral("    <Shape Type=\"Rect\" CutIndex=\"1\" W=\"8\" H=\"8\" Cr=\"0\">\n"
                                   "        <XForm>%1 %2 %3 %4 %5 %6</XForm>\n    </Shape>\n")
                        .arg(std::cos(angle))
                        .arg(std::sin(angle))
                        .arg(-std::sin(angle))
                        .arg(std::cos(angle))
                        .arg(10 + (i % 10) * 10)
                        .arg(10 + (i / 10) * 12);
            // The text of each spot shares its x and has a y smaller by 5, and it is not turned
            // with the spot.
            body += QStringLiteral("    <Shape Type=\"Text\" CutIndex=\"0\" Font=\"Arial,-1,100,5,50,0,0,0,0,0\" "
                                   "Str=\"#%1 {SERIAL}\" H=\"1.5\" LS=\"0\" LnS=\"0\" Ah=\"1\" Av=\"2\" Weld=\"1\" "
                                   "HasBackupPath=\"0\">\n        <XForm>1 0 0 1 %2 %3</XForm>\n    </Shape>\n")
                        .arg(i)
                        .arg(10 + (i % 10) * 10)
                        .arg(5 + (i / 10) * 12);
        }
        body += QStringLiteral("</LightBurnProject>");
        path = QDir(scratch().path()).filePath("Panel.lbrn2");
        write_bytes(path, body.toUtf8());
        // Done after the file is written, since Program works from the path. The value goes to
        // layer 1, the one the spots are on, and takes the place of the 20000 in the file for the
        // builds that follow.
        Program(path).set_value("1", "frequency", 25);
    }
    return path;
}

void BM_ReadCsvRows(benchmark::State& state)
{
    // Fetched before the loop, so that writing the list is not timed.
    const QString& path = list_file(state.range(0) != 0);
    size_t rows = 0;
    for (auto _ : state) {
        // r lives for one iteration, so freeing the rows is part of the measured time, as is
        // reading them.
        CsvRows r = read_csv_rows(path);
        rows = r.size();
        benchmark::DoNotOptimize(r.data());
    }
    state.counters["rows"] = double(rows);
    state.SetLabel(state.range(0) ? "3 columns, quoted cells" : "one serial per line");
}
BENCHMARK(BM_ReadCsvRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CsvSerials(benchmark::State& state)
{
    static QString prog;
    const bool columns = state.range(0) != 0;
    // Each kind of list gets a program of its own, so that the two runs do not attach their lists
    // to the same one.
    prog = QDir(scratch().path()).filePath(columns ? "Export.lbrn2" : "List.lbrn2");
    // One cut setting and no shapes are enough here: the program only has to carry the list, and
    // no job is built from it.
    write_bytes(prog, "<LightBurnProject><CutSetting><index Value=\"0\"/></CutSetting></LightBurnProject>");
    Program p(prog);
    p.set_csv(list_file(columns));
    qsizetype n = 0;
    for (auto _ : state) {
        QStringList serials = p.csv_serials();
        n = serials.size();
        benchmark::DoNotOptimize(serials.data());
    }
    state.counters["serials"] = double(n);
    state.SetLabel(columns ? "3 columns, header, column 2" : "one serial per line");
}
BENCHMARK(BM_CsvSerials)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Build50Spots(benchmark::State& state)
{
    Program p(program_with_spots(50));
    qsizetype size = 0;
    int i = 0;
    for (auto _ : state) {
        // Nine digits filled with zeros, counting from DKX000000001. The serial changes with every
        // iteration, so no build can pass off the previous job as its result.
        QString job = p.build(QStringLiteral("DKX%1").arg(++i, 9, 10, QChar(u'0')));
        size = job.size();
        benchmark::DoNotOptimize(job.data());
    }
    state.counters["spots"] = double(p.qr_spots().size());
    // size counts UTF-16 units, which equal the bytes of the written file only while the job is
    // plain ASCII.
    state.counters["job_kB"] = double(size) / 1024;
}
BENCHMARK(BM_Build50Spots)->Unit(benchmark::kMillisecond);

} // namespace
