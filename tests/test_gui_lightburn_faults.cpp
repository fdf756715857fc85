// The part cycle on the real window while LightBurn (the stand-in, started
// by the station) goes wrong once: START answered with garbage, nothing or
// 64 KB, LightBurn closing during the job, a FORCELOAD answered only after
// its time-out, LightBurn restarted between FORCELOAD and START, another
// program on the reply port. For each: what the operator is told, the part
// left RESERVED (never LASED or PASS on a bad answer), how many LightBurns
// ran, and TRY AGAIN lasing the same part with its own answers.
//
// With STATION_SCREENSHOTS set to a folder, each banner is saved there.

#include "support/cycle_fixture.h"

#include <QUdpSocket>

namespace {

const QString NEW_PART = QStringLiteral("▶   NEW PART(S)");
const QString YES = QStringLiteral("YES — LASE IT");
const QString COMPLETED = QStringLiteral("✓  COMPLETED");

struct Fault {
    const char* name;
    const char* env;        // the stand-in's variable that makes the fault (nullptr: none)
    const char* value;
    // What the banner says; %1 stands for the reply port.
    QString message;
    // LightBurn processes that ran in all (a restart or a new start counts).
    int processes;
    // The lase may wait this long for its answer (the late FORCELOAD waits
    // out the link's 30 s).
    int wait_ms = 30000;
    // What the banner may say instead (empty: nothing else).
    QString or_message = {};
};

// What the stand-in's START garbage reads as on the banner.
const QString GARBAGE = QStringLiteral(
    "\uFFFD\uFFFD\uFFFD\uFFFDst\uFFFD(rt\uFFFD?\uFFFD[2J\uFFFD\uFFFD");

QString huge_shown()
{
    QString r = QStringLiteral("ERROR: buffer overflow ");
    while (r.size() < 200) r += QStringLiteral("0123456789abcdef");
    return r.left(200) + QChar(0x2026);
}

std::vector<Fault> faults()
{
    const QString unanswered = QStringLiteral("LightBurn did not answer '%1'. Is it running?");
    const QString refused = QStringLiteral("LightBurn would not start the job: ");
    return {
        {"exit_during_start", "LIGHTBURN_STANDIN_START_REPLY", "exit", unanswered.arg("START"), 2},
        {"start_garbage", "LIGHTBURN_STANDIN_START_REPLY", "garbage", refused + GARBAGE, 1},
        {"start_empty", "LIGHTBURN_STANDIN_START_REPLY", "empty", refused, 1},
        {"start_64k", "LIGHTBURN_STANDIN_START_REPLY", "huge", refused + huge_shown(), 1},
        {"forceload_late", "LIGHTBURN_STANDIN_LATE_LOAD", "32", unanswered.arg("FORCELOAD"), 1, 90000},
        // On a loaded machine the new LightBurn may not be listening yet when
        // START comes: then START goes unanswered.
        {"restart_between_load_and_start", "LIGHTBURN_STANDIN_RESTART_AFTER_LOAD", "1",
         refused + "ERROR: no job loaded", 2, 30000, unanswered.arg("START")},
        {"reply_port_held", nullptr, nullptr, QStringLiteral("Another program is using LightBurn's reply port %1"), 1},
    };
}

class LightBurnFaultMatrix : public CycleTest, public ::testing::WithParamInterface<Fault> {
protected:
    void TearDown() override
    {
        CycleTest::TearDown();
        for (const char* v : {"LIGHTBURN_STANDIN_FAULT_ONCE", "LIGHTBURN_STANDIN_STARTS_LOG"}) qunsetenv(v);
    }

    QStringList starts() const
    {
        return QString::fromUtf8(testing_support::read_file(path("starts.log"))).split('\n', Qt::SkipEmptyParts);
    }

