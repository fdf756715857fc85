// Client serial lists as files: dialect sniffing, reading, blank rows, the
// byte-order mark, bad bytes, and the header guess.

#include "common/errors.h"
#include "common/json_file.h"
#include "programs/csv_list.h"
#include "programs/program.h"
#include "support/testing.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Renders each row as its cells joined by bars inside square brackets, so the rows {"a;b", "c"}
// and {"X1"} become "[a;b|c] [X1]". Comparing this text instead of the nested lists makes a failed
// check print both sides in readable form.
QString rows_text(const CsvRows& rows)
{
    QStringList out;
    for (const QStringList& r : rows) out << QStringLiteral("[") + r.join(QStringLiteral("|")) + QStringLiteral("]");
    return out.join(QStringLiteral(" "));
}

// The parameter type fixes how nested braces are read: the outer level is rows, the inner level is
// the cells of one row.
CsvRows rows_of(std::initializer_list<QStringList> rows) { return CsvRows(rows); }

// The message of the error f throws, or "" when it throws none.
template <class F>
QString error_of(F f)
{
    try {
        f();
    } catch (const StationError& e) {
        // Only StationError and what derives from it ends here. Any other exception passes through
        // to gtest, which fails the test, so it can't be mistaken for the empty "no error" result.
        return e.message();
    }
    return QString();
}

// gtest builds a new fixture object for each test, so every test starts with an empty folder of
// its own.
class CsvFiles : public ::testing::Test {
protected:
    // Writes the bytes as they are and returns the full path. The file name matters to callers,
    // because error messages and the saved state quote it; the default list.csv is what the
    // bad-byte test looks for.
    QString put(const QByteArray& data, const QString& name = "list.csv")
    {
        QString path = QDir(dir.path()).filePath(name);
        write_file(path, data);
        return path;
    }
    // Deletes the folder when the fixture is destroyed, which is after the test body and its local
    // Program objects are gone.
    QTemporaryDir dir;
};

} // namespace

