// Numbers written and read the same way whatever the machine's locale: the
// shared helper every file, message and log line goes through. This program
// also runs under a comma-decimal locale (test_numbers_de_DE).

#include "common/numbers.h"

#include <QString>
#include <clocale>
#include <cstdio>
#include <gtest/gtest.h>

// Checks the num helpers against tables of exact results. Writing comes first, in the plain forms
// and then with printf's flags, width and precision. Reading follows: parse_double and
// parse_integer take text from files and return nullopt unless the whole text is a number, while
// parse_typed also lets a person type a comma for the point. The last test sets the helpers beside
// the C library's own output, which does follow the locale of the process.
TEST(Numbers, WrittenWithAFullStopInEveryForm)
{
    // Trimming removes zeros and then a bare point, but keeps the sign: -0.00004 rounds to -0.0000
    // and ends as "-0". general keeps six significant digits unless told otherwise, so 1234567
    // becomes 1.23457e+06. shortest_fixed writes 1e20 in full, without an exponent.
    struct Case { std::string got; std::string want; } cases[] = {
        {num::fixed(2.5, 4), "2.5000"},
        {num::fixed(-1.0 / 3, 2), "-0.33"},
        {num::fixed(2.5, 0), "2"},          // halves to even, as printf
        {num::fixed(3.5, 0), "4"},
        {num::fixed_trimmed(55.5, 4), "55.5"},
        {num::fixed_trimmed(100, 4), "100"},
        {num::fixed_trimmed(0.38461538, 4), "0.3846"},
        {num::fixed_trimmed(-0.00004, 4), "-0"},
        {num::general(110), "110"},
        {num::general(0.05), "0.05"},
        {num::general(1e-5), "1e-05"},
        {num::general(1234567.0), "1.23457e+06"},
        {num::general(2.5, 0), "2"},
        {num::scientific(1.5, 2), "1.50e+00"},
        {num::shortest(0.1), "0.1"},
        {num::shortest_fixed(1e20), "100000000000000000000"},
        {num::shortest_fixed(0.0001), "0.0001"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Numbers, PrintfConversionsWithFlagsWidthAndPrecision)
{
    // A precision of -1 means none was given, so printf's default of six applies. The 0 flag pads
    // between sign and digits, giving -0064.50, but infinity is padded with spaces. 2.25 is exact
    // in binary, so it is a true tie and goes to the even 2.2.
    struct Case { double v; char conv; const char* flags; int width; int precision; std::string want; } doubles[] = {
        {2.25, 'f', "", 0, 1, "2.2"},
        {64.5, 'f', "", 8, 2, "   64.50"},
        {64.5, 'f', "-", 8, 2, "64.50   "},
        {-64.5, 'f', "0", 8, 2, "-0064.50"},
        {64.5, 'f', "+", 0, 1, "+64.5"},
        {64.5, 'f', " ", 0, 1, " 64.5"},
        {3.0, 'f', "#", 0, 0, "3."},
        {110.0, 'g', "", 0, -1, "110"},
        {0.000012345, 'G', "", 0, 3, "1.23E-05"},
        {1.5, 'e', "", 0, -1, "1.500000e+00"},
        {1.0 / 0.0, 'f', "0", 6, -1, "   inf"},
    };
    for (const Case& c : doubles)
        EXPECT_EQ(num::printf_double(c.v, c.conv, c.flags, c.width, c.precision), c.want)
            << c.v << " %" << c.flags << c.width << "." << c.precision << c.conv;

    // For integers the precision is the least number of digits, so 7 with precision 3 gives 007.
    // The width counts the sign too: -42 in five places gets two zeros.
    struct Int { long long v; char conv; const char* flags; int width; int precision; std::string want; } ints[] = {
        {42, 'd', "", 0, -1, "42"},
        {-42, 'd', "0", 5, -1, "-0042"},
        {42, 'd', "-", 5, -1, "42   "},
        {42, 'd', "+", 0, -1, "+42"},
        {7, 'd', "", 0, 3, "007"},
        {255, 'x', "", 0, -1, "ff"},
        {255, 'X', "#", 0, -1, "0XFF"},
        {1234567, 'd', "", 0, -1, "1234567"},   // never grouped
    };
    for (const Int& c : ints)
        EXPECT_EQ(num::printf_integer(c.v, c.conv, c.flags, c.width, c.precision), c.want) << c.v;
}

TEST(Numbers, ReadOnlyWhenTheWholeTextIsANumber)
{
    // Blanks around the number are allowed, and a digit may be missing on one side of the point.
    // Hex, inf and nan are refused although C's strtod would take them, and 1e999 is refused
    // instead of becoming infinity.
    struct Case { const char* text; std::optional<double> want; } cases[] = {
        {"55.5", 55.5},
        {"  -3 ", -3},
        {"+0.25", 0.25},
        {".5", 0.5},
        {"5.", 5},
        {"2.5E-2", 0.025},
        {"1e3", 1000},
        {"55,5", std::nullopt},   // a file's numbers have a full stop
        {"1e", std::nullopt},
        {"1.2.3", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
        {"++1", std::nullopt},
        {"+-1", std::nullopt},
        {"", std::nullopt},
        {"12 mm", std::nullopt},
    };
    for (const Case& c : cases) {
        // Both overloads run on the same table, so they cannot drift apart unnoticed.
        EXPECT_EQ(num::parse_double(std::string_view(c.text)), c.want) << c.text;
        EXPECT_EQ(num::parse_double(QString::fromUtf8(c.text)), c.want) << c.text;
    }
    EXPECT_EQ(num::parse_double(QStringLiteral("５")), std::nullopt) << "only ASCII digits";

    // A whole value written as 4.0 is still no integer, and twenty nines, too large for 64 bits,
    // give nullopt rather than a clamped number.
    EXPECT_EQ(num::parse_integer(std::string_view(" 42 ")), 42);
    EXPECT_EQ(num::parse_integer(QStringLiteral("-7")), -7);
    EXPECT_EQ(num::parse_integer(std::string_view("4.0")), std::nullopt);
    EXPECT_EQ(num::parse_integer(std::string_view("99999999999999999999")), std::nullopt);
}

TEST(Numbers, ATypedNumberMayUseACommaForThePoint)
{
    // One separator of either kind is accepted. Two are refused, so 1.000,5 is not guessed to be a
    // thousand and a half.
    struct Case { QString text; std::optional<double> want; } cases[] = {
        {"64,5", 64.5},
        {"64.5", 64.5},
        {" -12,25 ", -12.25},
        {"40", 40},
        {"1,2,3", std::nullopt},
        {"1.000,5", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(num::parse_typed(c.text), c.want) << c.text.toStdString();
}

TEST(Numbers, TheLocaleOfTheRunChangesNothing)
{
    // Under the comma-locale run the C library itself writes commas; the
    // helper does not.
    char buf[32];
    // snprintf takes its decimal sign from the process locale, which shows whether a comma locale
    // is really in force.
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    const bool comma_locale = std::string_view(buf) == "1,5";
    // With the variable set, a run whose locale did not take effect fails here instead of passing
    // without having tested anything.
    if (!qEnvironmentVariableIsEmpty("STATION_TEST_COMMA_LOCALE")) {
        EXPECT_TRUE(comma_locale) << buf;
    }
    EXPECT_EQ(num::fixed(1.5, 1), "1.5");
    EXPECT_EQ(num::parse_double(std::string_view("1.5")), 1.5);
}
