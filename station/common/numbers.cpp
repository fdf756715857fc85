/*
 * Converts doubles and integers to printf-style text and reads such text back. The double writers
 * all go through chars(), which picks the to_chars overload; printf_double and printf_integer then
 * add flags and width with pad(). The parsers all end in whole(), which accepts a text only if all
 * of it is the number, and the QStringView ones pass through latin1() first. No state is kept
 * between calls, so they can be made in any order.
 */
#include "common/numbers.h"

#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace num {

namespace {

using text::is_blank;

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::string_view strip(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// to_chars into a string; the buffer is large enough for any double in
// fixed form with up to 100 decimals (a 309-digit whole part plus those).
std::string chars(double v, std::chars_format fmt, int precision)
{
    char buf[512];
    // A negative precision selects the overload without one, which writes the shortest text that
    // reads back as v.
    auto r = precision < 0 ? std::to_chars(buf, buf + sizeof buf, v, fmt)
                           : std::to_chars(buf, buf + sizeof buf, v, fmt, std::min(precision, 100));
    if (r.ec != std::errc()) return "nan";
    return std::string(buf, r.ptr);
}

// Pads a converted number to width as printf does: blanks on the left, or
// zeros after the sign ('0'), or blanks on the right ('-').
std::string pad(std::string body, std::string_view flags, int width, bool zeros_allowed, bool signed_value = true)
{
    const auto has = [&](char f) { return flags.find(f) != std::string_view::npos; };
    // An empty body, from a zero printed with precision 0, still gets its '+' or blank here.
    if (signed_value && (body.empty() || (body[0] != '-' && body[0] != '+'))) {
        if (has('+')) body.insert(body.begin(), '+');
        else if (has(' ')) body.insert(body.begin(), ' ');
    }
    if (width <= 0 || int(body.size()) >= width) return body;
    const size_t fill = size_t(width) - body.size();
    // Tested before '0', so '-' wins when both flags are given.
    if (has('-')) return body + std::string(fill, ' ');
    if (has('0') && zeros_allowed) {
        // Zeros go behind the sign and the 0x: -5 at width 5 gives "-0005", 0x1f at width 8 gives
        // "0x00001f".
        size_t at = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
        if (body.compare(at, 2, "0x") == 0 || body.compare(at, 2, "0X") == 0) at += 2;
        body.insert(at, fill, '0');
        return body;
    }
    return std::string(fill, ' ') + body;
}

void upper(std::string& s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
}

// Parses the whole of s with from_chars after an optional '+'.
template <class T>
std::optional<T> whole(std::string_view s)
{
    s = strip(s);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        // from_chars takes a leading '-' itself, so without this test "+-5" would read as -5.
        if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    T v{};
    std::from_chars_result r;
    if constexpr (std::is_floating_point_v<T>) {
        // from_chars also reads "inf", "nan" and "infinity"; numbers in files
        // are digits only.
        for (char c : s)
            if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
                return std::nullopt;
        r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    } else {
        r = std::from_chars(s.data(), s.data() + s.size(), v);
    }
    // Stopping early is a failure too: "12mm" stops at the m, and "1.5" read as an integer stops
    // at the point. A value out of range sets ec.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// A QString's text as ASCII bytes; any other character becomes a byte that no
// number accepts.
std::string latin1(QStringView text)
{
    std::string s;
    s.reserve(size_t(text.size()));
    for (QChar c : text) s += c.unicode() < 0x80 ? char(c.unicode()) : '\x01';
    return s;
}

} // namespace

std::string fixed(double v, int decimals)
{
    return chars(v, std::chars_format::fixed, std::max(decimals, 0));
}

std::string fixed_trimmed(double v, int decimals)
{
    std::string s = fixed(v, decimals);
    // Without a point the zeros belong to the whole part: 100 with 0 decimals must stay "100".
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

std::string general(double v, int precision)
{
    // Precision 0 counts as 1, as in printf. A negative one does too, so it never reaches the
    // shortest form in chars().
    return chars(v, std::chars_format::general, std::max(precision, 0) == 0 ? 1 : precision);
}

std::string scientific(double v, int precision)
{
    return chars(v, std::chars_format::scientific, std::max(precision, 0));
}

std::string shortest(double v)
{
    return chars(v, std::chars_format::general, -1);
}

std::string shortest_fixed(double v)
{
    return chars(v, std::chars_format::fixed, -1);
}

std::string printf_double(double v, char conversion, std::string_view flags, int width, int precision)
{
    const bool alternate = flags.find('#') != std::string_view::npos;
    const int p = precision < 0 ? 6 : precision;
    std::string body;
    switch (conversion) {
    case 'e': case 'E': body = scientific(v, p); break;
    case 'g': case 'G': body = general(v, p); break;
    default: body = fixed(v, p); break;
    }
    // With '#' a point stays even without decimals: 5 at precision 0 gives "5.", or "5.e+00" for
    // 'e'.
    if (alternate && std::isfinite(v) && body.find('.') == std::string::npos && conversion != 'g' && conversion != 'G') {
        const size_t e = body.find_first_of("eE");
        body.insert(e == std::string::npos ? body.size() : e, ".");
    }
    if (conversion == 'E' || conversion == 'G' || conversion == 'F') upper(body);
    // Infinity and nan are padded with blanks even under the '0' flag.
    return pad(std::move(body), flags, width, std::isfinite(v));
}

std::string printf_integer(long long v, char conversion, std::string_view flags, int width, int precision)
{
    const bool hex = conversion == 'x' || conversion == 'X';
    // The magnitude is computed unsigned, because negating the smallest long long would overflow.
    char buf[32];
    // Hexadecimal is printed as printf prints an unsigned conversion.
    auto r = hex ? std::to_chars(buf, buf + sizeof buf, static_cast<unsigned long long>(v), 16)
                 : std::to_chars(buf, buf + sizeof buf, v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                                              : static_cast<unsigned long long>(v));
    std::string digits(buf, r.ptr);
    if (precision >= 0 && int(digits.size()) < precision) digits.insert(0, size_t(precision) - digits.size(), '0');
    if (precision == 0 && v == 0) digits.clear();
    // Added after the precision zeros, so it doesn't count as digits, and before upper(), so 'X'
    // gives "0X".
    if (hex && flags.find('#') != std::string_view::npos && v != 0) digits.insert(0, "0x");
    if (conversion == 'X') upper(digits);
    // The sign follows the precision zeros: -5 at precision 3 gives "-005".
    if (!hex && v < 0) digits.insert(digits.begin(), '-');
    // A precision turns the '0' flag off, as in printf.
    return pad(std::move(digits), flags, width, precision < 0, !hex);
}

std::optional<double> parse_double(std::string_view text) { return whole<double>(text); }
std::optional<double> parse_double(QStringView text) { return whole<double>(latin1(text)); }
std::optional<long long> parse_integer(std::string_view text) { return whole<long long>(text); }
std::optional<long long> parse_integer(QStringView text) { return whole<long long>(latin1(text)); }

std::optional<double> parse_typed(QStringView text)
{
    std::string s = latin1(text);
    // Only a lone comma with no full stop is converted. "1,234.5" and "1,2,3" keep their commas
    // and are refused, while "1,234" reads as 1.234.
    if (std::count(s.begin(), s.end(), ',') == 1 && s.find('.') == std::string::npos)
        std::replace(s.begin(), s.end(), ',', '.');
    return whole<double>(s);
}

} // namespace num
