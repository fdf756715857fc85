/*
 * Turns ten box values and a length into a pattern, and a pattern and a number into the text of a
 * serial. parse_format brings the list to ten entries, resolves the year boxes, then keeps the
 * last positions that the length asks for. fill_format and format_capacity count the same empty
 * positions, so each number below the capacity gives its own text. secure_below supplies the
 * randomness for random_digits. Nothing is kept between calls; the clock is read when a year is
 * needed and none was passed.
 */
#include "serials/formats.h"

#include "common/errors.h"

#include <QDate>
#include <cmath>
#include <limits>
#include <openssl/rand.h>

namespace {

int current_year() { return QDate::currentDate().year(); }

// The text a box value stands for: texts as they are, null as empty, other
// values as they read (numbers in decimal, booleans as True/False).
QString box_text(const json& v)
{
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_null()) return QString();
    if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (v.is_number_integer()) {
        // Unsigned is asked first: a value above 2^63-1 would come out negative as a signed one.
        if (v.is_number_unsigned()) return QString::number(v.get<std::uint64_t>());
        return QString::number(v.get<std::int64_t>());
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e16)
            return QString::number(d, 'f', 1);
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    return QString::fromStdString(v.dump());
}

// The box list brought to exactly ten entries.
std::vector<json> ten_boxes(const json& boxes)
{
    std::vector<json> out;
    if (!boxes.is_null()) {
        if (!boxes.is_array()) throw ValueError("The serial format's boxes must be a list");
        for (const auto& b : boxes) {
            // Entries past the tenth are dropped and a short list is filled at its end. As
            // parse_format keeps the end, ["A"] with length 3 gives three varying positions and no
            // A.
            if (int(out.size()) == FORMAT_BOXES) break;
            out.push_back(b);
        }
    }
    while (int(out.size()) < FORMAT_BOXES) out.push_back("");
    return out;
}

bool is_year_box(const json& v) { return v.is_string() && v.get<std::string>() == "{Y}"; }

// The first character (a whole code point) of a text, or empty.
QString first_char(const QString& s)
{
    if (s.isEmpty()) return {};
    if (s.size() >= 2 && s.at(0).isHighSurrogate() && s.at(1).isLowSurrogate()) return s.left(2);
    return s.left(1);
}

bool letters_only(const QString& s)
{
    if (s.isEmpty()) return false;
    for (uint cp : s.toUcs4())
        if (!QChar::isLetter(char32_t(cp))) return false;
    return true;
}

int bounded_length(long long n) { return int(std::clamp<long long>(n, 1, FORMAT_BOXES)); }

long long parse_int_text(const QString& raw, const char* what)
{
    QString s = raw.trimmed();
    auto fail = [&]() -> long long {
        throw ValueError(QStringLiteral("The %1 is not a whole number: '%2'")
                             .arg(QString::fromUtf8(what), raw));
    };
    int i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    if (i >= s.size()) return fail();
    unsigned long long n = 0;
    const unsigned long long limit = std::numeric_limits<long long>::max();
    for (; i < s.size(); ++i) {
        int d = s[i].digitValue();  // any Unicode decimal digit, as people may type them
        if (d < 0) return fail();
        // Tested before multiplying, so n can't wrap. With n = 922337203685477580 a last digit 7
        // still fits and an 8 is refused.
        if (n > (limit - unsigned(d)) / 10) return fail();
        n = n * 10 + unsigned(d);
    }
    return negative ? -(long long)n : (long long)n;
}

} // namespace

std::uint64_t secure_below(std::uint64_t bound)
{
    if (bound == 0) throw ValueError("The upper bound for a random number must be at least 1");
    if (bound == 1) return 0;
    // Draws below this threshold would make the low results more likely than
    // the high ones; throwing them away keeps every result equally likely.
    const std::uint64_t threshold = (0 - bound) % bound;
    // 0 - bound wraps to 2^64 - bound, so threshold is 2^64 mod bound: for bound 10 it is 6, and
    // the 2^64 - 6 values left divide evenly by 10. Fewer than half of the draws are rejected
    // whatever the bound, so the loop ends soon.
    for (;;) {
        std::uint64_t r = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1)
            throw RuntimeError("The secure random source failed");
        if (r >= threshold) return r % bound;
    }
}

QString random_digits(int n)
{
    if (n < 0) throw ValueError("The number of random digits can't be negative");
    // Drawing in blocks of up to 18 digits is the same as one draw below 10^n:
    // each block is uniform and independent of the others.
    QString out;
    out.reserve(n);
    while (out.size() < n) {
        // For n = 20 the blocks are 18 and 2 digits. 10^18 fits in 64 bits, and a short draw is
        // padded, so 7 in the second block becomes "07".
        int k = std::min<int>(18, n - int(out.size()));
        std::uint64_t bound = 1;
        for (int i = 0; i < k; ++i) bound *= 10;
        out += QStringLiteral("%1").arg(secure_below(bound), k, 10, QLatin1Char('0'));
    }
    return out;
}

