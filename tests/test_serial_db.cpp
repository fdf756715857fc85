// The parts register on real SQLite files: opening and migrating, generated
// serials, marks, read-outs, and the database's own failures. The claims by
// format and by list are in test_serial_claims.cpp.

#include "serials/serial_db.h"
#include "serials/sqlite.h"
#include "support/register_helpers.h"
#include "support/testing.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

using testing_support::error_of;
using testing_support::lit;
using testing_support::RawDb;

namespace {

// Digit source handing out the given texts in turn, then repeating the last.
struct ScriptedDigits {
    // Both members are shared pointers because the register takes its own copy of this object. The
    // test's copy therefore still sees how many draws were made, and can set the counter back
    // between attempts.
    std::shared_ptr<std::vector<QString>> texts;
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    explicit ScriptedDigits(std::vector<QString> t) : texts(std::make_shared<std::vector<QString>>(std::move(t))) {}
    QString operator()(int n)
    {
        EXPECT_EQ(n, DIGITS);
        // The index stops at the last text: with four texts, calls 1 to 4 return each in turn and
        // call 5 returns the fourth again. The list needs at least one text, since an empty one
        // would give index -1.
        const int i = std::min<int>((*calls)++, int(texts->size()) - 1);
        return (*texts)[std::size_t(i)];
    }
};

// Each test gets its own temporary directory, so ids start at 1 and no serial from another test is
// already taken.
class RegisterTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("serials.db")); }
    // Opens the same path every time, so a test can drop the register and call this again to see
    // what survived in the file. Pass ScriptedDigits where the serials must be predictable.
    std::unique_ptr<SerialDB> open(SerialDB::DigitSource digits = random_digits)
    {
        return std::make_unique<SerialDB>(path(), QStringLiteral("QVR"), std::move(digits));
    }
};

// Checks the shape only: date, T, time to the second, with no fraction or zone. The anchors reject
// anything before or after it.
const QRegularExpression TIMESTAMP(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"));

} // namespace

// ---- Opening ----------------------------------------------------------------

TEST_F(RegisterTest, NewFileHasBothTablesInOrderAndTheAdminLogin)
{
    auto db = open();
    // A second connection to the same file, which sees only what the register has committed.
    RawDb raw(path());
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('parts')"),
              (std::vector<std::string>{"id", "serial", "status", "created_at", "lased_at", "verified_at", "scanned",
                                        "operator", "program"}));
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('operators')"),
              (std::vector<std::string>{"name", "pin_hash", "created_at", "active", "is_admin"}));
    EXPECT_EQ(db->operators(true), QStringList{ADMIN});
    EXPECT_EQ(db->last_id(), 0);
    // Opening again changes nothing.
    db.reset();
    // The reset above has to come first: assigning alone would open the new register while the old
    // one still held the file.
    db = open();
    // A count of 1 shows that the second opening did not insert the admin login again.
    EXPECT_EQ(raw.number("SELECT COUNT(*) FROM operators"), 1);
}

