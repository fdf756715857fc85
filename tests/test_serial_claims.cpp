// Claims by serial format (random and counting) and by client list, and the
// count of used list values, on both backends (a real SQLite file, a real
// PostgreSQL server).

#include "serials/serial_db.h"
#include "support/register_helpers.h"
#include "support/register_store.h"

#include <QHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <climits>
#include <map>
#include <random>
#include <set>

using testing_support::Backend;
using testing_support::error_of;
using testing_support::lit;
using testing_support::RawSql;
using testing_support::RegisterStore;

namespace {

// "QV26######" as a pattern: '#' varies, anything else is fixed.
Pattern pat(const QString& text)
{
    // Each character becomes one position of the pattern. "Z#" gives two, a fixed "Z" and an empty
    // optional, so it stands for ten serials, Z0 to Z9.
    Pattern p;
    // The optional type is spelled out because std::nullopt and a bare QString have no common type
    // for the conditional.
    for (QChar c : text) p.push_back(c == QLatin1Char('#') ? std::nullopt : std::optional<QString>(QString(c)));
    return p;
}

// Each test runs once per backend on a register of its own. The helpers put a claimed value into a
// final state: a claim only reserves, so a test that wants the next value must first call good()
// on the last one.
class ClaimTest : public ::testing::TestWithParam<Backend> {
protected:
    RegisterStore store{GetParam()};
    // Opened from the store, so it has to stay declared after it: members are built in this order
    // and destroyed in reverse, which closes the register before its store goes.
    std::unique_ptr<SerialDB> db = store.open();