    void screenshot(const char* name)
    {
        const QString dir = qEnvironmentVariable("STATION_SCREENSHOTS");
        if (!dir.isEmpty()) st->grab().save(QDir(dir).filePath(QStringLiteral("fault_%1.png").arg(name)));
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Faults, LightBurnFaultMatrix, ::testing::ValuesIn(faults()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(LightBurnFaultMatrix, TheOperatorIsToldThePartStaysReservedAndTryAgainLasesIt)
{
    const Fault& f = GetParam();
    // The station starts the stand-in as it would LightBurn; the fault
    // happens once, in whichever stand-in meets it first.
    cfg["lightburn"]["exe_path"] = standin->exe().toStdString();
    cfg["verify"]["auto_next_seconds"] = 0;
    qputenv("LIGHTBURN_STANDIN_FAULT_ONCE", path("fault-done").toUtf8());
    qputenv("LIGHTBURN_STANDIN_STARTS_LOG", path("starts.log").toUtf8());
    if (f.env) qputenv(f.env, f.value);
    standin->export_env(1.0);

    // Another program holds the reply port before the station's first word.
    auto holder = std::make_unique<QUdpSocket>();
    if (!f.env) ASSERT_TRUE(holder->bind(QHostAddress::LocalHost, standin->reply_port(), QAbstractSocket::DontShareAddress));

    start_station();
    sign_in_operator();
    ASSERT_TRUE(wait_for([&] { return bool(st->supervisor().up()); }, 30000));   // the start-up attempt has ended
    const QString message = f.message.contains("%1") ? f.message.arg(standin->reply_port()) : f.message;
    if (!f.env) {
        EXPECT_TRUE(wait_for([&] { return text_of("lightburn_warning") == "⚠  " + message; }))
            << text_of("lightburn_warning").toStdString();
        EXPECT_EQ(starts().size(), 0) << "no LightBurn started that the station could not hear";
    }

    ASSERT_TRUE(click(NEW_PART));
    ASSERT_TRUE(st->cycle().serial().has_value());
    const QString s = *st->cycle().serial();
    ASSERT_TRUE(click(YES));
    ASSERT_TRUE(wait_for([&] { return shows("SOMETHING NEEDS ATTENTION"); }, f.wait_ms)) << title().toStdString();
    screenshot(f.name);
    if (f.or_message.isEmpty() || text_of("banner_message") != f.or_message)
        EXPECT_EQ(text_of("banner_message"), message);
    EXPECT_EQ(stage_buttons(), (QStringList{"SHOW LIGHTBURN", "TRY AGAIN", "HOME"}));
    EXPECT_EQ(part(s).status, "RESERVED");
    EXPECT_FALSE(part(s).lased_at.has_value());
    EXPECT_FALSE(st->cycle().lasing());
    // A LightBurn restarted by hand may still be ending its old process.
    EXPECT_TRUE(wait_for([&] { return standin->pids().size() <= 1; }, 15000)) << standin->pids().size();

    // TRY AGAIN, with the port free again: the same part, written, loaded
    // and run anew, and recorded from its own START's answer.
    holder.reset();
    standin->clear_log();
    ASSERT_TRUE(click("TRY AGAIN"));
    ASSERT_TRUE(wait_for([&] { return title() == COMPLETED; }, 90000))
        << title().toStdString() << " / " << text_of("banner_message").toStdString();
    EXPECT_EQ(st->cycle().serial(), s);
    EXPECT_EQ(part(s).status, "LASED");
    const QStringList sent = standin->commands();
    const QString job = QDir(home.path()).filePath("jobs/" + s + ".lbrn2");
    // The heartbeat's pings may come after the job's end.
    QStringList job_sent = sent;
    job_sent.removeAll(QStringLiteral("PING"));
    EXPECT_EQ(job_sent.mid(job_sent.size() - 2), (QStringList{"FORCELOAD:" + job, "START"}))
        << sent.join(" | ").toStdString();
    EXPECT_EQ(sent.count("START"), 1) << sent.join(" | ").toStdString();
    if (QString(f.name) == "forceload_late") {
        // Out of step after the time-out: a PING answered before the next command.
        EXPECT_EQ(sent.value(0), "PING") << sent.join(" | ").toStdString();
    }
    EXPECT_EQ(standin->pids().size(), 1) << "exactly one LightBurn";
    EXPECT_EQ(starts().size(), f.processes) << starts().join(" | ").toStdString();
}
