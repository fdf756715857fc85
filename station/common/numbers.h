#pragma once
// Numbers as the station writes them into files, messages and the log, and
// reads them back: always with a full stop for the decimal point, whatever
// the machine's locale. The window toolkit adopts the system's locale for the
// C library, so printf("%f"), strtod and friends would write and read "1,5"
// on a German or French machine; LightBurn and every other reader of the
// station's files expect "1.5". Everything here is built on std::to_chars
// and std::from_chars, which never look at the locale.

#include <QString>
#include <QStringView>
#include <optional>
#include <string>
#include <string_view>

namespace num {

// printf's %.<decimals>f: 2.5 with 4 decimals gives "2.5000".
std::string fixed(double v, int decimals);
// %.<decimals>f with trailing zeros and a trailing point dropped: "2.5", "100", "-0".
std::string fixed_trimmed(double v, int decimals);
// printf's %.<precision>g: 110 gives "110", 0.00001 gives "1e-05".
std::string general(double v, int precision = 6);
// printf's %.<precision>e: "1.500000e+00".
std::string scientific(double v, int precision = 6);
// The shortest text that reads back as the same value ("0.1", "1e+300").
std::string shortest(double v);
// The same in fixed form, never with an exponent ("0.0001", "1e+20" as "100000000000000000000").
std::string shortest_fixed(double v);

// One printf conversion (f F e E g G for a double; d i x X for an integer)
// with its flags ("-+ #0"), width and precision (-1: none), as the C
// library's printf would write it in the "C" locale.
std::string printf_double(double v, char conversion, std::string_view flags = {}, int width = 0, int precision = -1);
std::string printf_integer(long long v, char conversion, std::string_view flags = {}, int width = 0, int precision = -1);

// The whole text as a finite number: blanks around it are allowed, then an
// optional + or -, digits with at most one full stop, and an optional
// exponent (1e3, 2.5E-2). No hexadecimal, no "inf" or "nan", no thousands
// separators, nothing after the number. nullopt otherwise.
std::optional<double> parse_double(std::string_view text);
std::optional<double> parse_double(QStringView text);
// The whole text as a whole number (blanks around allowed, optional sign).
std::optional<long long> parse_integer(std::string_view text);
std::optional<long long> parse_integer(QStringView text);
// A number typed by a person on a screen: as parse_double, but a comma
// stands for the decimal point as well ("64,5" reads as 64.5). Only for
// entries that say so; a file's numbers go through parse_double.
std::optional<double> parse_typed(QStringView text);

// QString forms for messages.
inline QString qfixed_trimmed(double v, int decimals) { return QString::fromStdString(fixed_trimmed(v, decimals)); }
inline QString qgeneral(double v, int precision = 6) { return QString::fromStdString(general(v, precision)); }

} // namespace num