long long json_to_int(const json& v, const char* what)
{
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<long long>::max()))
            throw ValueError(QStringLiteral("The %1 is too large: %2").arg(QString::fromUtf8(what)).arg(u));
        return (long long)u;
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        double d = std::trunc(v.get<double>());
        // 9.2e18 lies just under 2^63, so the cast below stays in range; infinity and NaN are
        // refused here too.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            throw ValueError(QStringLiteral("The %1 is not a whole number: %2")
                                 .arg(QString::fromUtf8(what), box_text(v)));
        return (long long)d;
    }
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) return parse_int_text(QString::fromStdString(v.get<std::string>()), what);
    throw ValueError(QStringLiteral("The %1 is not a whole number: %2")
                         .arg(QString::fromUtf8(what), v.is_null() ? QStringLiteral("None") : box_text(v)));
}

Pattern parse_format(const json& boxes, const json& length, std::optional<int> year)
{
    const std::vector<json> ten = ten_boxes(boxes);
    int years = 0;
    for (const auto& b : ten)
        if (is_year_box(b)) ++years;

    QString year_digits;
    if (years > 0) {
        QString y = QString::number(year ? *year : current_year());
        // Two year boxes in 2025 show "25". More boxes than digits leave the year whole, and the
        // loop below fills the rest with 0: five boxes read 20250.
        year_digits = y.size() > years ? y.right(years) : y;
    }
    // Convert before building anything so a bad length fails the same way
    // whatever the boxes hold.
    const int len = bounded_length(json_to_int(length, "length"));

    Pattern all;
    all.reserve(FORMAT_BOXES);
    int dealt = 0;
    for (const auto& b : ten) {
        // Year digits are dealt from the first of the ten boxes, including boxes that the length
        // cuts off later. With year boxes in the last two places, 2025 and length 1, the 2 is
        // dealt and dropped and the serial shows 5.
        if (is_year_box(b)) {
            all.emplace_back(dealt < year_digits.size() ? QString(year_digits.at(dealt)) : QStringLiteral("0"));
            ++dealt;
            continue;
        }
        QString c = first_char(box_text(b).trimmed()).toUpper();
        if (c.isEmpty()) all.emplace_back(std::nullopt);
        else all.emplace_back(c);
    }
    return Pattern(all.end() - len, all.end());
}

Pattern parse_format(const QStringList& boxes, int length, std::optional<int> year)
{
    json list = json::array();
    for (const auto& b : boxes) list.push_back(b.toStdString());
    return parse_format(list, json(length), year);
}

// A pattern without varying positions has capacity 1. parse_format gives at most ten positions, so
// for its patterns the product stays at or below 10^10.
std::uint64_t format_capacity(const Pattern& p)
{
    std::uint64_t cap = 1;
    for (const auto& pos : p)
        if (!pos) cap *= 10;
    return cap;
}

QString fill_format(const Pattern& p, std::uint64_t number)
{
    int k = 0;
    for (const auto& pos : p)
        if (!pos) ++k;
    QString digits = QString::number(number);
    if (digits.size() < k) digits = QString(k - digits.size(), u'0') + digits;
    // With A, varying, 5, varying, the number 7 becomes "07" and gives A057; 123 is cut to "23"
    // and gives A253. When k is 0 this empties the text and no digit is read.
    digits = digits.right(k);

    QString out;
    int next = 0;
    for (const auto& pos : p) {
        if (pos) out += *pos;
        else out += digits.at(next++);
    }
    return out;
}

QString format_label(const Pattern& p)
{
    QString out;
    for (const auto& pos : p) out += pos ? *pos : QStringLiteral("#");
    return out;
}

std::optional<json> year_boxes_from_literal(const json& boxes, const json& length, std::optional<int> year)
{
    std::vector<json> ten = ten_boxes(boxes);
    // A list that holds a year box is left alone, so converting a converted list changes nothing.
    for (const auto& b : ten)
        if (is_year_box(b)) return std::nullopt;

    const QString yy = QString::number(year ? *year : current_year()).right(2);
    const long long stored = json_to_int(length, "length");
    // Starts at the first position the length keeps. For length 5 and last boxes A, B, 2, 5, empty
    // in 2025, i goes from 5 to 7, and entries 7 and 8 become year boxes.
    int i = FORMAT_BOXES - bounded_length(stored);
    while (i < FORMAT_BOXES && letters_only(box_text(ten[i]))) ++i;

    // Only two digits right after at least one letter of the serial, and only
    // this year's, are taken for a typed year.
    if (yy.size() < 2 || i + 1 >= FORMAT_BOXES || i <= FORMAT_BOXES - stored) return std::nullopt;
    if (box_text(ten[i]) != yy.left(1) || box_text(ten[i + 1]) != yy.mid(1, 1)) return std::nullopt;

    ten[i] = YEAR.toStdString();
    ten[i + 1] = YEAR.toStdString();
    json out = json::array();
    for (auto& b : ten) out.push_back(std::move(b));
    return out;
}