TEST(RegisterPrefix, IsTrimmedUpperCasedAndThreeLettersOrDigits)
{
    // Length is judged after trimming and upper-casing, and in letters rather than QString units.
    // So ß plus a becomes SSA and passes, ß plus ab becomes SSAB and is refused, and the letter
    // outside the BMP takes two UTF-16 units but counts as one.
    const struct {
        QString setting;
        QString kept;   // empty: refused
    } cases[] = {
        {QStringLiteral(" qvr \t"), QStringLiteral("QVR")},
        {QStringLiteral("a1b"), QStringLiteral("A1B")},
        {QStringLiteral("\u00e4\u00f6\u00fc"), QStringLiteral("\u00c4\u00d6\u00dc")},
        {QStringLiteral("\u00dfa"), QStringLiteral("SSA")},       // ß upper-cases to SS first
        {QStringLiteral("\U0001D400bc"), QStringLiteral("\U0001D400BC")},   // one letter outside the BMP
        {QStringLiteral("QV"), {}},
        {QStringLiteral("QV-"), {}},
        {QStringLiteral("QVRS"), {}},
        {QStringLiteral("Q V"), {}},
        {QStringLiteral("   "), {}},
        {QStringLiteral("\u00dfab"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.toStdString());
        // A fresh directory for each case, so the check that no file exists can't be upset by a
        // file from an earlier case.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("serials.db"));
        if (!c.kept.isEmpty()) {
            SerialDB db(file, c.setting);
            EXPECT_EQ(db.prefix(), c.kept);
            continue;
        }
        std::string kind;
        // The message quotes the prefix as cleaned up, not as typed: three blanks show as '' and ß
        // plus ab as 'SSAB'.
        const QString made = c.setting.trimmed().toUpper();
        EXPECT_EQ(error_of([&] { SerialDB db(file, c.setting); }, &kind),
                  "Serial prefix must be exactly 3 letters/numbers, got '" + made.toStdString() + "'");
        EXPECT_EQ(kind, "ValueError");
        EXPECT_FALSE(QFile::exists(file)) << "a refused prefix opens no file";
    }
}

TEST_F(RegisterTest, OlderFilesGetTheNewColumnsAppended)
{
    {
        // Builds a file with seven parts columns and three operators columns. The braces end this
        // connection's life before the register opens the file.
        RawDb raw(path());
        raw.exec("CREATE TABLE parts (id INTEGER PRIMARY KEY AUTOINCREMENT, serial TEXT NOT NULL UNIQUE, "
                 "status TEXT NOT NULL, created_at TEXT NOT NULL, lased_at TEXT, verified_at TEXT, scanned TEXT);"
                 "INSERT INTO parts (serial, status, created_at, lased_at) VALUES "
                 "('QVR000000001', 'LASED', '2025-03-01T10:00:00', '2025-03-01T10:00:30'),"
                 "('QVR000000002', 'CANCELLED', '2025-03-01T10:01:00', NULL);"
                 "CREATE TABLE operators (name TEXT PRIMARY KEY COLLATE NOCASE, pin_hash TEXT, "
                 "created_at TEXT NOT NULL);"
                 "INSERT INTO operators VALUES ('bob', NULL, '2025-01-01T08:00:00');");
    }
    // The first two draws match serials already stored in the old file, so the third is the first
    // one that can be handed out.
    auto db = open(ScriptedDigits({"000000001", "000000002", "000000003"}));
    RawDb raw(path());
    // Seven old columns plus operator and program make nine.
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('parts')").size(), 9u);
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('parts')").back(), "program");
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('operators')"),
              (std::vector<std::string>{"name", "pin_hash", "created_at", "active", "is_admin"}));

    const auto old = db->get(QStringLiteral("QVR000000001"));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, "LASED");
    EXPECT_EQ(old->lased_at, QStringLiteral("2025-03-01T10:00:30"));
    // Rows written before the columns existed read back as unset, not as empty text.
    EXPECT_FALSE(old->operator_);
    EXPECT_FALSE(old->program);
    // Old serials stay taken; new rows carry the new columns.
    EXPECT_EQ(db->new_serial(1000, QStringLiteral("bob"), QStringLiteral("Quick Serialize")), "QVR000000003");
    EXPECT_EQ(db->get(QStringLiteral("QVR000000003"))->program, QStringLiteral("Quick Serialize"));
    // bob was stored with neither flag. The added columns must leave him able to work but must not
    // make him an admin.
    EXPECT_TRUE(db->is_active(QStringLiteral("bob")));
    EXPECT_FALSE(db->is_admin(QStringLiteral("bob")));

    db.reset();
    EXPECT_NO_THROW(db = open());   // a second opening finds nothing to add
}

TEST_F(RegisterTest, FileWithoutOperatorsTableGetsOne)
{
    {
        RawDb raw(path());
        // This parts table already has operator but lacks program, so the upgrade has to decide
        // column by column rather than add both or none.
        raw.exec("CREATE TABLE parts (id INTEGER PRIMARY KEY AUTOINCREMENT, serial TEXT NOT NULL UNIQUE, "
                 "status TEXT NOT NULL, created_at TEXT NOT NULL, lased_at TEXT, verified_at TEXT, scanned TEXT, "
                 "operator TEXT)");
    }
    auto db = open();
    RawDb raw(path());
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('parts')").back(), "program");
    EXPECT_EQ(db->operators(), QStringList{ADMIN});
}