TEST_F(CsvFiles, ReadsRowsInTheSniffedDialect)
{
    // The two 90 % cases mark the limit from both sides. With eight lines of one semicolon and two
    // lines of two, the usual count holds on 8 of 10 lines, so the semicolon is plain text; with
    // nine and one it holds on 9 of 10, which is enough. In the "wins over" cases both candidates
    // sit once on every line, so only their precedence decides.
    struct Case {
        const char* what;
        QByteArray data;
        CsvRows want;
    } cases[] = {
        {"one serial per line", "A001\nA002\nA003\n", rows_of({{"A001"}, {"A002"}, {"A003"}})},
        {"semicolons", "Order number;Serial\n1;X1\n2;X2\n",
         rows_of({{"Order number", "Serial"}, {"1", "X1"}, {"2", "X2"}})},
        {"quoted commas stay in their cells", "Part,Serial\n\"Bolt, M6\",S1\n\"Nut, M6\",S2\n",
         rows_of({{"Part", "Serial"}, {"Bolt, M6", "S1"}, {"Nut, M6", "S2"}})},
        {"doubled quotes and a line break inside quotes", "\"a \"\"b\"\"\",x\n\"multi\nline\",y\n",
         rows_of({{"a \"b\"", "x"}, {"multi\nline", "y"}})},
        {"single quotes found beside delimiters", "'a, b','c'\n'd','e'\n", rows_of({{"a, b", "c"}, {"d", "e"}})},
        {"tabs", "Part\tSN\nP1\tS1\n", rows_of({{"Part", "SN"}, {"P1", "S1"}})},
        {"a bar only when nothing else qualifies", "a|b\nc|d\n", rows_of({{"a", "b"}, {"c", "d"}})},
        {"comma wins over semicolon", "a;b,c\nd;e,f\n", rows_of({{"a;b", "c"}, {"d;e", "f"}})},
        {"tab wins over semicolon", "a;b\tc\nd;e\tf\n", rows_of({{"a;b", "c"}, {"d;e", "f"}})},
        {"blanks after every delimiter of the first line are skipped", "Part, SN\nP1, S1\n",
         rows_of({{"Part", "SN"}, {"P1", "S1"}})},
        {"otherwise blanks stay", "Part,SN\nP1, S1\n", rows_of({{"Part", "SN"}, {"P1", " S1"}})},
        {"blank lines and separator-only lines are dropped", "Part,SN\nP1,S1\n\n,\n \t , \nP2,S2\n",
         rows_of({{"Part", "SN"}, {"P1", "S1"}, {"P2", "S2"}})},
        {"CR LF line ends", "SN\r\nS1\r\n\r\nS2\r\n", rows_of({{"SN"}, {"S1"}, {"S2"}})},
        {"quoted one-column list", "\"S1\"\n\"S2\"\n", rows_of({{"S1"}, {"S2"}})},
        {"a delimiter on fewer than 90 % of lines is not one",
         "a;b\na;b\na;b\na;b\na;b\na;b\na;b\na;b\na;b;c\na;b;c\n",
         rows_of({{"a;b"}, {"a;b"}, {"a;b"}, {"a;b"}, {"a;b"}, {"a;b"}, {"a;b"}, {"a;b"}, {"a;b;c"}, {"a;b;c"}})},
        {"one odd line in ten does not spoil it", "a;b\na;b\na;b\na;b\na;b\na;b\na;b\na;b\na;b\na;b;c\n",
         rows_of({{"a", "b"}, {"a", "b"}, {"a", "b"}, {"a", "b"}, {"a", "b"}, {"a", "b"}, {"a", "b"}, {"a", "b"},
                  {"a", "b"}, {"a", "b", "c"}})},
        {"no final line break", "S1\nS2", rows_of({{"S1"}, {"S2"}})},
        {"an apostrophe is not a quote", "O'Brien,S1\nO'Neil,S2\n", rows_of({{"O'Brien", "S1"}, {"O'Neil", "S2"}})},
        {"non-ASCII text", "Teil;Seriennr.\nMutter ö;Ä1\n", rows_of({{"Teil", "Seriennr."}, {"Mutter ö", "Ä1"}})},
    };
    for (const auto& c : cases) {
        // Each case writes list.csv again, so the file holds just this case's bytes when it is
        // read.
        CsvRows got = read_csv_rows(put(c.data));
        EXPECT_EQ(rows_text(got), rows_text(c.want)) << c.what;
    }
}

TEST_F(CsvFiles, ByteOrderMarkIsNotPartOfTheFirstCell)
{
    CsvRows rows = read_csv_rows(put("\xEF\xBB\xBFSN\nS1\nS2\n"));
    // A fatal check, because the next line indexes rows[0][0], which must not be reached with an
    // empty result.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "SN");
    EXPECT_TRUE(guess_header(rows));
}

TEST_F(CsvFiles, UnreadableAndBadBytesFailWithTheirReason)
{
    // Positions are byte offsets counted from zero: in "S1\nM\xFC" the bytes S, 1, line feed and M
    // take 0 to 3, so the bad one is at 4. The surrogate case is well formed as a three-byte
    // pattern but encodes U+D800, which UTF-8 forbids, and it is reported at its first byte.
    struct Case {
        const char* what;
        QByteArray data;
        const char* message_part;
    } cases[] = {
        {"a Latin-1 byte", "S1\nM\xFC" "ller\n", "byte 0xFC at position 4"},
        {"a cut-off sequence at the end", "S1\n\xE2\x82", "list.csv is not UTF-8 text"},
        {"an encoded surrogate", "S1\n\xED\xA0\x80\n", "byte 0xED at position 3"},
    };
    for (const auto& c : cases) {
        try {
            read_csv_rows(put(c.data));
            ADD_FAILURE() << c.what << ": no error";
        } catch (const FileError& e) {
            EXPECT_TRUE(e.message().contains(c.message_part)) << c.what << ": " << e.what();
        }
    }
    try {
        read_csv_rows(QDir(dir.path()).filePath("missing.csv"));
        ADD_FAILURE() << "missing file read";
    } catch (const FileError& e) {
        // Only the start is compared; the reason after the colon is left open.
        EXPECT_TRUE(e.message().startsWith("Could not read missing.csv: ")) << e.what();
    }
}

