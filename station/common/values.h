#pragma once
// Values as the station's files hold them: the register's timestamps, numbers
// written into JSON, and JSON read as true or false.

#include "common/json_file.h"

#include <QDateTime>
#include <QString>
#include <cmath>
#include <cstdint>

// Now in local time as the register writes it: YYYY-MM-DDTHH:MM:SS.
inline QString now_text()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

// A number as the settings and state files keep it: whole values without a fraction.
inline json number_json(double v)
{
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return json(static_cast<std::int64_t>(v));
    return json(v);
}

// JSON read as a condition: null, false, 0 and empty texts, lists and objects are false.
inline bool truthy(const json& v)
{
    switch (v.type()) {
    case json::value_t::null: return false;
    case json::value_t::boolean: return v.get<bool>();
    case json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case json::value_t::number_float: return v.get<double>() != 0.0;
    case json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object: return !v.empty();
    default: return true;
    }
}