TEST_F(RegisterTest, DamagedFileFailsWithTheDatabaseMessage)
{
    // A page of x bytes has no SQLite header, so SQLite itself rejects the file, and its own
    // wording must come through unchanged.
    testing_support::write_file(path(), QByteArray(4096, 'x'));
    std::string kind;
    EXPECT_EQ(error_of([&] { open(); }, &kind), "file is not a database");
    EXPECT_EQ(kind, "DatabaseError");
}

// ---- Generated serials --------------------------------------------------------

TEST_F(RegisterTest, GeneratedSerialsNeverComeBackWhateverBecameOfThePart)
{
    ScriptedDigits digits({"000000001", "000000001", "000000002", "000000003"});
    auto db = open(digits);
    EXPECT_EQ(db->new_serial(1000, QStringLiteral("anna"), QStringLiteral("Quick Serialize")), "QVR000000001");
    EXPECT_EQ(db->new_serial(), "QVR000000002");   // 1 is taken: drawn again
    // One draw for the first serial, then two for the second, as its first draw hit 000000001
    // again.
    EXPECT_EQ(*digits.calls, 3);
    EXPECT_EQ(db->last_id(), 2) << "a refused draw uses up no id";

    const auto row = db->get(QStringLiteral("QVR000000001"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "RESERVED");
    EXPECT_TRUE(TIMESTAMP.match(row->created_at).hasMatch()) << row->created_at.toStdString();
    EXPECT_EQ(row->operator_, QStringLiteral("anna"));
    EXPECT_EQ(row->program, QStringLiteral("Quick Serialize"));
    // These are optionals, so the test is whether a value is present at all; a fresh reservation
    // has none of the three.
    EXPECT_FALSE(row->lased_at || row->verified_at || row->scanned);

    // Cancelled, failed or left reserved: after a reopen the source draws
    // all three again, and only a new serial is handed out.
    db->mark_cancelled(QStringLiteral("QVR000000001"));
    db->mark_lased(QStringLiteral("QVR000000002"));
    db->mark_result(QStringLiteral("QVR000000002"), false, QStringLiteral("junk"));
    db.reset();
    // A new source with its own counter. Draws 1, 2 and 1 are refused because the rows of the
    // cancelled and the failed part are still there, and the fourth draw is free.
    db = open(ScriptedDigits({"000000001", "000000002", "000000001", "000000004"}));
    EXPECT_EQ(db->new_serial(), "QVR000000004");
}

TEST_F(RegisterTest, GeneratedSerialIsOnDiskWhenReturned)
{
    auto db = open();
    // Since this connection sees committed data only, finding the row below proves that new_serial
    // committed before it returned.
    RawDb raw(path());
    std::set<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString s = db->new_serial();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^QVR\\d{9}$")).match(s).hasMatch()) << s.toStdString();
        // The second member of the insert result is false for a value already in the set, so a
        // repeated serial fails here.
        EXPECT_TRUE(seen.insert(s).second);
        EXPECT_EQ(raw.value("SELECT status FROM parts WHERE serial = " + lit(s.toStdString())), "RESERVED");
    }
}

TEST_F(RegisterTest, ExhaustedGeneratorFailsAfterMaxTriesAndLeavesNoTrace)
{
    // With a single text the source repeats it forever, so after the first reservation each
    // further draw collides.
    ScriptedDigits digits({"123456789"});
    auto db = open(digits);
    db->new_serial();
    // The limit is the exact number of draws: 5 gives 5, 1000 gives 1000, and 0 fails with the
    // same error without drawing at all.
    for (int tries : {5, 1000, 0}) {
        SCOPED_TRACE(tries);
        *digits.calls = 0;
        std::string kind;
        EXPECT_EQ(error_of([&] { db->new_serial(tries); }, &kind), "Could not find an unused serial number");
        EXPECT_EQ(kind, "RuntimeError");
        EXPECT_EQ(*digits.calls, tries);
    }
    RawDb raw(path());
    // After 1005 refused draws there is still only the first row, and the last id has not moved.
    EXPECT_EQ(raw.number("SELECT COUNT(*) FROM parts"), 1);
    EXPECT_EQ(db->last_id(), 1);
}

// ---- Marks ----------------------------------------------------------------------

