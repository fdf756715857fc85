#pragma once
// Helpers shared by the job check and the module size: settings read as
// the job writers read them, and how much a transform stretches lengths.

#include "common/json_file.h"
#include "config/config.h"
#include "qr_job/lbrn_doc.h"

#include <QString>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace check {

// A text setting; the fallback when it is missing, not text or empty.
inline QString setting_text(const json& cfg, std::string_view key, const char* fallback)
{
    const json* v = config::find(cfg, key);
    if (v && v->is_string() && !v->get<std::string>().empty()) return QString::fromStdString(v->get<std::string>());
    return QString::fromLatin1(fallback);
}

// A number setting; numbers typed as text count too (C locale).
inline std::optional<double> setting_number(const json& cfg, std::string_view key)
{
    const json* v = config::find(cfg, key);
    if (v && v->is_number()) return v->get<double>();
    if (v && v->is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(v->get<std::string>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(d)) return d;
    }
    return std::nullopt;
}

// Code types other than these are drawn as QR Code.
inline QString code_kind(const QString& type)
{
    if (type == QLatin1String("micro") || type == QLatin1String("datamatrix") || type == QLatin1String("text"))
        return type;
    return QStringLiteral("qr");
}

inline QTransform to_qt(const lbrn::XForm& m)
{
    return QTransform(m.a, m.b, m.c, m.d, m.e, m.f);
}

// The smallest and largest factor by which the transform's linear part
// scales a length (its singular values): a rotated, evenly scaled shape has
// both equal to the scale; a squashed one has a small first.
inline std::pair<double, double> stretch(double a, double b, double c, double d)
{
    const double sum = a * a + b * b + c * c + d * d;
    const double det = a * d - b * c;
    const double root = std::sqrt(std::max(0.0, sum * sum - 4 * det * det));
    return {std::sqrt(std::max(0.0, (sum - root) / 2)), std::sqrt((sum + root) / 2)};
}

inline std::pair<double, double> stretch(const QTransform& t)
{
    return stretch(t.m11(), t.m12(), t.m21(), t.m22());
}

} // namespace check