TEST(CsvHeader, HeaderWordsAreTestedUntrimmed)
{
    // Case doesn't matter, but blanks do. A short word such as sn or id has to be the whole cell:
    // "snack" fails, and so does "sn " with its trailing blank, while "Order number" passes as a
    // longer phrase.
    struct Case { const char* cell; bool header; } cases[] = {
        {"Serial", true}, {"SERIAL NO", true}, {"Order number", true}, {"Barcode", true},
        {"sn", true}, {"S/N", true}, {"ID", true},
        {" id", false}, {"sn ", false}, {"snack", false}, {"Part", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_serial_header(c.cell), c.header) << c.cell;
}

TEST(CsvHeader, GuessedByWordsThenByTheColumnsVote)
{
    // A header word such as Serial or SN settles it, provided there are rows below. Otherwise the
    // columns decide: "Part" has 4 characters over cells that all have 3, and "Lot" is no number
    // over 1001 to 1003, so both speak for a header. A column with neither a steady length nor
    // numbers throughout, such as P-1 over P-22, says nothing.
    struct Case {
        const char* what;
        CsvRows rows;
        bool header;
    } cases[] = {
        {"serials one per line", rows_of({{"A001"}, {"A002"}, {"A003"}}), false},
        {"a single row", rows_of({{"Serial"}}), false},
        {"Serial over serials", rows_of({{"Serial"}, {"A001"}, {"A002"}}), true},
        {"Part,SN", rows_of({{"Part", "SN"}, {"P1", "S1"}, {"P2", "S2"}}), true},
        {"names over fixed-length and number columns",
         rows_of({{"Part", "Lot"}, {"P-1", "1001"}, {"P-2", "1002"}, {"P-3", "1003"}}), true},
        {"data in the first row as well",
         rows_of({{"P-0", "1000"}, {"P-1", "1001"}, {"P-2", "1002"}}), false},
        {"a number column under a number", rows_of({{"7", "x"}, {"8", "yy"}, {"9", "zzz"}}), false},
        {"columns whose kind changes have no vote", rows_of({{"Part", "Lot"}, {"P-1", "1"}, {"P-22", "x"}}), false},
        {"exponents read as numbers", rows_of({{"Weight", "Lot"}, {"1e3", "L1"}, {"2.5E-2", "L2"}}), true},
    };
    for (const auto& c : cases) EXPECT_EQ(guess_header(c.rows), c.header) << c.what;

    // A row of another width is passed over by the vote (one in eleven
    // keeps the comma a delimiter).
    CsvRows wide = rows_of({{"Part", "Lot"}, {"P-0", "1000", "extra"}});
    // Single digits keep the columns uniform, P-1 to P-9 and 1001 to 1009. Going on to P-10 would
    // change the length within the first column and take away its vote.
    for (int i = 1; i <= 9; ++i) wide.push_back({QStringLiteral("P-%1").arg(i), QStringLiteral("100%1").arg(i)});
    EXPECT_TRUE(guess_header(wide));
    // Now the first row looks like the data: "P-X" is as long as the cells below it and "1009" is
    // a number over numbers, so neither column speaks for a header.
    wide[0] = {"P-X", "1009"};
    EXPECT_FALSE(guess_header(wide));
}

TEST(CsvHeader, NumbersAreWholeDecimalOrExponent)
{
    // Blanks around the number are allowed, blanks inside are not. Digits may be missing on one
    // side of the point but not on both, and an exponent needs digits before and after the e.
    struct Case { const char* cell; bool number; } cases[] = {
        {"12", true}, {"-3.5", true}, {" .5 ", true}, {"1e3", true}, {"+2.E-4", true},
        {"1e", false}, {"e3", false}, {".", false}, {"12a", false}, {"", false}, {"1 2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(reads_as_number(QString::fromUtf8(c.cell)), c.number) << c.cell;
}

// A program's serial source: the copy beside the program, its column and
// header, its serials and repeats.
namespace {

// Adds a program file to the list fixture. The client's lists are put in the top folder and the
// program lives in programs/, so a source list never shares a path with the copy kept beside the
// program.
class ProgramLists : public CsvFiles {
protected:
    void SetUp() override
    {
        QDir(dir.path()).mkdir("programs");
        program_path = QDir(dir.path()).filePath("programs/Tag.lbrn2");
        write_file(program_path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LightBurnProject AppVersion=\"1.7.03\" "
                                 "FormatVersion=\"1\">\n    <CutSetting type=\"Scan\">\n        <index Value=\"0\"/>\n"
                                 "    </CutSetting>\n</LightBurnProject>\n");
    }
    // Reads the state file from disk through a new Program, so a check sees what was really saved
    // and not what the test's own Program object remembers.
    json serials_member() const { return read_json_file(Program(program_path).state_path())["serials"]; }

    QString program_path;
};

} // namespace

TEST_F(ProgramLists, TakingAListGuessesHeaderAndColumn)
{
    // The first heading that counts as a serial header gives the column, so "Order number" at 0
    // wins over "Serial" at 1; when no heading does, as with Part and Lot, the column is 0.
    // Columns are indexed from 0 but labelled from 1, and a blank heading falls back to its
    // number.
    struct Case {
        const char* what;
        QByteArray data;
        int column;
        bool header;
        QStringList labels;
        QStringList serials;
    } cases[] = {
        {"one per line", "A001\nA002\nA003\n", 0, false, {"Column 1  (e.g. A001)"}, {"A001", "A002", "A003"}},
        {"Serial header", "Serial\nA001\nA002\n", 0, true, {"Serial"}, {"A001", "A002"}},
        {"Part,SN", "Part,SN\nBolt,S1\nNut,S2\n", 1, true, {"Part", "SN"}, {"S1", "S2"}},
        {"Order number first", "Order number;Serial\n1001;S1\n1002;S2\n", 0, true, {"Order number", "Serial"}, {"1001", "1002"}},
        {"BOM and SN", "\xEF\xBB\xBFSN\r\nS1\r\nS2\r\n", 0, true, {"SN"}, {"S1", "S2"}},
        {"a single row", "S1\n", 0, false, {"Column 1  (e.g. S1)"}, {"S1"}},
        {"header by the vote", "Part,Lot\nP-1,1001\nP-2,1002\n", 0, true, {"Part", "Lot"}, {"P-1", "P-2"}},
        {"blank header cells", "Part,,\nP-1,1001,x\nP-2,1002,y\n", 0, true, {"Part", "Column 2", "Column 3"}, {"P-1", "P-2"}},
        {"trimmed values, blank rows, repeats kept once", "SN\n S1 \n\n,\nS2\nS1\n", 0, true, {"SN"}, {"S1", "S2"}},
    };
    for (const auto& c : cases) {
        // All cases share one program file, so from the second case on set_csv also has to replace
        // the list and settings left by the case before.
        Program p(program_path);
        p.set_csv(put(c.data, "client list.csv"));
        EXPECT_TRUE(p.uses_csv()) << c.what;
        EXPECT_EQ(p.csv_column(), c.column) << c.what;
        EXPECT_EQ(p.csv_header(), c.header) << c.what;
        EXPECT_EQ(p.csv_columns(), c.labels) << c.what;
        EXPECT_EQ(p.csv_serials(), c.serials) << c.what;
        // The whole member is compared, so a key too many fails as well. The file entry is the
        // bare name of the client's file, without its folder.
        EXPECT_EQ(serials_member().dump(), json({{"source", "csv"}, {"file", "client list.csv"}, {"column", c.column},
                                                 {"header", c.header}})
                                               .dump())
            << c.what;
        // The byte-order mark and the CR LF line ends are still in the copy; trimming, dropping
        // blank rows and removing repeats happen only on reading.
        EXPECT_EQ(read_file(p.csv_path()), c.data) << c.what << ": copied byte for byte";
    }
}

TEST_F(ProgramLists, RepeatsAndShortRows)
{
    Program p(program_path);
    p.set_csv(put("A1\nB2\nA1\nC3\nB2\n"));
    EXPECT_EQ(p.csv_serials(), QStringList({"A1", "B2", "C3"}));
    // Counts the extra occurrences, not the values concerned in total rows: the second A1 and the
    // second B2 make 2. The serials keep the order in which each first appeared.
    EXPECT_EQ(p.csv_repeats(), 2);

    // The column beyond some rows: those rows give nothing; labels cover the
    // widest row, with examples only where the first row has a cell.
    p.set_csv(put("x\na,b,c\nd\ne,f,g\n"));
    // The rest depends on x being a data row: as a heading it would give the label "x" and not
    // "Column 1  (e.g. x)".
    ASSERT_FALSE(p.csv_header());
    // Index 2 is the third column. The rows x and d have a single cell, so only a,b,c and e,f,g
    // supply a value.
    p.set_csv_column(2);
    EXPECT_EQ(p.csv_serials(), QStringList({"c", "g"}));
    EXPECT_EQ(p.csv_repeats(), 0);
    EXPECT_EQ(p.csv_columns(), QStringList({"Column 1  (e.g. x)", "Column 2", "Column 3"}));
    // The second argument sets the header by hand, over the earlier guess. Row x is now the
    // heading, so the serials begin with a.
    p.set_csv_column(0, true);
    EXPECT_EQ(Program(program_path).csv_serials(), QStringList({"a", "d", "e"})) << "saved at once";
    EXPECT_THROW(p.set_csv_column(-1), ValueError);

    // Every read takes the copy as it is now.
    write_file(p.csv_path(), "Serial\nN1\nN1\n");
    // Column 0 with a header is still the setting from above, so "Serial" is skipped and the two
    // N1 rows give one serial and one repeat.
    EXPECT_EQ(p.csv_serials(), QStringList({"N1"}));
    EXPECT_EQ(p.csv_repeats(), 1);
}

TEST_F(ProgramLists, BadListsChangeNothing)
{
    Program p(program_path);
    // A good list comes first, so that there is a saved state and a copy for the refused lists to
    // leave alone.
    p.set_csv(put("Serial\nS1\n", "good.csv"));
    const QByteArray state = read_file(p.state_path());
    struct Case { const char* what; QByteArray data; const char* kind; const char* message; } cases[] = {
        {"an empty file", "", "ValueError", "That CSV file is empty"},
        {"blank lines only", "\n \n,\n\n", "ValueError", "That CSV file is empty"},
        {"a BOM only", "\xEF\xBB\xBF", "ValueError", "That CSV file is empty"},
        {"not UTF-8", "S\xE9rie\nS1\n", "OSError", "bad.csv is not UTF-8 text: byte 0xE9 at position 1 can't be decoded"},
    };
    for (const auto& c : cases) {
        try {
            p.set_csv(put(c.data, "bad.csv"));
            ADD_FAILURE() << c.what << ": taken";
        } catch (const StationError& e) {
            // Caught by the common base because two kinds are expected: ValueError for a list with
            // no rows left, and OSError for bytes that can't be decoded. The kind and the exact
            // text are both part of what callers get.
            EXPECT_EQ(e.kind(), c.kind) << c.what;
            EXPECT_EQ(e.message(), c.message) << c.what;
        }
        EXPECT_EQ(read_file(p.state_path()), state) << c.what;
        EXPECT_EQ(read_file(p.csv_path()), "Serial\nS1\n") << c.what;
        // Asks the same Program object, so a refusal must leave the object usable as well as the
        // files unchanged.
        EXPECT_EQ(p.csv_serials(), QStringList({"S1"})) << c.what;
    }
    EXPECT_THROW(p.set_csv(QDir(dir.path()).filePath("gone.csv")), FileError);
    EXPECT_EQ(read_file(p.state_path()), state);
}

TEST_F(ProgramLists, ValuesThatCantBeSerialsAreRefusedByTheirRow)
{
    // A quoted cell with a line break became a serial with newlines (lased,
    // named a job file, forged lines in the log); one stray quote turned the
    // rest of a long list into one huge "serial". The list is refused when it
    // is taken, naming the row, and nothing changes.
    Program p(program_path);
    p.set_csv(put("Serial\nS1\n", "good.csv"));
    const QByteArray state = read_file(p.state_path());
    QByteArray stray = "Serial\nS1\n\"S2\n";
    // The quote before S2 is never closed, so everything up to S1999 becomes one cell that starts
    // in row 3. That cell is also far longer than 64 characters, so the expected message shows
    // that the control character is reported ahead of the length.
    for (int i = 3; i < 2000; ++i) stray += "S" + QByteArray::number(i) + "\n";
    const QString why_control = "it holds a line break or another control character";
    // Row numbers count blank lines too: the escape character after two empty lines is in row 4,
    // where someone opening the file will find it. Literals such as "S\xC2\x85" "1\n" are split
    // because a hex escape takes in every hex digit that follows, and the 1 would become part of
    // it.
    struct Case { const char* what; QByteArray data; QString message; } cases[] = {
        {"a quoted line break", "Serial\nS1\n\"S2\nS3\"\nS4\n", "Row 3 of bad.csv can't be a serial: " + why_control},
        {"a stray quote", stray, "Row 3 of bad.csv can't be a serial: " + why_control},
        {"a vertical tab", "Serial\nS1\vS2\n", "Row 2 of bad.csv can't be a serial: " + why_control},
        {"a tab inside", "Serial\nS1\nS\t2\nS3\n", "Row 3 of bad.csv can't be a serial: " + why_control},
        {"an escape character", "Serial\n\n\nS\x1b[2J\n", "Row 4 of bad.csv can't be a serial: " + why_control},
        {"a C1 control", "Serial\nS\xC2\x85" "1\n", "Row 2 of bad.csv can't be a serial: " + why_control},
        {"a line separator", "Serial\nS\xE2\x80\xA8" "1\n", "Row 2 of bad.csv can't be a serial: " + why_control},
        {"65 characters", "Serial\n" + QByteArray(65, 'A') + "\n", "Row 2 of bad.csv can't be a serial: it is longer than 64 characters"},
        {"a 1 MB line", "Serial\nS1\n" + QByteArray(1 << 20, 'A') + "\n", "Row 3 of bad.csv can't be a serial: it is longer than 64 characters"},
        {"65 characters beyond the BMP", "Serial\n" + QByteArray("\xF0\x9F\x98\x80").repeated(65) + "\n",
         "Row 2 of bad.csv can't be a serial: it is longer than 64 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            p.set_csv(put(c.data, "bad.csv"));
            ADD_FAILURE() << "taken";
        } catch (const ValueError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_EQ(read_file(p.state_path()), state);
        EXPECT_EQ(read_file(p.csv_path()), "Serial\nS1\n");
    }

    // 64 characters and other scripts are serials, also 64 characters that
    // each take two UTF-16 units; blanks around are trimmed.
    const QString long_one(64, 'B');
    // Each of these characters needs a surrogate pair, so this QString holds 128 UTF-16 units. The
    // limit counts characters, and a check on size() would wrongly refuse it.
    const QString wide_one = QString::fromUtf8(QByteArray("\xF0\x9F\x98\x80").repeated(64));
    // With its two blanks the first value is 66 characters long, so it passes only if trimming
    // comes before the length check.
    p.set_csv(put("Serial\n " + long_one.toUtf8() + " \n\xC3\x98" "1\n" + wide_one.toUtf8() + "\n", "fine.csv"));
    EXPECT_EQ(p.csv_serials(), QStringList({long_one, QString::fromUtf8("\xC3\x98" "1"), wide_one}));

    // A copy edited by hand after it was taken is refused where it is used,
    // and so is a column that holds such a value.
    write_file(p.csv_path(), "Serial,Note\nS1,ok\nS2,\"two\nlines\"\n");
    // The bad value is in the second column, so choosing that column is what fails. The message
    // names fine.csv, the client's file, although the text was read from the copy.
    EXPECT_EQ(error_of([&] { p.set_csv_column(1); }),
              "Row 3 of fine.csv can't be a serial: " + why_control);
    // The refused choice isn't kept. Column 0 stays in use, and its values are still readable
    // because the line break in the other column doesn't concern them.
    EXPECT_EQ(p.csv_column(), 0);
    EXPECT_EQ(p.csv_serials(), QStringList({"S1", "S2"}));
    write_file(p.csv_path(), "Serial\nS1\n\"S\n2\"\n");
    EXPECT_EQ(error_of([&] { p.csv_serials(); }), "Row 3 of fine.csv can't be a serial: " + why_control);

    // What the first row shows on the column labels stays on one line and short.
    write_file(p.csv_path(), "\"a\nb\"," + QByteArray(100, 'x') + "\nS1,S2\n");
    // Accepted although the first cell holds a line break: with the header on, that cell is a
    // heading and not a serial, and only S1 below it has to qualify.
    p.set_csv_column(0, true);
    // The line break is shown as a blank, and the 100 characters are cut to 64 with an ellipsis
    // after them.
    EXPECT_EQ(p.csv_columns(), QStringList({"a b", QString(64, 'x') + QChar(0x2026)}));
    write_file(p.csv_path(), "S1," + QByteArray(100, 'x') + "\n");
    p.set_csv_column(0, false);
    // Without a header the example in the label is cut the same way. value(1) yields an empty
    // string if the label is missing, so the check fails without reading out of range.
    EXPECT_EQ(p.csv_columns().value(1), "Column 2  (e.g. " + QString(64, 'x') + QChar(0x2026) + ")");
}

TEST_F(ProgramLists, TheCopyKeepsTheFilesTimesAndTheCopyItselfIsNotCopied)
{
    const QString source = put("S1\nS2\n", "from client.csv");
    // A whole second, so that a file system which stores no fractions still returns an equal time.
    const QDateTime when(QDate(2021, 3, 4), QTime(5, 6, 7));
    {
        QFile f(source);
        // setFileTime needs an open file, and ReadWrite opens it without truncating, which
        // WriteOnly alone would do. The enclosing block closes the file before the list is taken.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    Program p(program_path);
    p.set_csv(source);
    EXPECT_EQ(QFileInfo(p.csv_path()).lastModified(), when);

    // Choosing the copy: the choice is stored again, nothing is copied.
    p.set_csv_column(0, true);
    // Makes the copy differ from the client's file, so the checks below can tell whether it was
    // left alone or overwritten.
    write_file(p.csv_path(), "S9\nS8\n");
    // Source and destination are the same file here. The header is guessed afresh, so the true set
    // just before becomes false for S9 over S8.
    p.set_csv(p.csv_path());
    EXPECT_EQ(read_file(p.csv_path()), "S9\nS8\n");
    EXPECT_EQ(serials_member()["file"], "Tag.serials.csv");
    EXPECT_EQ(serials_member()["header"], false);
    EXPECT_EQ(p.csv_serials(), QStringList({"S9", "S8"}));

    // Back to the generator: file, column and header are forgotten, the
    // copy stays on disk; taking a list again replaces the copy.
    p.set_serial_source_random();
    EXPECT_FALSE(p.uses_csv());
    // Comparing the whole member shows that no key of the list is left behind.
    EXPECT_EQ(serials_member().dump(), R"({"source":"random"})");
    EXPECT_TRUE(QFileInfo::exists(p.csv_path()));
    p.set_csv(source);
    EXPECT_EQ(read_file(p.csv_path()), "S1\nS2\n");

    // The copy gone: generated serials again, without a message.
    QFile::remove(p.csv_path());
    // Nothing switched the source back this time: the missing copy alone makes uses_csv false, and
    // the serials and labels come back empty where an unreadable list would throw.
    EXPECT_FALSE(p.uses_csv());
    EXPECT_TRUE(p.csv_serials().isEmpty());
    EXPECT_TRUE(p.csv_columns().isEmpty());
}
