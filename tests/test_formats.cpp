// Serial formats: patterns from boxes, filling, labels, the typed-year
// migration and the secure random digits.

#include "common/errors.h"
#include "serials/formats.h"

#include <QDate>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// Tests turn lists of serial boxes into a Pattern with parse_format, then read it back as text
// (format_label, where # is a varying place), as a count (format_capacity) and filled with a
// number (fill_format). The year is passed in nearly everywhere, so those expectations don't
// depend on today's date. Further tests cover the helpers: json_to_int for loosely typed numbers,
// year_boxes_from_literal for typed years, and the random digits. These default boxes are both a
// common input and the result expected of the migration.
const json kDefaultBoxes = json::array({"Q", "V", "{Y}", "{Y}", "", "", "", "", "", ""});

std::string label(const json& boxes, const json& length, std::optional<int> year)
{
    return format_label(parse_format(boxes, length, year)).toStdString();
}

} // namespace

// Length keeps boxes from the right-hand end: 8 drops Q and V and leaves 26######. The year digits
// are dealt before that cut, so at length 7 the remaining year box still reads 6, not 2.
TEST(ParseFormat, YearBoxesAreDealtOverAllTenBoxesBeforeTheLengthCuts)
{
    struct Case { json boxes; json length; int year; const char* label; std::uint64_t capacity; };
    // With more year boxes than the year has digits, the label is 20260: each place is fixed, so
    // only one serial is possible.
    const json five_years = json::array({"", "", "", "", "", "{Y}", "{Y}", "{Y}", "{Y}", "{Y}"});
    const json one_year = json::array({"A", "{Y}"});
    // Three year boxes take the last three digits of 2026, giving 026; the blank box and the six
    // absent ones vary.
    const json three_years = json::array({"{Y}", "{Y}", "{Y}", ""});
    const Case cases[] = {
        {kDefaultBoxes, 10, 2026, "QV26######", 1000000},
        {kDefaultBoxes, 8, 2026, "26######", 1000000},
        // The first year box lies left of the length and still takes the 2.
        {kDefaultBoxes, 7, 2026, "6######", 1000000},
        {kDefaultBoxes, 6, 2026, "######", 1000000},
        {kDefaultBoxes, 1, 2026, "#", 10},
        // The calendar, not the settings, moves the year on.
        {kDefaultBoxes, 10, 2027, "QV27######", 1000000},
        {five_years, 5, 2026, "20260", 1},
        {one_year, 10, 2026, "A6########", 100000000},
        {three_years, 10, 2026, "026#######", 10000000},
        // Length is bounded to 1..10 and fractions are cut toward zero.
        {kDefaultBoxes, 0, 2026, "#", 10},
        {kDefaultBoxes, -3, 2026, "#", 10},
        {kDefaultBoxes, 42, 2026, "QV26######", 1000000},
        {kDefaultBoxes, 7.9, 2026, "6######", 1000000},
        {kDefaultBoxes, " 8 ", 2026, "26######", 1000000},
        {kDefaultBoxes, "+8", 2026, "26######", 1000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boxes.dump() + " length " + c.length.dump() + " year " + std::to_string(c.year));
        Pattern p = parse_format(c.boxes, c.length, c.year);
        EXPECT_EQ(format_label(p).toStdString(), c.label);
        // Capacity is ten to the number of varying places left after the cut: A6######## has
        // eight, so 100000000.
        EXPECT_EQ(format_capacity(p), c.capacity);
    }
}

