// A client list's reading kept between uses: read once while the copy is
// unchanged, read again after any change to it (also one that keeps its
// size and times), replaced when the station writes the copy; the column
// refused when the list lacks it; the preview that reads only the start;
// and the look-up of a value's place.

#include "common/errors.h"
#include "programs/client_list.h"
#include "programs/program.h"
#include "support/testing.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>

using namespace testing_support;

namespace {

template <class F>
QString error_of(F f)
{
    try {
        f();
    } catch (const StationError& e) {
        return e.message();
    }
    return QString();
}

// n lines "<prefix><i>" with i zero-padded to six digits.
QByteArray numbered(const char* prefix, int n, int from = 0)
{
    QByteArray out;
    for (int i = from; i < from + n; ++i) out += prefix + QByteArray::number(i).rightJustified(6, '0') + "\n";
    return out;
}

void set_modified(const QString& path, const QDateTime& when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Overwrites the file where it is (same file, no rename), keeping its size.
void overwrite_in_place(const QString& path, qint64 at, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(at));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

class KeptLists : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString program_path;

    void SetUp() override
    {
        program_path = QDir(dir.path()).filePath("Tag.lbrn2");
        write_file(program_path, "<LightBurnProject><CutSetting><index Value=\"0\"/></CutSetting></LightBurnProject>");
    }
    QString put(const QByteArray& data, const QString& name = "list.csv")
    {
        const QString path = QDir(dir.path()).filePath(name);
        write_file(path, data);
        return path;
    }
};

} // namespace

TEST_F(KeptLists, AnUnchangedCopyIsReadOnceWhateverProgramObjectAsks)
{
    Program p(program_path);
    p.set_csv(put("Serial\n" + numbered("S", 3000)));
    const std::uint64_t reads = client_lists::full_reads();
    const ClientListPtr first = p.csv_list();
    // A new object for the same program (the part cycle makes one per part).
    for (int i = 0; i < 5; ++i) {
        Program again(program_path);
        EXPECT_EQ(again.csv_list().get(), first.get());
        EXPECT_EQ(again.csv_serials().size(), 3000);
        EXPECT_EQ(again.csv_serials().front(), "S000000");
    }
    EXPECT_EQ(client_lists::full_reads(), reads) << "taking the list kept its reading";
    EXPECT_EQ(p.csv_columns(), QStringList({"Serial"}));
    EXPECT_EQ(client_lists::full_reads(), reads);
}

