// The station's own files under a kill at any moment: a process saving
// config.json, station_state.json, a program's state file or a client
// list's copy in a loop (tests/helpers/save_loop, the station's own code for
// each file) is killed (SIGKILL) 50 times at random moments. After each kill
// the file must be the old version or the new one, whole: never empty, cut
// or a mix.

#include "config/config.h"
#include "programs/program.h"
#include "support/testing.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <random>

using namespace testing_support;

namespace {

constexpr int KILLS = 50;

const QByteArray PROGRAM = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<LightBurnProject AppVersion=\"1.7.00\" FormatVersion=\"1\">\n"
                           "  <Shape Type=\"Text\" CutIndex=\"0\" Str=\"{SERIAL}\" H=\"3\">\n"
                           "    <XForm>1 0 0 1 50 50</XForm>\n"
                           "  </Shape>\n"
                           "</LightBurnProject>";

QByteArray list_of(char letter)
{
    QByteArray out = "Serial\n";
    for (int i = 1; i <= 20000; ++i) out += letter + QByteArray::number(100000 + i) + '\n';
    return out;
}

// Which whole version a file holds: 'A', 'B', or '?' with what was found.
using Judge = std::function<char(const QString& folder, std::string& why)>;

char json_member(const QString& file, const std::function<char(const json&)>& pick, std::string& why)
{
    const QByteArray text = read_file(file);
    try {
        return pick(json::parse(text.constData(), text.constData() + text.size()));
    } catch (const std::exception& e) {
        why = std::to_string(text.size()) + " bytes that are not whole JSON: " + e.what();
        return '?';
    }
}

char letters(const std::string& v)
{
    if (v.size() < 1000) return '?';
    return v.find_first_not_of(v[0]) == std::string::npos ? v[0] : '?';
}

struct Kind {
    const char* name;
    Judge judge;
};

std::vector<Kind> kinds()
{
    return {
        {"config", [](const QString& d, std::string& why) {
             return json_member(QDir(d).filePath("config.json"), [](const json& j) {
                 // The rest of the settings must be there too.
                 if (!j.contains("serial_prefix") || !j.contains("redlight")) return '?';
                 return letters(j.at("qr").at("note").get<std::string>());
             }, why);
         }},
        {"state", [](const QString& d, std::string& why) {
             return json_member(QDir(d).filePath("station_state.json"), [](const json& j) {
                 const auto n = j.at("recent_after").get<long long>();
                 return n == 111111 ? 'A' : n == 222222 ? 'B' : '?';
             }, why);
         }},
        {"program", [](const QString& d, std::string& why) {
             return json_member(QDir(d).filePath("programs/P.station.json"), [](const json& j) {
                 return letters(j.at("device").get<std::string>());
             }, why);
         }},
        {"list", [](const QString& d, std::string& why) {
             const QByteArray copy = read_file(QDir(d).filePath("programs/P.serials.csv"));
             if (copy == list_of('A')) return 'A';
             if (copy == list_of('B')) return 'B';
             why = std::to_string(copy.size()) + " bytes, neither list whole";
             return '?';
         }},
    };
}

// The folder's starting files, version A of each.
void prepare(const QString& folder)
{
    QDir d(folder);
    d.mkpath("programs");
    json cfg = config::load(d.filePath("config.json"));   // writes the defaults
    config::save("qr", {{"note", std::string(200000, 'A')}}, d.filePath("config.json"));
    write_file(d.filePath("station_state.json"), "{\"program\": \"\", \"recent_after\": 111111}");
    write_file(d.filePath("programs/P.lbrn2"), PROGRAM);
    write_file(d.filePath("list_A.csv"), list_of('A'));
    write_file(d.filePath("list_B.csv"), list_of('B'));
    Program p(d.filePath("programs/P.lbrn2"));
    p.set_device(QString(100000, QLatin1Char('A')));
    p.set_csv(d.filePath("list_A.csv"));
}

} // namespace

TEST(DiskFaults, AFileSavedWhenTheProcessIsKilledIsTheOldOrTheNewWhole)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir dir;
        prepare(dir.path());
        std::string why;
        ASSERT_EQ(kind.judge(dir.path(), why), 'A') << why;

        int seen[2] = {0, 0};
        for (int kill = 0; kill < KILLS; ++kill) {
            QProcess p;
            p.start(QStringLiteral(SAVE_LOOP), {QString::fromLatin1(kind.name), dir.path()});
            ASSERT_TRUE(p.waitForStarted());
            ASSERT_TRUE(p.waitForReadyRead(20000)) << p.readAllStandardError().toStdString();
            // Anywhere in the first saves: a save takes a few milliseconds.
            QThread::usleep(rng() % 40000);
            p.kill();
            p.waitForFinished();
            ASSERT_EQ(p.exitStatus(), QProcess::CrashExit) << p.readAllStandardError().toStdString();

            const char v = kind.judge(dir.path(), why);
            ASSERT_NE(v, '?') << "after kill " << kill + 1 << ": " << why;
            ++seen[v - 'A'];
        }
        // How the kills fell (both versions met: they landed among the saves).
        std::printf("%s: %d kills, old/new seen %d/%d\n", kind.name, KILLS, seen[0], seen[1]);
    }
}
