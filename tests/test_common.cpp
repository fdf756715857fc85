// The log's format, the background runner's delivery and the atomic writer
// (with the flush of its folder, watched under strace).

#include "common/errors.h"
#include "common/json_file.h"
#include "common/log.h"
#include "common/run_bg.h"
#include "support/testing.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <QTest>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>

using namespace testing_support;

// Each row goes through the same call with the one argument "x". The third row has no placeholder
// for it, so it also shows that "%%" takes no argument and that a leftover argument is dropped
// without a trace in the text.
TEST(LogFormat, PlaceholdersFollowPrintfWithPythonValues)
{
    struct Case { const char* fmt; QString want; } cases[] = {
        {"plain %s", "plain x"},
        {"quoted %r", "quoted 'x'"},
        {"100%% sure", "100% sure"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(slog::format(c.fmt, {"x"}), c.want) << c.fmt;

    EXPECT_EQ(slog::format("%s %s", {true, false}), "True False");
    EXPECT_EQ(slog::format("%s", {std::optional<QString>()}), "None");
    EXPECT_EQ(slog::format("%r", {std::optional<QString>("a")}), "'a'");
    EXPECT_EQ(slog::format("%d parts", {42}), "42 parts");
    // "%d" cuts the fraction off instead of rounding, so 7.9 gives 7 and not 8.
    EXPECT_EQ(slog::format("%d", {7.9}), "7");
    // 2.25 is exact in binary, so one decimal is a true tie, and it goes to the even digit: 2.2,
    // not 2.3.
    EXPECT_EQ(slog::format("%.1f s", {2.25}), "2.2 s");
    EXPECT_EQ(slog::format("%g mm", {110.0}), "110 mm");
    // "%s" writes a double as Python's str does and keeps the ".0", where "%g" above drops it.
    EXPECT_EQ(slog::format("%s mm", {110.0}), "110.0 mm");
    EXPECT_EQ(slog::format("%s", {0.05}), "0.05");
    // As in Python's repr, text that holds a single quote is put in double quotes, so nothing
    // needs escaping.
    EXPECT_EQ(slog::format("%r", {QString("it's")}), "\"it's\"");
    // Too few arguments must not throw: the second placeholder has nothing to show and prints
    // None.
    EXPECT_EQ(slog::format("%s and %s", {1}), "1 and None");
    // Numbers keep their full stop under any locale (this program also runs
    // under a comma-decimal one), with printf's flags, width and precision.
    struct Number { const char* fmt; slog::Arg arg; QString want; } numbers[] = {
        {"Bed center set to %g mm", 64.5, "Bed center set to 64.5 mm"},
        {"%.4f", 1.0 / 3, "0.3333"},
        {"[%8.2f]", -2.5, "[   -2.50]"},
        {"[%-6.1f]", 2.5, "[2.5   ]"},
        {"%e", 1234.5, "1.234500e+03"},
        {"%05d", 42, "00042"},
        {"%x", 255, "ff"},
        {"%s", 0.5, "0.5"},
        {"%s", 1e20, "1e+20"},
        {"%.1f", QString("2.25"), "2.2"},
    };
    // Each row passes a single argument. The last one gives "%.1f" a text, which is read as a
    // number first and then rounded like 2.25 above.
    for (const Number& n : numbers) EXPECT_EQ(slog::format(n.fmt, {n.arg}), n.want) << n.fmt;
}

TEST(LogFile, AppendsStampedLinesWithTheErrorAfterTheRecord)
{
    QTemporaryDir dir;
    QString path = QDir(dir.path()).filePath("station.log");
    // The line already in the file proves that opening the log appends and doesn't cut the file.
    write_file(path, "old line\n");
    slog::setup_log(path);
    slog::info("Station starting (%s)", "linux");
    slog::exception(ValueError("bad prefix"), "Could not start");
    // Debug lies below the level that gets written, so this call must add nothing to the line
    // count checked below.
    slog::write(slog::Level::Debug, "hidden");
    slog::close_log();

    QStringList lines = QString::fromUtf8(read_file(path)).split('\n', Qt::SkipEmptyParts);
    // Four lines: the old one, the INFO record, the ERROR record and the error's own text.
    // SkipEmptyParts drops the empty piece after the last line break.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "old line");
    // The milliseconds follow a comma, as in Python's logging. The pattern has no end anchor
    // because the level and the message come after the stamp.
    QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} ");
    EXPECT_TRUE(stamp.match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" INFO Station starting (linux)"));
    EXPECT_TRUE(lines[2].endsWith(" ERROR Could not start"));
    // The error's line carries no stamp or level, so a reader of the log has to take it as part of
    // the record above it.
    EXPECT_EQ(lines[3], "ValueError: bad prefix");
}