TEST_F(KeptLists, AnyChangeToTheCopyIsReadAgain)
{
    // Each change keeps the copy's size; those that touch the file's times
    // put the modification time back, as a copy tool or an unzip would.
    const QByteArray big = numbered("A", 2000);   // 14 KB: a middle the edges don't cover
    const QDateTime when(QDate(2020, 5, 6), QTime(7, 8, 9));
    struct Case {
        const char* what;
        std::function<void(const QString&)> change;
        QString first, middle;
    } cases[] = {
        {"rewritten whole, same size and time",
         [&](const QString& c) {
             write_file(c, numbered("B", 2000));
             set_modified(c, when);
         },
         "B000000", "B001000"},
        {"edited in place in the middle, time put back",
         [&](const QString& c) {
             overwrite_in_place(c, 1000 * 8, "Z");
             set_modified(c, when);
         },
         "A000000", "Z001000"},
        {"first line edited in place", [&](const QString& c) { overwrite_in_place(c, 0, "Q"); }, "Q000000",
         "A001000"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Program p(program_path);
        const QString source = put(big, QStringLiteral("lot.csv"));
        set_modified(source, when);
        p.set_csv(source);
        ASSERT_EQ(p.csv_serials().value(1000), "A001000");
        ASSERT_EQ(QFileInfo(p.csv_path()).size(), big.size());
        k.change(p.csv_path());
        ASSERT_EQ(QFileInfo(p.csv_path()).size(), big.size());
        const QStringList now = Program(program_path).csv_serials();
        EXPECT_EQ(now.value(0), k.first);
        EXPECT_EQ(now.value(1000), k.middle);
    }
}

TEST_F(KeptLists, ANewListOfTheSameSizeAndTimeReplacesTheOld)
{
    // Two lots from one archive: same size, same time, different values.
    const QDateTime when(QDate(2022, 1, 2), QTime(3, 4, 5));
    const QString lot1 = put(numbered("L1-", 500), "lot1.csv");
    const QString lot2 = put(numbered("L2-", 500), "lot2.csv");
    set_modified(lot1, when);
    set_modified(lot2, when);
    Program p(program_path);
    p.set_csv(lot1);
    EXPECT_EQ(p.csv_serials().front(), "L1-000000");
    p.set_csv(lot2);
    EXPECT_EQ(p.csv_serials().front(), "L2-000000");
    EXPECT_EQ(Program(program_path).csv_serials().back(), "L2-000499");
}

TEST_F(KeptLists, AColumnTheListLacksOrThatHoldsNothingIsRefused)
{
    Program p(program_path);
    p.set_csv(put("Part,Serial,Note\nP1,S1,\nP2,S2,\n", "lot.csv"));
    ASSERT_EQ(p.csv_column(), 1);
    const QByteArray state = read_file(p.state_path());
    struct Case {
        int column;
        std::optional<bool> header;
        QString message;
    } cases[] = {
        {3, std::nullopt, "lot.csv has no column 4: its rows have at most 3"},
        {7, false, "lot.csv has no column 8: its rows have at most 3"},
        {2, std::nullopt, "Column 3 of lot.csv holds no serial numbers"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of([&] { p.set_csv_column(c.column, c.header); }), c.message);
        EXPECT_EQ(read_file(p.state_path()), state);
        EXPECT_EQ(Program(program_path).csv_serials(), QStringList({"S1", "S2"}));
    }
    p.set_csv_column(0);
    EXPECT_EQ(p.csv_serials(), QStringList({"P1", "P2"}));
}

TEST_F(KeptLists, ThePreviewReadsOnlyTheStart)
{
    // The first rows are fine; far beyond them the copy holds a byte that is
    // not UTF-8 and a value that can't be a serial. The whole list is refused,
    // the preview of its start is not.
    QByteArray data = "Order,Serial\n";
    for (int i = 0; i < 30000; ++i) data += "O" + QByteArray::number(i) + ",S" + QByteArray::number(i) + "\n";
    data += "Ox,\"bad\nvalue\"\nO\xff,S\xff\n";
    Program p(program_path);
    p.set_csv(put("Order,Serial\nO1,S1\n", "lot.csv"));
    write_file(p.csv_path(), data);
    EXPECT_FALSE(error_of([&] { p.csv_serials(); }).isEmpty());
    EXPECT_EQ(p.csv_preview(1, 3), QStringList({"S0", "S1", "S2"}));
    EXPECT_EQ(p.csv_preview(0, 2), QStringList({"O0", "O1"}));
    EXPECT_TRUE(p.csv_preview(5, 3).isEmpty());
    p.set_serial_source_random();
    // The copy stays beside the program; the header choice went with the list.
    EXPECT_EQ(p.csv_preview(1, 2), QStringList({"Serial", "S0"}));

    // Short lists, blank rows, repeats and a header row in the preview.
    write_file(p.csv_path(), "SN\n\n A1 \nA1\n,\nB2\n");
    p.set_csv_column(0, true);
    EXPECT_EQ(p.csv_preview(0, 5), QStringList({"A1", "B2"}));
    p.set_csv_column(0, false);
    EXPECT_EQ(p.csv_preview(0, 2), QStringList({"SN", "A1"}));
}

TEST(ClientList, TellsEachValuesPlaceAndSkipsRepeats)
{
    QByteArray data = "Serial\n";
    for (int i = 0; i < 50000; ++i) data += "V" + QByteArray::number((i * 7919) % 40000) + "\n";
    const QString text = QString::fromUtf8(data);
    const ClientList list(text, 0, true, "big.csv");
    EXPECT_EQ(list.serials().size(), 40000);
    EXPECT_EQ(list.repeats(), 10000);
    EXPECT_EQ(list.rows(), 50001);
    EXPECT_EQ(list.width(), 1);
    EXPECT_EQ(list.first_row(), QStringList({"Serial"}));
    for (qsizetype i = 0; i < list.serials().size(); i += 997) EXPECT_EQ(list.index_of(list.serials()[i]), i);
    EXPECT_EQ(list.index_of(u"V40000"), -1);
    EXPECT_EQ(list.index_of(u"Serial"), -1);
    EXPECT_EQ(list.index_of(u""), -1);
    EXPECT_EQ(ClientList(u"", 0, false, "e.csv").index_of(u"x"), -1);
}