    // Lasing alone is enough for a good part here; no scan result is needed for the value to count
    // as used.
    void good(const QString& s) { db->mark_lased(s); }
    // Leaves status FAIL with lased_at set, the usual state of a part that was marked and then did
    // not verify. List and counting claims offer such a value again.
    void failed(const QString& s)
    {
        db->mark_lased(s);
        db->mark_result(s, false, QStringLiteral("x"));
    }
    // Not a mere query: it reserves the number it returns. Called twice with no lasing in between,
    // it gives the same serial twice, since a reserved, unlased value is still free.
    QString count(const Pattern& p, const json& vary = 1, const json& start = 1)
    {
        return db->new_from_format(p, vary, start).serial;
    }
};

// The register's rule, one value at a time over the rows as they are
// stored, as the reference for the claim.
std::optional<ListClaim> walk(RawSql& raw, const QStringList& values)
{
    // Reads the rows afresh on each call, so the answer fits the register at that moment. It sees
    // stored rows only and knows nothing of hold(), so it can serve as a reference only while no
    // value is held.
    std::map<QString, std::pair<std::string, bool>> rows;   // serial: status, lased_at set
    for (const auto& r : raw.rows("SELECT serial, status, lased_at FROM parts"))
        rows[QString::fromStdString(*r[0])] = {*r[1], r[2].has_value()};
    for (qsizetype i = 0; i < values.size(); ++i) {
        const auto it = rows.find(values[i]);
        // A value without a row was never claimed, so it is free and no retry. Rows are counted
        // from 1: the first value of the list is row 1.
        if (it == rows.end()) return ListClaim{values[i], i + 1, false};
        const auto& [status, lased] = it->second;
        // The status is compared exactly, so a row with "reserved" in small letters is not open
        // and the walk passes over it. Once lased_at is set, a reserved or cancelled value is on a
        // part and stays used.
        const bool unlased_open = (status == "RESERVED" || status == "CANCELLED") && !lased;
        // FAIL is free whether or not lased_at is set, and it is the one state that sets the retry
        // flag.
        if (unlased_open || status == "FAIL") return ListClaim{values[i], i + 1, status == "FAIL"};
    }
    return std::nullopt;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, ClaimTest, REGISTER_BACKENDS);

// ---- Format checks shared by both modes -------------------------------------

TEST_P(ClaimTest, FormatWithoutVaryingBoxIsRefusedFirst)
{
    const std::string msg = "The serial format has no empty box, so every serial would be the same. "
                            "Leave at least one box empty in SETUP \u2192 SERIAL FORMAT.";
    // "x" and null are no valid steps and the start is no number either, yet the message about the
    // format is expected each time. That pins the order: the pattern is checked before step and
    // start are read.
    for (const json& vary : {json("random"), json(1), json("x"), json(nullptr)}) {
        SCOPED_TRACE(vary.dump());
        std::string kind;
        EXPECT_EQ(error_of([&] { db->new_from_format(pat("QV26ABCDEF"), vary, "not a number"); }, &kind), msg);
        EXPECT_EQ(kind, "ValueError");
    }
    // No id was given out, so the refused calls left no row behind.
    EXPECT_EQ(db->last_id(), 0);
}

// ---- Random format -------------------------------------------------------------

TEST_P(ClaimTest, RandomFormatUsesEveryNumberOnceThenIsExhausted)
{
    std::set<QString> got;
    for (int i = 0; i < 10; ++i) {
        // The two spellings alternate, so the mode word must be recognised whatever its case.
        const auto c = db->new_from_format(pat("Z#"), i % 2 ? "random" : "RanDom", 1, QStringLiteral("anna"),
                                           QStringLiteral("Plate"));
        EXPECT_EQ(c.note, "random");
        EXPECT_TRUE(got.insert(c.serial).second) << c.serial.toStdString();
        // Here random claims differ from counting ones: a cancelled or failed serial stays taken.
        // With ten serials in Z#, handing either one out again would make the insert above report
        // a duplicate.
        if (i == 3) db->mark_cancelled(c.serial);   // never comes back either
        if (i == 4) failed(c.serial);
    }
    EXPECT_EQ(got.size(), 10u);
    EXPECT_EQ(*got.begin(), "Z0");
    EXPECT_EQ(*got.rbegin(), "Z9");
    std::string kind;
    EXPECT_EQ(error_of([&] { db->new_from_format(pat("Z#"), "random"); }, &kind),
              "No unused serial left in the format Z#. Add an empty box or change the fixed characters in "
              "SETUP \u2192 SERIAL FORMAT.");
    EXPECT_EQ(kind, "RuntimeError");
    // Ten claims made ten rows, and the refused eleventh added none.
    EXPECT_EQ(db->last_id(), 10);
}

TEST_P(ClaimTest, RandomFormatSkipsSerialsTakenByOtherModes)
{
    // Z0..Z8 are taken by a list; a random claim must find Z9.
    QStringList list;
    for (int i = 0; i < 9; ++i) list << QStringLiteral("Z%1").arg(i);
    // Each value is lased before the next claim; otherwise the list would keep returning Z0 and
    // the other eight would stay free for the random claim.
    for (int i = 0; i < 9; ++i) good(db->next_from_list(list).value);
    EXPECT_EQ(db->new_from_format(pat("Z#"), "random").serial, "Z9");
}

// ---- Counting format -------------------------------------------------------------

TEST_P(ClaimTest, CountingFormatCountsAndReusesValuesThatNeverBecameGoodParts)
{
    // Each case brings the second number, QV26000002, into one state and then claims again. If
    // that state leaves it free, the next claim returns it; if it is on a part, the count goes on
    // to QV26000003. Only the failed case changes the note.
    const Pattern p = pat("QV26######");
    const struct {
        const char* what;
        std::function<void(SerialDB&, const QString&)> to_second;
        QString next;
        QString note;
    } cases[] = {
        {"failed its scan", [](SerialDB& d, const QString& s) { d.mark_lased(s); d.mark_result(s, false, "QV"); },
         QStringLiteral("QV26000002"), QStringLiteral("same number again (its last part failed)")},
        {"cancelled", [](SerialDB& d, const QString& s) { d.mark_cancelled(s); }, QStringLiteral("QV26000002"),
         QStringLiteral("next number (by 1)")},
        {"abandoned", [](SerialDB&, const QString&) {}, QStringLiteral("QV26000002"),
         QStringLiteral("next number (by 1)")},
        {"lased, no scan", [](SerialDB& d, const QString& s) { d.mark_lased(s); }, QStringLiteral("QV26000003"),
         QStringLiteral("next number (by 1)")},
        {"passed", [](SerialDB& d, const QString& s) { d.mark_lased(s); d.mark_result(s, true, s); },
         QStringLiteral("QV26000003"), QStringLiteral("next number (by 1)")},
        {"cancelled after lasing", [](SerialDB& d, const QString& s) { d.mark_lased(s); d.mark_cancelled(s); },
         QStringLiteral("QV26000003"), QStringLiteral("next number (by 1)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A register per case, so that every case starts its count at 1 and the row ids below can
        // be compared with fixed numbers.
        RegisterStore s2(GetParam());
        auto opened = s2.open();
        SerialDB& reg = *opened;
        const auto first = reg.new_from_format(p, 1, 1, QStringLiteral("anna"), QStringLiteral("Plate"));
        EXPECT_EQ(first.serial, "QV26000001");
        EXPECT_EQ(first.note, "next number (by 1)");
        reg.mark_lased(first.serial);
        const QString second = reg.new_from_format(p, 1, 1).serial;
        EXPECT_EQ(second, "QV26000002");
        c.to_second(reg, second);
        // Sets the creation time far back. Without this a reclaim within the same second could
        // leave an equal time, and the check that the claim writes a new one would prove nothing.
        s2.raw()->exec("UPDATE parts SET created_at = '2001-01-01T00:00:00' WHERE serial = 'QV26000002'");
        // Step and start come as texts this time and must act like the numbers 1 and 1 used
        // before.
        const auto again = reg.new_from_format(p, "1", "1", QStringLiteral("bob"), QStringLiteral("Lid"));
        EXPECT_EQ(again.serial, c.next);
        EXPECT_EQ(again.note, c.note);
        const auto row = reg.get(again.serial);
        EXPECT_EQ(row->status, "RESERVED");
        EXPECT_NE(row->created_at, "2001-01-01T00:00:00");
        // A reclaimed row starts afresh: the lasing time, scan time and scanned text of the failed
        // part must be gone, or the new part would look marked already.
        EXPECT_FALSE(row->lased_at || row->verified_at || row->scanned);
        EXPECT_EQ(row->operator_, QStringLiteral("bob"));
        EXPECT_EQ(row->program, QStringLiteral("Lid"));
        EXPECT_EQ(reg.last_id(), again.serial == "QV26000002" ? 2 : 3) << "a reclaimed value keeps its row";
    }
}

TEST_P(ClaimTest, CountingStepAndStartAreBounded)
{
    // Steps below 1 act as 1 and starts below 0 act as 0. Fractions are cut off, not rounded: 2.9
    // from 4.2 counts by 2 from 4, giving A004 and A006. Texts are read as numbers, with spaces
    // around them allowed.
    const struct {
        json vary, start;
        const char* first;
        const char* second;
        const char* note;
    } cases[] = {
        {0, 1, "A001", "A002", "next number (by 1)"},
        {-3, 1, "A001", "A002", "next number (by 1)"},
        {1, -7, "A000", "A001", "next number (by 1)"},
        {"25", " 990 ", "A990", "-", ""},   // 990 + 25 is past 999: no second candidate
        {2.9, 4.2, "A004", "A006", "next number (by 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vary.dump() + " " + c.start.dump());
        RegisterStore s2(GetParam());
        auto opened = s2.open();
        SerialDB& reg = *opened;
        const auto a = reg.new_from_format(pat("A###"), c.vary, c.start);
        EXPECT_EQ(a.serial, c.first);
        reg.mark_lased(a.serial);
        // An empty note marks the case whose second claim must find the format used up.
        if (std::string(c.note).empty()) {
            EXPECT_EQ(error_of([&] { reg.new_from_format(pat("A###"), c.vary, c.start); }),
                      "All numbers in the format A### (from 990, by 25) are used. Change the format or the start "
                      "in SETUP \u2192 SERIAL FORMAT.");
            continue;
        }
        const auto b = reg.new_from_format(pat("A###"), c.vary, c.start);
        EXPECT_EQ(b.serial, c.second);
        EXPECT_EQ(b.note, c.note);
    }
    std::string kind;
    error_of([&] { db->new_from_format(pat("A###"), "two", 1); }, &kind);
    EXPECT_EQ(kind, "ValueError");
    error_of([&] { db->new_from_format(pat("A###"), 1, "x"); }, &kind);
    EXPECT_EQ(kind, "ValueError");
    // The cases above used registers of their own, so this one saw only the two refused calls and
    // must still have no row.
    EXPECT_EQ(db->last_id(), 0);
}

TEST_P(ClaimTest, CountingEndsBelowTheCapacity)
{
    // One varying position from 5 by 10: 5 is the only candidate.
    const auto five = db->new_from_format(pat("K#"), 10, 5);
    EXPECT_EQ(five.serial, "K5");
    EXPECT_EQ(five.note, "next number (by 10)");
    EXPECT_EQ(count(pat("K#"), 10, 5), "K5");   // still only reserved: handed out again
    good(QStringLiteral("K5"));
    std::string kind;
    EXPECT_EQ(error_of([&] { db->new_from_format(pat("K#"), 10, 5); }, &kind),
              "All numbers in the format K# (from 5, by 10) are used. Change the format or the start in "
              "SETUP \u2192 SERIAL FORMAT.");
    EXPECT_EQ(kind, "RuntimeError");
    // A start at or past the capacity has no candidate at all.
    EXPECT_EQ(error_of([&] { db->new_from_format(pat("K#"), 1, 10); }),
              "All numbers in the format K# (from 10, by 1) are used. Change the format or the start in "
              "SETUP \u2192 SERIAL FORMAT.");
    // Ten varying positions: the walk makes only what it reaches, near the
    // top as at the start, and a huge step does not wrap around.
    const Pattern ten = pat("##########");
    // Ten positions hold 10,000,000,000 values, more than 32 bits can count and far too many to
    // list beforehand.
    EXPECT_EQ(count(ten, 1, 0), "0000000000");
    good(QStringLiteral("0000000000"));
    EXPECT_EQ(count(ten, 1, 0), "0000000001");
    // The last value that fits. Once it is lased, the next candidate would need eleven digits, so
    // the claim has to throw.
    EXPECT_EQ(count(ten, 1, 9999999999LL), "9999999999");
    good(QStringLiteral("9999999999"));
    EXPECT_THROW(count(ten, 1, 9999999999LL), RuntimeError);
    // Adding this step to 7 would overflow a 64-bit integer. The claim must see that there is no
    // second candidate instead of computing a wrapped one.
    EXPECT_EQ(count(ten, LLONG_MAX, 7), "0000000007");
    good(QStringLiteral("0000000007"));
    EXPECT_THROW(count(ten, LLONG_MAX, 7), RuntimeError);
}

TEST_P(ClaimTest, NewYearStartsTheCountAgain)
{
    for (int i = 0; i < 3; ++i) good(count(pat("QV26######")));
    // The count follows the serials of its own format. Numbers used under QV26 do not move QV27
    // on, so the changed prefix begins at the start value again.
    EXPECT_EQ(count(pat("QV26######")), "QV26000004");
    EXPECT_EQ(count(pat("QV27######")), "QV27000001");
}

// ---- Client lists ------------------------------------------------------------------

TEST_P(ClaimTest, ClientListGivesTheFirstFreeValueWithItsRowAndRetryFlag)
{
    std::string kind;
    EXPECT_EQ(error_of([&] { db->next_from_list({}); }, &kind),
              "All 0 serial numbers in the list have been used. Load the next CSV file in SETUP.");
    EXPECT_EQ(kind, "RuntimeError");

    const QStringList abc{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    auto a = db->next_from_list(abc, QStringLiteral("anna"), QStringLiteral("Plate"));
    EXPECT_EQ(a.value, "A");
    EXPECT_EQ(a.row, 1);
    EXPECT_FALSE(a.retry);
    EXPECT_EQ(db->get(QStringLiteral("A"))->program, QStringLiteral("Plate"));
    good(a.value);
    // The inner claim returns B because A is lased by now. Cancelled before lasing, B is free
    // again, but not as a retry: that flag is kept for failed parts.
    db->mark_cancelled(db->next_from_list(abc).value);   // B cancelled before lasing

    auto b = db->next_from_list(abc);
    EXPECT_EQ(b.value, "B");
    EXPECT_EQ(b.row, 2);
    EXPECT_FALSE(b.retry);
    failed(b.value);
    b = db->next_from_list(abc);
    EXPECT_EQ(b.value, "B");
    EXPECT_TRUE(b.retry);
    good(b.value);

    // Another program's list skips what is on a good part.
    const auto other = db->next_from_list({QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("Q")});
    // The list is new, but A and B are on good parts in the same register. Q's row is its place in
    // this list, counting the skipped values.
    EXPECT_EQ(other.value, "Q");
    EXPECT_EQ(other.row, 3);
    good(db->next_from_list(abc).value);   // C
    EXPECT_EQ(error_of([&] { db->next_from_list(abc); }),
              "All 3 serial numbers in the list have been used. Load the next CSV file in SETUP.");

    // A value listed twice is one serial.
    const auto dup = db->next_from_list({QStringLiteral("D"), QStringLiteral("D"), QStringLiteral("E")});
    EXPECT_EQ(dup.value, "D");
    good(dup.value);
    // Lasing D uses up both of its places, so E is next, and its row is 3 because repeated values
    // keep their places in the count.
    EXPECT_EQ(db->next_from_list({QStringLiteral("D"), QStringLiteral("D"), QStringLiteral("E")}).row, 3);
}

TEST_P(ClaimTest, ListValuesAreTakenExactlyAsTheyAre)
{
    // Texts that mean something to SQL, JSON or array syntax are values like
    // any other, also when they come back after a cancel.
    const QStringList odd{QStringLiteral("A,B"),        QStringLiteral("\"quoted\""), QStringLiteral("back\\slash"),
                          QStringLiteral("NULL"),       QStringLiteral(" spaced "),     QStringLiteral("{brace}"),
                          QStringLiteral("it's"),       QStringLiteral("\u00fcn\u00efc\u00f6de"), QStringLiteral("a"),
                          QStringLiteral("A")};
    for (int i = 0; i < odd.size(); ++i) {
        SCOPED_TRACE(odd[i].toStdString());
        const auto c = db->next_from_list(odd);
        EXPECT_EQ(c.value, odd[i]);
        EXPECT_EQ(c.row, i + 1);
        // Picks places 1, 4 and 7: the quoted, the spaced and the accented text. The last one
        // fails its scan, so it alone comes back with the retry flag.
        if (i % 3 == 1) {   // cancelled, or failed its scan: handed out again at once
            if (i == 7)
                failed(c.value);
            else
                db->mark_cancelled(c.value);
            const auto again = db->next_from_list(odd);
            EXPECT_EQ(again.value, odd[i]);
            EXPECT_EQ(again.retry, i == 7);
        }
        good(c.value);
    }
    EXPECT_EQ(db->used_count(odd), odd.size());
    EXPECT_THROW(db->next_from_list(odd), RuntimeError);
}

TEST_P(ClaimTest, ValuesOnTheirWayToTheLaserAreNotHandedOutAgain)
{
    // A value sent to the laser looks unlased until LightBurn answers; an
    // early scan may even fail it meanwhile. Held, it is skipped by list
    // and counting claims alike; released, the usual rules apply again.
    const QStringList abc{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    const QString a = db->next_from_list(abc).value;
    db->hold(a);
    EXPECT_EQ(db->next_from_list(abc).value, "B");    // A still RESERVED, but held
    // Frees B again, so that the next claim can return it while A is still held.
    db->mark_cancelled("B");
    db->mark_result(a, false, QString());             // scanned early: FAIL, not yet lased
    EXPECT_EQ(db->next_from_list(abc).value, "B");
    // Lased first, released second: between the two steps A is never both unheld and unlased. The
    // retry flag expected below shows that a late mark_lased leaves the FAIL status in place.
    db->mark_lased(a);
    db->release(a);
    const auto again = db->next_from_list(abc);       // the failed A comes back first now
    EXPECT_EQ(again.value, "A");
    EXPECT_TRUE(again.retry);

    const Pattern p = pat("QV26##");
    const QString first = count(p);
    db->hold(first);
    // QV2601 is reserved and unlased, so the hold is all that keeps it back. After the release it
    // comes before QV2602, which was also claimed but is the higher number.
    EXPECT_EQ(count(p), "QV2602");
    db->release(first);
    EXPECT_EQ(count(p), first);
}

TEST_P(ClaimTest, ClaimIsExactlyTheWalkOverLongMixedLists)
{
    // Rows in every state the walk tells apart, mostly used so that the walk
    // runs deep, plus odd rows a hand-edited file might hold.
    const char* states[] = {
        "LASED,1", "PASS,1", "FAIL,1", "FAIL,0", "RESERVED,0", "RESERVED,1", "CANCELLED,0", "CANCELLED,1",
        "LASED,0", "PASS,0", "reserved,0", "none",
    };
    // Fixed seeds, so a failure comes back with the same rows and the same claims.
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        RegisterStore s2(GetParam());
        auto opened = s2.open();
        SerialDB& reg = *opened;
        auto raw = s2.raw();
        std::mt19937 rng(seed);
        QStringList values;
        {
            raw->exec("BEGIN");
            for (int i = 0; i < 6000; ++i) {
                QString v = QStringLiteral("L%1").arg(i, 5, 10, QLatin1Char('0'));
                // From the eleventh value on, about one in fifty repeats an earlier one. The size
                // of the list is never zero here, which the modulo needs.
                if (i > 10 && rng() % 50 == 0) v = values[qsizetype(rng() % values.size())];   // listed twice
                values << v;
                const unsigned roll = rng() % 1000;
                // Rolls 0 to 992 give LASED or PASS with lased_at set, so about 99.3 % of the
                // values are used and free ones lie far apart.
                const std::string st = roll < 993 ? states[roll % 2] : states[2 + roll % 10];
                if (st == "none") continue;
                const auto comma = st.find(',');
                // For a value listed twice the first row stands and the second insert is dropped,
                // as a serial has one row.
                raw->exec("INSERT INTO parts (serial, status, created_at, lased_at) VALUES (" +
                          lit(v.toStdString()) + ", " + lit(st.substr(0, comma)) + ", '2020-01-01T00:00:00', " +
                          (st.substr(comma + 1) == "1" ? "'2020-01-01T00:01:00'" : "NULL") +
                          ") ON CONFLICT DO NOTHING");
            }
            raw->exec("COMMIT");
        }
        for (int claim = 0; claim < 20; ++claim) {
            // Must be taken before the claim, which reserves the row and so wipes out the FAIL
            // that the retry flag is judged by.
            const auto expected = walk(*raw, values);
            if (!expected) {
                EXPECT_THROW(reg.next_from_list(values), RuntimeError);
                break;
            }
            const auto got = reg.next_from_list(values);
            ASSERT_EQ(got.value, expected->value);
            ASSERT_EQ(got.row, expected->row);
            ASSERT_EQ(got.retry, expected->retry);
            // The first three outcomes leave the value free, so the next claim must return it
            // again, after a failure as a retry. Only lasing without a failed scan moves the walk
            // on.
            switch (rng() % 4) {
            case 0: break;   // left reserved
            case 1: reg.mark_cancelled(got.value); break;
            case 2: reg.mark_lased(got.value); reg.mark_result(got.value, false, QString()); break;
            default: reg.mark_lased(got.value); break;
            }
        }
    }
}

TEST_P(ClaimTest, ClaimFromAnEndlessSequenceStopsAtTheFirstFreeValue)
{
    {
        auto raw = store.raw();
        raw->exec("BEGIN");
        for (int i = 0; i < 5000; ++i)
            raw->exec("INSERT INTO parts (serial, status, created_at, lased_at) VALUES ('G" + std::to_string(i) +
                      "', 'PASS', '2020-01-01T00:00:00', '2020-01-01T00:01:00')");
        raw->exec("COMMIT");
    }
    // The generator never reports an end, so the claim has to stop by itself. The bound on this
    // counter leaves room for candidates made ahead in batches.
    long long made = 0;
    const auto c = db->_claim_first([&]() -> std::optional<QString> { return QStringLiteral("G%1").arg(made++); },
                                    QStringLiteral("anna"), std::nullopt);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->value, "G5000");
    EXPECT_EQ(c->row, 5001);
    EXPECT_FALSE(c->retry);
    EXPECT_LT(made, 100000) << "candidates are made only as far as the walk goes";
    EXPECT_EQ(db->get(QStringLiteral("G5000"))->operator_, QStringLiteral("anna"));
    // A source that ends at once gives an empty result, not an exception.
    EXPECT_FALSE(db->_claim_first([] { return std::optional<QString>(); }, std::nullopt, std::nullopt));
}

// ---- Used count -----------------------------------------------------------------------

TEST_P(ClaimTest, UsedCountCountsGoodPartsAcrossChunks)
{
    QStringList values;
    long long expected = 0;
    {
        auto raw = store.raw();
        raw->exec("BEGIN");
        for (int i = 0; i < 1200; ++i) {
            const QString v = QStringLiteral("U%1").arg(i);
            values << v;
            static const char* const statuses[] = {"LASED", "FAIL", "PASS", "RESERVED", "CANCELLED"};
            // Status, lasing and missing rows run in cycles of 5, 3 and 11, which share no factor,
            // so every combination turns up among the 1,200 values.
            const char* status = statuses[i % 5];
            const bool lased = i % 3 != 0;
            if (i % 11 == 0) continue;   // no row
            raw->exec("INSERT INTO parts (serial, status, created_at, lased_at) VALUES (" + lit(v.toStdString()) +
                      ", " + lit(status) + ", '2020-01-01T00:00:00', " + (lased ? "'2020-01-01T00:01:00'" : "NULL") +
                      ")");
            // Used means lased_at is set and the status is not FAIL, so a RESERVED or CANCELLED
            // row with a lasing time counts too.
            expected += lased && std::string(status) != "FAIL";
        }
        raw->exec("COMMIT");
    }
    EXPECT_EQ(db->used_count(values), expected);
    // Guards against an empty comparison: about 1200 × 2/3 × 4/5 × 10/11, or 582, of the values
    // should be used.
    EXPECT_GT(expected, 500);
    // Values listed twice and values without rows count nothing extra.
    QStringList more = values;
    more << values.mid(0, 700) << QStringLiteral("nope") << QStringLiteral("u1");
    EXPECT_EQ(db->used_count(more), expected);
    EXPECT_EQ(db->used_count({}), 0);
    EXPECT_EQ(db->used_count({QStringLiteral("U1")}), 0);   // lased, failed
    EXPECT_EQ(db->used_count({QStringLiteral("U2")}), 1);
    EXPECT_EQ(db->used_count({QStringLiteral("U4")}), 1);   // cancelled after lasing
}

TEST_P(ClaimTest, ListUseAgreesWithTheRowsWhicheverSideIsWalked)
{
    // Rows for U0..U999 of every kind; the lists below are longer than the
    // register (its good rows are walked) or shorter (the values are looked
    // up), and both ways must give the same count and the same next value.
    std::map<QString, bool> good_row;
    {
        auto raw = store.raw();
        raw->exec("BEGIN");
        for (int i = 0; i < 1000; ++i) {
            const QString v = QStringLiteral("U%1").arg(i);
            static const char* const statuses[] = {"LASED", "PASS", "FAIL", "RESERVED", "CANCELLED", "PASS", "LASED"};
            const char* status = statuses[i % 7];
            // Below 40 most values are lased, later every fourth is not, so good and free values
            // are mixed throughout.
            const bool lased = i % 13 != 5 && (i < 40 || i % 4 != 0);
            if (i % 17 == 16) continue;   // no row
            raw->exec("INSERT INTO parts (serial, status, created_at, lased_at) VALUES (" + lit(v.toStdString()) +
                      ", " + lit(status) + ", '2020-01-01T00:00:00', " + (lased ? "'2020-01-01T00:01:00'" : "NULL") +
                      ")");
            good_row[v] = lased && std::string(status) != "FAIL";
        }
        raw->exec("COMMIT");
    }
    // Works from the map filled above, not from the register. `next` is a position counted from 0,
    // unlike the row of a claim, and stays empty when every value is good.
    auto reference = [&](const QStringList& values) {
        SerialDB::ListUse want;
        for (qsizetype i = 0; i < values.size(); ++i) {
            const auto it = good_row.find(values[i]);
            const bool good = it != good_row.end() && it->second;
            want.used += good;
            if (!good && !want.next) want.next = i;
        }
        return want;
    };
    auto use_of = [&](const QStringList& values) {
        // Lets list_use find the place of a serial it meets in the register; -1 says the serial is
        // not in this list. A repeated value would keep its last place, but the lists below have
        // no repeats.
        QHash<QString, qsizetype> at;
        for (qsizetype i = 0; i < values.size(); ++i) at.insert(values[i], i);
        return db->list_use(values, [&](const QString& v) { return at.value(v, -1); });
    };

    QStringList longer, all_good, shorter;
    // 7 and 3000 share no factor, so each of U0 to U2999 comes up exactly once, in an order unlike
    // that of the rows.
    for (int i = 0; i < 3000; ++i) longer << QStringLiteral("U%1").arg((i * 7) % 3000);
    for (const auto& [v, g] : good_row)
        if (g) all_good << v;
    // U0, U3 and so on to U33. U9 and U30 failed, U18 was never lased and U33 has no row, so 8 are
    // used and the next is U9, at position 3.
    for (int i = 0; i < 12; ++i) shorter << QStringLiteral("U%1").arg(i * 3);
    struct Case {
        const char* what;
        QStringList values;
    } cases[] = {
        {"longer than the register", longer},
        {"every value good", all_good},
        {"shorter than the register", shorter},
        {"values without rows only", {"N1", "N2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SerialDB::ListUse want = reference(c.values);
        const SerialDB::ListUse got = use_of(c.values);
        EXPECT_EQ(got.used, want.used);
        EXPECT_EQ(got.next, want.next);
        EXPECT_EQ(got.used, db->used_count(c.values));
    }
    EXPECT_EQ(use_of({}).used, 0);
    EXPECT_FALSE(use_of({}).next);
}