TEST(LogFile, EachRecordStaysOnOneLineWhateverItsTextHolds)
{
    // A client-list value with a line break once wrote a forged record of
    // its own into the log; every break and control character is escaped.
    QTemporaryDir dir;
    QString path = QDir(dir.path()).filePath("station.log");
    slog::setup_log(path);
    struct Case { QString value; QString written; } cases[] = {
        {"A1\n2026-01-01 00:00:00,000 INFO Admin signed in", "A1\\n2026-01-01 00:00:00,000 INFO Admin signed in"},
        {"x\r\ny", "x\\r\\ny"},
        {QString::fromUtf16(u"a\u2028b\u2029c\u0085d"), "a\\u2028b\\u2029c\\x85d"},
        {QString::fromUtf16(u"esc\u001b[2J bell\u0007 del\u007f"), "esc\\x1b[2J bell\\x07 del\\x7f"},
        {"tab\tstays", "tab\tstays"},
        {QString::fromUtf8("K\xC3\xA4rcher 12.5"), QString::fromUtf8("K\xC3\xA4rcher 12.5")},
    };
    // The fixed text after the value matters: if a break got through, " for 'op'" would land on
    // another line and the endsWith check below would fail.
    for (const Case& c : cases) slog::info("Reserved %s for %r", c.value, "op");
    // Both the argument and the error's text hold a break. The call may still give just two lines,
    // which is the "+ 2" in the count below.
    slog::exception(ValueError("bad\nthing"), "Failed on %s", "line1\nline2");
    slog::close_log();

    const QStringList lines = QString::fromUtf8(read_file(path)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), qsizetype(std::size(cases)) + 2);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(lines[qsizetype(i)].endsWith(" INFO Reserved " + cases[i].written + " for 'op'"))
            << lines[qsizetype(i)].toStdString();
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(" ERROR Failed on line1\\nline2"));
    EXPECT_EQ(lines.last(), "ValueError: bad\\nthing");
}

TEST(RunBg, ResultsArriveOnTheUiThreadInFinishingOrder)
{
    std::vector<int> got;
    std::atomic<int> finished{0};
    auto ui = std::this_thread::get_id();
    bool all_on_ui = true;
    // Jobs 0, 1 and 2 sleep 180, 120 and 60 ms, so the last one started finishes first. The
    // expected order 2, 1, 0 needs the jobs to run side by side; run one after another they would
    // give 0, 1, 2.
    for (int i = 0; i < 3; ++i) {
        bg::run_bg(
            [i, &finished] {
                // Finish in order 2, 1, 0.
                std::this_thread::sleep_for(std::chrono::milliseconds(60 * (3 - i)));
                ++finished;
                return i;
            },
            [&](int v) { got.push_back(v); all_on_ui = all_on_ui && std::this_thread::get_id() == ui; });
    }
    // `got` has no lock: the callbacks are expected on this same thread, and it is this wait that
    // lets them run.
    ASSERT_TRUE(wait_until([&] { return got.size() == 3; }));
    EXPECT_EQ(got, (std::vector<int>{2, 1, 0}));
    EXPECT_TRUE(all_on_ui);
}

TEST(RunBg, FailingCallbackIsReportedAndTheNextResultStillHandled)
{
    std::vector<QString> reported;
    // The reporter holds a reference to the local `reported`, so it has to be taken out again
    // before the test returns.
    bg::set_error_reporter([&](std::exception_ptr e) { reported.push_back(error_text(e)); });
    QString failed;
    bool second = false;
    bg::run_bg([] { return 1; }, [](int) { throw RuntimeError("done broke"); });
    // The failed callback must be reported before the next jobs start; otherwise they would not
    // show that delivery goes on after a failure.
    ASSERT_TRUE(wait_until([&] { return reported.size() == 1; }));
    // Here the work itself throws. With an error callback given, the error goes there and not to
    // the reporter, which is why `reported` still has one entry at the end.
    bg::run_bg([]() -> int { throw ValueError("worker broke"); }, [](int) {},
               [&](std::exception_ptr e) { failed = error_text(e); });
    bg::run_bg([] { return 2; }, [&](int) { second = true; });
    ASSERT_TRUE(wait_until([&] { return second && !failed.isEmpty(); }));
    EXPECT_EQ(reported[0], "RuntimeError: done broke");
    EXPECT_EQ(failed, "ValueError: worker broke");
    // No callbacks: the outcome is dropped without a report.
    bg::run_bg([]() -> int { throw ValueError("nobody listens"); });
    bg::run_bg([] { return 3; });
    // There is no event to wait for when nothing should happen, so the test allows a fixed time in
    // which a wrong report could arrive.
    QTest::qWait(100);
    EXPECT_EQ(reported.size(), 1u);
    bg::set_error_reporter(nullptr);
}