TEST_F(RegisterTest, MarksUpdateTheNamedRowOnly)
{
    ScriptedDigits digits({"000000001", "000000002", "000000003", "000000004", "000000005"});
    auto db = open(digits);
    // Declarators are initialised from left to right, so a gets 000000001 and e gets 000000005.
    const QString a = db->new_serial(), b = db->new_serial(), c = db->new_serial(), d = db->new_serial(),
                  e = db->new_serial();

    db->mark_cancelled(a);
    EXPECT_EQ(db->get(a)->status, "CANCELLED");

    db->mark_lased(b);
    EXPECT_EQ(db->get(b)->status, "LASED");
    EXPECT_TRUE(TIMESTAMP.match(*db->get(b)->lased_at).hasMatch());
    db->mark_result(b, true, b);
    EXPECT_EQ(db->get(b)->status, "PASS");
    EXPECT_EQ(db->get(b)->scanned, b);
    EXPECT_TRUE(db->get(b)->verified_at);

    // Nothing read in time: FAIL with an empty (not a missing) scan.
    db->mark_lased(c);
    db->mark_result(c, false, QString());
    EXPECT_EQ(db->get(c)->status, "FAIL");
    // An unset optional never equals a QString, so this passes only if an empty scan was really
    // stored.
    EXPECT_EQ(db->get(c)->scanned, QString());

    // Scanned before LightBurn answered START: the result stays, lased_at is set.
    db->mark_result(d, true, d);
    // The late mark must fill in lased_at without turning PASS back into LASED, or the scan result
    // would be lost.
    db->mark_lased(d);
    EXPECT_EQ(db->get(d)->status, "PASS");
    EXPECT_TRUE(db->get(d)->lased_at);
    db->mark_result(e, false, QStringLiteral("QVR00000000"));
    db->mark_lased(e);
    EXPECT_EQ(db->get(e)->status, "FAIL");
    EXPECT_TRUE(db->get(e)->lased_at);

    // A cancelled part that still gets its LASED mark is lased.
    db->mark_lased(a);
    // So mark_lased replaces CANCELLED as it does RESERVED, and leaves only the results PASS and
    // FAIL standing.
    EXPECT_EQ(db->get(a)->status, "LASED");

    // Unknown serials (the match is exact, letter case included) change nothing.
    const QString lower = a.toLower();
    EXPECT_NO_THROW(db->mark_result(lower, true, lower));
    EXPECT_NO_THROW(db->mark_lased(QStringLiteral("NOPE")));
    EXPECT_NO_THROW(db->mark_cancelled(QStringLiteral("NOPE")));
    EXPECT_FALSE(db->exists(lower));
    EXPECT_FALSE(db->get(lower));
    EXPECT_TRUE(db->exists(a));
    // Still five: marking an unknown serial doesn't create a row for it.
    EXPECT_EQ(db->last_id(), 5);
}

// ---- Read-outs ------------------------------------------------------------------

TEST_F(RegisterTest, RecentListsNewestFirstAfterTheMark)
{
    ScriptedDigits digits({"000000001", "000000002", "000000003", "000000004"});
    auto db = open(digits);
    EXPECT_TRUE(db->recent().empty());
    // An empty register answers 0, which works as a mark lying before the first id.
    EXPECT_EQ(db->last_id(), 0);
    for (int i = 0; i < 3; ++i) db->new_serial();

    auto rows = db->recent();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].serial, "QVR000000003");
    EXPECT_EQ(rows[2].serial, "QVR000000001");
    EXPECT_EQ(rows[0].id, 3);
    // The first argument caps the number of rows. The second is an id, and only rows above it are
    // listed: after 1 that leaves ids 2 and 3.
    EXPECT_EQ(db->recent(2).size(), 2u);
    EXPECT_EQ(db->recent(12, 1).size(), 2u);

    // The mark is 3 here. Marking a part changes its row but not its id, so only the fourth
    // reservation, with id 4, shows up after it.
    const auto mark = db->last_id();
    EXPECT_TRUE(db->recent(12, mark).empty());
    db->mark_lased(QStringLiteral("QVR000000003"));   // a change is not a reservation
    EXPECT_TRUE(db->recent(12, mark).empty());
    db->new_serial();
    rows = db->recent(12, mark);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].serial, "QVR000000004");
    EXPECT_EQ(db->recent(12, 0).size(), 4u);
}