// A box contributes the first character of its trimmed text, so "xyz" gives X. Upper-casing comes
// after that choice, which is why ß can fill one box with two letters and make the label longer
// than the length.
TEST(ParseFormat, BoxValuesAreTrimmedCutAndUpperCased)
{
    struct Case { json boxes; int length; const char* label; };
    const Case cases[] = {
        {json::array({" a ", " b ", "xyz"}), 10, "ABX#######"},
        // Missing, null and blank boxes vary; the list is cut after ten.
        {json::array({nullptr, "  ", "k"}), 10, "##K#######"},
        {json::array({"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "Z"}), 10, "1234567890"},
        {json::array(), 3, "###"},
        {nullptr, 2, "##"},
        // Values other than texts read as text: 26 gives its first digit.
        {json::array({26, true, 4.5}), 10, "2T4#######"},
        // Unicode rules: ß upper-cases to SS; é to É; a surrogate pair stays whole.
        {json::array({"ß", "é", "\xF0\x9D\x92\x9C"}), 10, "SSÉ\xF0\x9D\x92\x9C#######"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boxes.dump());
        EXPECT_EQ(label(c.boxes, c.length, 2026), c.label);
    }

    // The QStringList form reads the same way.
    EXPECT_EQ(format_label(parse_format(QStringList{"q", "v", "{Y}", "{Y}"}, 10, 2026)), "QV26######");
}

TEST(ParseFormat, ALengthThatIsNotAWholeNumberFails)
{
    // A fraction is cut only when it is a JSON number: 7.9 passes as 7 elsewhere, but the text
    // "7.5" is refused here. The twenty-digit text is a whole number too large for the integer
    // type.
    for (const json& length : {json("x"), json("7.5"), json(""), json("-"), json(nullptr),
                               json::array({7}), json("99999999999999999999")}) {
        SCOPED_TRACE(length.dump());
        EXPECT_THROW(parse_format(kDefaultBoxes, length, 2026), ValueError);
        // The migration must refuse the same lengths as the parser, rather than report that there
        // is nothing to migrate.
        EXPECT_THROW(year_boxes_from_literal(json::array({"Q", "V", "2", "6"}), length, 2026), ValueError);
    }
    try {
        parse_format(kDefaultBoxes, "x", 2026);
    } catch (const ValueError& e) {
        // The message has to quote the offending value, so that whoever reads it can find the bad
        // setting.
        EXPECT_EQ(e.kind(), "ValueError");
        EXPECT_TRUE(e.message().contains("'x'")) << e.what();
    }
    // A plain text in place of the box list is an error, whereas null counts as an empty list.
    EXPECT_THROW(parse_format(json("QV"), 10, 2026), ValueError);
}

TEST(ParseFormat, DefaultsToTheCurrentYear)
{
    QString yy = QString::number(QDate::currentDate().year()).right(2);
    EXPECT_EQ(format_label(parse_format(kDefaultBoxes, 10)), "QV" + yy + "######");
}

TEST(JsonToInt, ReadsNumbersAndDigitTexts)
{
    // Fractions are cut toward zero, so -7.9 gives -7 and not -8. The last case shows that a digit
    // outside ASCII is read by its value.
    struct Case { json v; long long want; };
    const Case cases[] = {
        {7, 7}, {7.5, 7}, {-7.9, -7}, {"  12 ", 12}, {"-3", -3}, {true, 1}, {"\xD9\xA7", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(json_to_int(c.v), c.want) << c.v.dump();
    // Exponents, hex and inner spaces are refused in texts. 1e300 is a number, but far beyond long
    // long, so it must throw instead of being converted.
    for (const json& bad : {json("1e3"), json("0x10"), json("1 2"), json(1e300), json::object()})
        EXPECT_THROW(json_to_int(bad), ValueError) << bad.dump();
}

TEST(FillFormat, FillsVaryingPositionsFromTheLastDigits)
{
    const Pattern qv26 = parse_format(kDefaultBoxes, 10, 2026);
    // Length 5 keeps boxes six to ten, which are A, B and three varying places: 42 is padded to
    // AB042 and 123456 keeps only 456.
    const Pattern ab = parse_format(json::array({"", "", "", "", "", "A", "B"}), 5, 2026);
    // The fixed X sits between two varying places. Of 123 the last two digits, 2 and 3, are dealt
    // around it as 2X3.
    const Pattern two = parse_format(json::array({"", "", "", "", "", "", "", "", "X"}), 3, 2026);
    const Pattern fixed = parse_format(json::array({"", "", "", "", "", "", "", "A", "B", "C"}), 3, 2026);
    struct Case { const Pattern* p; std::uint64_t n; const char* want; };
    const Case cases[] = {
        {&qv26, 7, "QV26000007"},
        {&qv26, 0, "QV26000000"},
        {&qv26, 999999, "QV26999999"},
        {&qv26, 1000000, "QV26000000"},
        {&ab, 42, "AB042"},
        {&ab, 123456, "AB456"},
        {&two, 123, "2X3"},
        {&fixed, 5, "ABC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fill_format(*c.p, c.n).toStdString(), c.want) << c.n;
    }
    // With no varying place the capacity is 1, not 0, and the number passed to fill_format has no
    // effect.
    EXPECT_EQ(format_capacity(fixed), 1u);
    EXPECT_EQ(format_label(fixed), "ABC");
}

TEST(YearBoxesFromLiteral, TurnsThisYearsTypedDigitsIntoYearBoxes)
{
    const json migrated = kDefaultBoxes;
    // An empty want means that the boxes are to be left as they are. A migration needs both digits
    // of the given year after a letter, all within the length: at length 8 the Q and V are cut
    // off, so the 26 no longer qualifies.
    struct Case { const char* name; json boxes; json length; std::optional<json> want; };
    const Case cases[] = {
        {"old default", json::array({"Q", "V", "2", "6", "", "", "", "", "", ""}), 10, migrated},
        {"short list comes back as ten", json::array({"Q", "V", "2", "6"}), 10, migrated},
        {"numbers as boxes", json::array({"Q", "V", 2, 6}), 10, migrated},
        {"length given as text", json::array({"Q", "V", "2", "6"}), "10", migrated},
        {"letters left of the length don't count",
         json::array({"Q", "V", "2", "6"}), 8, std::nullopt},
        {"multi-letter box is stepped over",
         json::array({"QV", "2", "6"}), 10, json::array({"QV", "{Y}", "{Y}", "", "", "", "", "", "", ""})},
        {"no letter before the digits", json::array({"2", "6", "", ""}), 10, std::nullopt},
        {"another year", json::array({"Q", "V", "2", "5"}), 10, std::nullopt},
        {"already has a year box", json::array({"Q", "V", "2", "6", "{Y}"}), 10, std::nullopt},
        {"digits in the last box", json::array({"", "", "", "", "", "", "", "", "Q", "2"}), 2, std::nullopt},
        {"all letters", json::array({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}), 10, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = year_boxes_from_literal(c.boxes, c.length, 2026);
        // This has to be fatal: the comparison below reads *c.want, which is only valid when both
        // sides hold a value.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.want) << got->dump();
        }
    }
}

TEST(RandomDigits, GivesExactlyNDigitsSpreadOverAllValues)
{
    // 18 and 19 lie on either side of what a signed 64-bit number can hold as a power of ten; 40
    // digits cannot come from a single 64-bit draw.
    for (int n : {0, 1, 9, 18, 19, 40}) {
        QString s = random_digits(n);
        ASSERT_EQ(s.size(), n);
        for (QChar c : s) ASSERT_TRUE(c >= u'0' && c <= u'9') << s.toStdString();
    }
    EXPECT_EQ(random_digits().size(), DIGITS);
    EXPECT_THROW(random_digits(-1), ValueError);

    // Every digit turns up, and in every place: 2000 draws of one digit miss
    // one of the ten with odds far below one in 10^80.
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) seen.insert(random_digits(1));
    EXPECT_EQ(seen.size(), 10);
    // Leading zeros are kept: the first of nine digits is 0 about one time in ten.
    int leading_zero = 0;
    for (int i = 0; i < 2000; ++i) leading_zero += random_digits(9).startsWith(u'0');
    // About 200 of 2000 are expected, with a standard deviation near 13, so the limits of 100 and
    // 320 are more than seven deviations away and chance won't fail the test.
    EXPECT_GT(leading_zero, 100);
    EXPECT_LT(leading_zero, 320);
}

TEST(SecureBelow, StaysBelowItsBound)
{
    // With a bound of 1 the only possible result is 0; a bound of 0 leaves no valid result and
    // throws.
    EXPECT_EQ(secure_below(1), 0u);
    EXPECT_THROW(secure_below(0), ValueError);
    // A bound just over half the range rejects almost half of the raw draws.
    const std::uint64_t big = (std::uint64_t(1) << 63) + 1;
    for (int i = 0; i < 200; ++i) ASSERT_LT(secure_below(big), big);
    std::uint64_t seen = 0;
    // Each draw sets the bit of its value, so 0b111 proves both that 0, 1 and 2 turn up and that 3
    // does not. Missing one of them in 500 draws has odds of about one in 10^87.
    for (int i = 0; i < 500; ++i) seen |= std::uint64_t(1) << secure_below(3);
    EXPECT_EQ(seen, 0b111u);
}