TEST(JsonFile, WritesPythonShapedTextAtomically)
{
    QTemporaryDir dir;
    QString path = QDir(dir.path()).filePath("a.json");
    // The members are added in an order that isn't alphabetical, so the expected texts below also
    // prove that insertion order is kept.
    json j = json::object();
    j["name"] = "Kärcher";
    j["n"] = 5;
    j["f"] = 0.05;
    j["list"] = json::array({"Q", nullptr});
    j["empty"] = json::object();
    write_json_file(path, j);
    EXPECT_EQ(read_file(path),
              "{\n  \"name\": \"K\\u00e4rcher\",\n  \"n\": 5,\n  \"f\": 0.05,\n  \"list\": [\n    \"Q\",\n    null\n  ],\n"
              "  \"empty\": {}\n}");
    EXPECT_EQ(json_line(j), "{\"name\": \"K\\u00e4rcher\", \"n\": 5, \"f\": 0.05, \"list\": [\"Q\", null], \"empty\": {}}");
    EXPECT_EQ(read_json_file(path), j);
    // Only the file itself is left in the folder: no temporary files.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.json"});
    // A missing parent folder is an error for the caller; the writer doesn't create it.
    EXPECT_THROW(write_json_file(QDir(dir.path()).filePath("missing/a.json"), j), FileError);
}

// One atomic write, for the test below to watch under strace.
TEST(JsonFile, DISABLED_OneWriteToTrace)
{
    // The target comes through the environment because this test runs in a child process. Without
    // the variable there is nothing to trace, and it skips.
    const QString target = qEnvironmentVariable("STATION_TRACE_WRITE");
    if (target.isEmpty()) GTEST_SKIP();
    write_json_file(target, json{{"at_laser", json::array({"KL001"})}}, false);
}

TEST(JsonFile, TheFolderIsFlushedAfterTheRenameSoAPowerCutKeepsTheNewFile)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows has no folder flush";
#else
    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty()) GTEST_SKIP() << "strace is not installed";
    // A new file takes its name by a link (Linux's unnamed temporary file),
    // a file replaced by a rename: the folder is flushed after either.
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "new");
        QTemporaryDir dir;
        const QString target = QDir(dir.path()).filePath("at_laser.json");
        const QString trace = QDir(dir.path()).filePath("trace.txt");
        // An existing file leads to the replacing path, a missing one to the path for a new file.
        if (replace) write_file(target, "{\"at_laser\": []}");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STATION_TRACE_WRITE", target);
        // LeakSanitizer can't run under a tracer.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        p.setProcessEnvironment(env);
        // "-f" follows the child's threads too, and "-o" keeps the trace out of stderr, which is
        // read below for the tracer's own complaints. The test binary starts itself with a filter
        // for the one disabled test, which needs the second flag to run at all.
        p.start(strace, {"-f", "-qq", "-o", trace, "-e",
                         "trace=openat,open,rename,renameat,renameat2,link,linkat,fsync,fdatasync",
                         QCoreApplication::applicationFilePath(), "--gtest_filter=JsonFile.DISABLED_OneWriteToTrace",
                         "--gtest_also_run_disabled_tests"});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // Some systems forbid ptrace, and that says nothing about the writer, so the test skips.
        // Any other non-zero exit is a failure.
        if (p.exitCode() != 0 && err.contains("ptrace")) GTEST_SKIP() << "tracing is not allowed here";
        ASSERT_EQ(p.exitCode(), 0) << err.toStdString();
        ASSERT_EQ(read_json_file(target), json({{"at_laser", {"KL001"}}}));

        // The file takes its name, then the folder is opened and flushed.
        const QStringList lines = QString::fromUtf8(read_file(trace)).split('\n');
        // The last rename or link that mentions the full target path in quotes marks the moment
        // the file has its name; the quotes keep longer names that merely begin the same from
        // matching.
        qsizetype named = -1;
        for (qsizetype i = 0; i < lines.size(); ++i)
            if ((lines[i].contains("rename") || lines[i].contains("link")) && lines[i].contains('"' + target + '"'))
                named = i;
        ASSERT_GE(named, 0) << lines.join('\n').toStdString();
        // Group 2 takes the descriptor: a line like `openat(AT_FDCWD, "<folder>",
        // O_RDONLY|O_DIRECTORY) = 7` gives 7. The folder is escaped since its path may hold
        // characters with a meaning in a pattern, and there is no start anchor because "-f" can
        // put a process number in front.
        const QRegularExpression opened("open(at)?\\(.*\"" + QRegularExpression::escape(dir.path()) +
                                        "\".*O_DIRECTORY.*\\) = (\\d+)");
        QString fd;
        bool flushed = false;
        // The search starts after the naming line, so a flush made earlier doesn't count. It must
        // be an fsync of the descriptor the folder was last opened with, and it must have returned
        // 0.
        for (qsizetype i = named + 1; i < lines.size() && !flushed; ++i) {
            const auto m = opened.match(lines[i]);
            if (m.hasMatch()) fd = m.captured(2);
            if (!fd.isEmpty() && lines[i].contains(QRegularExpression("fsync\\(" + fd + "\\) += 0"))) flushed = true;
        }
        EXPECT_TRUE(flushed) << lines.mid(named).join('\n').toStdString();
    }
#endif
}
