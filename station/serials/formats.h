#pragma once
// Serial formats: a generated serial is the prefix and DIGITS random digits;
// a formatted serial comes from ten character boxes (fixed characters, year
// boxes and varying digits), resolved into a pattern each time it is needed.

#include "common/json_file.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

inline constexpr int DIGITS = 9;
inline constexpr int FORMAT_BOXES = 10;
inline const QString YEAR = QStringLiteral("{Y}");

// A resolved format: 1 to 10 positions, each a fixed character (a text; Unicode
// upper-casing may make it longer than one code unit) or nullopt for "varies".
using Pattern = std::vector<std::optional<QString>>;

// Exactly n decimal digits, drawn uniformly from the OS's secure random source.
QString random_digits(int n = DIGITS);
// A uniform draw from 0 .. bound-1 from the secure source (bound >= 1).
std::uint64_t secure_below(std::uint64_t bound);

// boxes: a JSON list of box values (texts; null is empty; other values as text).
// length: a number (fractions cut toward zero) or digits as text; anything else
// throws ValueError. year: the current local year when not given.
Pattern parse_format(const json& boxes, const json& length, std::optional<int> year = std::nullopt);
Pattern parse_format(const QStringList& boxes, int length, std::optional<int> year = std::nullopt);

// 10 to the power of the number of varying positions.
std::uint64_t format_capacity(const Pattern& p);
// The pattern with its varying positions filled from the number's last digits.
QString fill_format(const Pattern& p, std::uint64_t number);
// The pattern with "#" for each varying position.
QString format_label(const Pattern& p);
// Older settings typed the year into the boxes; returns the ten boxes with
// those two digits turned into year boxes, or nullopt when nothing changes.
std::optional<json> year_boxes_from_literal(const json& boxes, const json& length,
                                            std::optional<int> year = std::nullopt);

// The whole number a JSON value reads as (a number cut toward zero, or a text
// of digits with an optional sign and blanks around). Throws ValueError.
long long json_to_int(const json& v, const char* what = "value");
