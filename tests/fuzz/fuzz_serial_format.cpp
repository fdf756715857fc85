// The serial format from the settings: the ten boxes and the length (a JSON
// object {"boxes": [...], "length": ..., "year": ...} as config.json holds
// them; other input is taken as box texts, one per line), resolved with the
// year boxes, filled, labelled, and the migration of typed years.
// Invariants: a pattern has 1 to 10 positions; the label shows one "#" per
// varying position; a filled serial has the pattern's fixed characters in
// place and only digits where it varies; capacity is 10 to the number of
// varying positions.

#include "common/errors.h"
#include "fuzz_support.h"
#include "serials/formats.h"

namespace {

void exercise(const Pattern& p)
{
    fuzz::check(!p.empty() && int(p.size()) <= FORMAT_BOXES, "a pattern outside 1 to 10 positions");
    int varying = 0;
    for (const auto& pos : p) varying += !pos;
    std::uint64_t capacity = 1;
    for (int i = 0; i < varying; ++i) capacity *= 10;
    fuzz::check(format_capacity(p) == capacity, "capacity is not 10 to the varying positions");
    const QString label = format_label(p);
    fuzz::check(label.count(QLatin1Char('#')) >= varying, "the label lacks a # for a varying position");
    for (std::uint64_t n : {std::uint64_t(0), std::uint64_t(7), capacity - 1, capacity, std::uint64_t(123456789012)}) {
        const QString s = fill_format(p, n);
        qsizetype at = 0;
        for (const auto& pos : p) {
            if (pos) {
                fuzz::check(QStringView(s).mid(at, pos->size()) == *pos, "a fixed character moved");
                at += pos->size();
            } else {
                fuzz::check(at < s.size() && s[at].isDigit(), "a varying position is not a digit");
                ++at;
            }
        }
        fuzz::check(at == s.size(), "a filled serial is longer than its pattern");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray raw = fuzz::bytes(data, size);
    try {
        const json j = json::parse(raw.constData(), raw.constData() + raw.size(), nullptr, true, false);
        if (j.is_object()) {
            const json boxes = j.value("boxes", json::array());
            const json length = j.value("length", json(10));
            std::optional<int> year;
            if (j.contains("year") && j["year"].is_number_integer()) year = int(j["year"].get<long long>() % 100000);
            try {
                exercise(parse_format(boxes, length, year));
            } catch (const StationError&) {
            }
            try {
                if (auto moved = year_boxes_from_literal(boxes, length, year)) exercise(parse_format(*moved, length, year));
            } catch (const StationError&) {
            }
            try {
                json_to_int(length, "length");
            } catch (const StationError&) {
            }
            return 0;
        }
    } catch (const json::exception&) {
    }
    // Plain text: the boxes one per line, the length from the first byte.
    const QStringList boxes = QString::fromUtf8(raw).split(QLatin1Char('\n'));
    const int length = size ? data[0] % 12 : 0;
    try {
        exercise(parse_format(boxes, length, 2025));
    } catch (const StationError&) {
    }
    return 0;
}