TEST_F(RegisterTest, TodaysCountsGoByReservationDay)
{
    auto db = open();
    const std::string today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    const std::string yesterday = QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    RawDb raw(path());
    const struct {
        const char* serial;
        const char* status;
        std::string created;
    } rows[] = {
        {"A1", "LASED", yesterday + "T23:59:00"},   // lased after midnight, counted for yesterday
        {"A2", "PASS", yesterday + "T23:59:59"},
        {"A3", "RESERVED", today + "T08:00:00"},
        {"A4", "CANCELLED", today + "T08:01:00"},
        {"A5", "LASED", today + "T00:00:00"},
        {"A6", "PASS", today + "T09:00:00"},
        {"A7", "PASS", today + "T10:00:00"},
        {"A8", "FAIL", today + "T11:00:00"},
    };
    // Every row gets a lased_at of today, even the reserved and cancelled ones, so counting by
    // that column would give 8 instead of 4.
    for (const auto& r : rows)
        raw.exec("INSERT INTO parts (serial, status, created_at, lased_at) VALUES (" + lit(r.serial) + ", " +
                 lit(r.status) + ", " + lit(r.created) + ", " + lit(today + "T00:01:00") + ")");
    const TodayStats s = db->stats_today();
    // A5, A6, A7 and A8: a part with a result counts as lased too. A5 at midnight sharp belongs to
    // today, while A2, one second earlier, does not.
    EXPECT_EQ(s.lased, 4);
    EXPECT_EQ(s.pass, 2);
    EXPECT_EQ(s.fail, 1);
}

// ---- The database's own failures -------------------------------------------------

TEST_F(RegisterTest, BusyFileFailsClearlyAndLeavesNoTrace)
{
    auto db = open(ScriptedDigits({"000000001"}));
    // Keeps the wait for a held lock short, as the blocked calls below each have to run into this
    // timeout.
    db->set_busy_timeout(150);
    RawDb other(path());
    const struct {
        const char* hold;
    } locks[] = {
        {"BEGIN EXCLUSIVE"},                          // another writer
        {"BEGIN; SELECT COUNT(*) FROM parts"},        // a reader: the commit can't write
    };
    for (const auto& l : locks) {
        SCOPED_TRACE(l.hold);
        // BEGIN alone takes no lock in SQLite; it is the SELECT that makes the second case a
        // reader, until the ROLLBACK. A reader blocks a commit only in rollback-journal mode, so
        // switching the register to WAL would break this case.
        ASSERT_EQ(other.try_exec(l.hold), SQLITE_OK);
        std::string kind;
        const std::string msg = error_of([&] { db->new_serial(); }, &kind);
        EXPECT_EQ(msg, "The parts register serials.db is busy: another program is holding it locked. "
                       "Close the other program (or the other station) and try again.");
        EXPECT_EQ(kind, "DatabaseError");
        // On a free file a mark for this unknown serial passes silently; under the lock it must
        // throw instead of looking like success.
        EXPECT_THROW(db->mark_lased(QStringLiteral("QVR000000001")), sqlite::BusyError);
        // Frees the file and also ends the transaction, without which the next BEGIN on this
        // connection would be refused.
        other.exec("ROLLBACK");
        EXPECT_EQ(other.number("SELECT COUNT(*) FROM parts"), 0);
    }
    // Once the lock is gone the register works on, from the same source.
    EXPECT_EQ(db->new_serial(), "QVR000000001");
}

TEST_F(RegisterTest, ClosedRegisterRefusesWork)
{
    auto db = open();
    db->close();
    // Closing a second time must do no harm.
    db->close();
    std::string kind;
    EXPECT_EQ(error_of([&] { db->new_serial(); }, &kind), "Cannot operate on a closed database.");
    EXPECT_EQ(kind, "DatabaseError");
    // A closed register must throw here; returning nothing would look the same as an unknown
    // serial.
    EXPECT_THROW(db->get(QStringLiteral("X")), DatabaseError);
    EXPECT_THROW(db->operators(), DatabaseError);
}
