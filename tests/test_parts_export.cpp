// The traceability export on both registers: the parts of a date range (and
// one program) as a CSV that spreadsheets open as it is, cells that would be
// formulas written as text, the rows read in short batches in id order, and
// a file that appears whole or not at all.

#include "common/errors.h"
#include "serials/parts_export.h"
#include "support/register_store.h"
#include "support/testing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testing_support;

TEST(PartsExport, CellsAreQuotedAsRfc4180AsksAndFormulaStartsAreWrittenAsText)
{
    struct Case {
        QString cell;
        QByteArray written;
    };
    const Case cases[] = {
        {"QVR123456789", "QVR123456789"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        // What a spreadsheet would run or strip: an apostrophe first, quoted.
        {"=1+1", "\"'=1+1\""},
        {"+49 30", "\"'+49 30\""},
        {"-5", "\"'-5\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\t=cmd", "\"'\t=cmd\""},
        {"\r=cmd", "\"'\r=cmd\""},
        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        // Only the first character counts.
        {"A-1=2", "A-1=2"},
        // UTF-8, characters beyond the first plane included; a lone surrogate
        // can't be written and becomes U+FFFD.
        {QString::fromUtf8("Müller 🔧"), QByteArray("M\xC3\xBCller \xF0\x9F\x94\xA7")},
        {QString(QChar(0xD800)) + "x", QByteArray("\xEF\xBF\xBDx")},
    };
    for (const Case& c : cases) {
        QByteArray out;
        append_csv_cell(out, c.cell);
        EXPECT_EQ(out, c.written) << c.cell.toStdString();
    }
}

class ExportTest : public ::testing::TestWithParam<Backend> {
protected:
    RegisterStore store{GetParam()};
    QTemporaryDir out;

    void SetUp() override
    {
        ASSERT_TRUE(out.isValid());
        store.open()->close();   // the tables
    }

    void add(const std::string& serial, const std::string& status, const std::string& created,
             const std::string& lased, const std::string& verified, const std::string& scanned,
             const std::string& op, const std::string& program)
    {
        auto v = [](const std::string& s) { return s.empty() ? std::string("NULL") : lit(s); };
        store.raw()->exec("INSERT INTO parts (serial, status, created_at, lased_at, verified_at, scanned, operator, "
                          "program) VALUES (" +
                          lit(serial) + ", " + lit(status) + ", " + lit(created) + ", " + v(lased) + ", " +
                          v(verified) + ", " + v(scanned) + ", " + v(op) + ", " + v(program) + ")");
    }

    QByteArray run(const PartsQuery& q, std::int64_t* written = nullptr)
    {
        auto db = store.open();
        const auto reader = db->reader()();
        const QString path = QDir(out.path()).filePath(export_file_name(q));
        const std::int64_t n = export_parts_csv(*reader, q, path);
        if (written) *written = n;
        return read_file(path);
    }
};
INSTANTIATE_TEST_SUITE_P(Backends, ExportTest, REGISTER_BACKENDS);

TEST_P(ExportTest, TheDaysAndTheProgramChooseThePartsAndEachIsOneLine)
{
    add("QVR000000001", "PASS", "2024-03-04T23:59:59", "2024-03-04T23:59:59", "2024-03-05T00:00:10", "QVR000000001",
        "Anna", "Quick Serialize");
    add("QVR000000002", "LASED", "2024-03-05T00:00:00", "2024-03-05T00:01:00", "", "", "Anna", "Brackets");
    add("=1+2", "FAIL", "2024-03-05T08:30:00", "2024-03-05T08:31:00", "2024-03-05T08:32:00", "-cmd|' /C calc'!A0",
        "Björn, \"B\"", "Brackets");
    add("QVR000000004", "RESERVED", "2024-03-06T23:59:59", "", "", "", "", "");
    add("QVR000000005", "CANCELLED", "2024-03-07T00:00:00", "", "", "", "Anna", "Quick Serialize");

    const QByteArray head = QByteArray("\xEF\xBB\xBF") + PARTS_CSV_HEADER;
    std::int64_t n = 0;
    EXPECT_EQ(run({"2024-03-05", "2024-03-06", std::nullopt}, &n),
              head +
                  "QVR000000002,LASED,2024-03-05T00:00:00,2024-03-05T00:01:00,,,Anna,Brackets\r\n"
                  "\"'=1+2\",FAIL,2024-03-05T08:30:00,2024-03-05T08:31:00,2024-03-05T08:32:00,\"'-cmd|' /C calc'!A0\","
                  "\"Bj\xC3\xB6rn, \"\"B\"\"\",Brackets\r\n"
                  "QVR000000004,RESERVED,2024-03-06T23:59:59,,,,,\r\n");
    EXPECT_EQ(n, 3);

    // One day, both ends included; one program.
    EXPECT_EQ(run({"2024-03-04", "2024-03-04", std::nullopt}),
              head + "QVR000000001,PASS,2024-03-04T23:59:59,2024-03-04T23:59:59,2024-03-05T00:00:10,QVR000000001,"
                     "Anna,Quick Serialize\r\n");
    EXPECT_EQ(run({"2024-03-01", "2024-03-31", QStringLiteral("Quick Serialize")}),
              head +
                  "QVR000000001,PASS,2024-03-04T23:59:59,2024-03-04T23:59:59,2024-03-05T00:00:10,QVR000000001,"
                  "Anna,Quick Serialize\r\n"
                  "QVR000000005,CANCELLED,2024-03-07T00:00:00,,,,Anna,Quick Serialize\r\n");
    // No part: the header alone.
    EXPECT_EQ(run({"2025-01-01", "2025-01-31", std::nullopt}, &n), head);
    EXPECT_EQ(n, 0);
}

TEST_P(ExportTest, ManyPartsComeInBatchesInOrderWithProgressAndTheFileAppearsWhole)
{
    // 2.5 batches of parts on one day, one on the next.
    const int total = EXPORT_BATCH * 5 / 2;
    store.raw()->exec(store.sql(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(total) +
            ") INSERT INTO parts (serial, status, created_at, program) "
            "SELECT printf('S%06d', i), 'LASED', '2024-05-01T10:00:00', 'P' FROM n",
        "INSERT INTO parts (serial, status, created_at, program) SELECT 'S' || lpad(i::text, 6, '0'), 'LASED', "
        "'2024-05-01T10:00:00', 'P' FROM generate_series(1, " +
            std::to_string(total) + ") AS i"));
    add("LATER", "LASED", "2024-05-02T00:00:00", "", "", "", "", "P");

    auto db = store.open();
    const auto reader = db->reader()();
    const QString path = QDir(out.path()).filePath("many.csv");
    write_file(path, "an older export\n");
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    const PartsQuery q{"2024-05-01", "2024-05-01", std::nullopt};
    const std::int64_t n =
        export_parts_csv(*reader, q, path, [&](std::int64_t w, std::int64_t e) { seen.emplace_back(w, e); });
    EXPECT_EQ(n, total);

    const QList<QByteArray> lines = read_file(path).split('\n');
    ASSERT_EQ(lines.size(), total + 2);   // header, the parts, and nothing after the last CR LF
    EXPECT_EQ(lines.last(), QByteArray());
    for (int i = 1; i <= total; ++i)
        ASSERT_TRUE(lines[i].startsWith(QStringLiteral("S%1,").arg(i, 6, 10, QLatin1Char('0')).toLatin1()))
            << i << ": " << lines[i].toStdString();

    // From 0 of all, rising, to all of all.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), std::make_pair(std::int64_t(0), std::int64_t(total)));
    EXPECT_EQ(seen.back(), std::make_pair(std::int64_t(total), std::int64_t(total)));
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].first, seen[i].first);

    // A folder that isn't there: the error says so, and nothing is written.
    const QString nowhere = QDir(out.path()).filePath("gone/parts.csv");
    std::string kind;
    EXPECT_NE(error_of([&] { export_parts_csv(*reader, q, nowhere); }, &kind).find("Could not write " + nowhere.toStdString()),
              std::string::npos);
    EXPECT_EQ(kind, "OSError");
    EXPECT_FALSE(QFileInfo::exists(nowhere));
    // Only the export's own file is in the folder (no temporary left over).
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{"many.csv"});
}

TEST(PartsExport, TheFileNameNamesTheDaysAndTheProgramWithoutCharactersNoSystemAllows)
{
    EXPECT_EQ(export_file_name({"2024-03-01", "2024-03-31", std::nullopt}), "parts_2024-03-01_2024-03-31.csv");
    EXPECT_EQ(export_file_name({"2024-03-01", "2024-03-01", QStringLiteral("Lid: A/B*")}),
              "parts_2024-03-01_2024-03-01_Lid_ A_B_.csv");
}
