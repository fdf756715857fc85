/*
 * Works out how wide one module of a part's code comes out and words the result for the operator.
 * module_size takes the code's side from the qr.size_mm setting or, given a program, from a
 * SpotWalk over its shape tree, then scales it and divides it by the modules per side of the
 * matrix built for the serial. The walk's qr_layers must be filled before it starts, since only
 * rectangles on those layers count as spots.
 */
#include "check/module_size.h"

#include "check/detail.h"
#include "qr_job/codes.h"

#include <QByteArray>
#include <cstring>
#include <pugixml.hpp>

namespace check {

namespace {

constexpr double DEFAULT_MIN_MODULE_MM = 0.15;

QString mm(double v)
{
    return QString::number(v, 'f', 2) + QStringLiteral(" mm"); // QString::number ignores the locale
}

struct SpotWalk {
    QStringList qr_layers;
    int spot = 0;
    // The smallest code side over the spots, and which spot has it.
    double smallest = -1;
    int smallest_spot = 0;

    void walk(const pugi::xml_node& parent, const QTransform& running)
    {
        for (pugi::xml_node s : parent.children("Shape")) {
            QTransform t;
            try {
                // The shape's own transform applies first and its parents' after it, so a nested
                // rectangle is measured at its size in the workspace.
                t = to_qt(lbrn::_xform(s)) * running;
            } catch (const std::exception&) {
                // A transform that is not numbers: its shapes can't be
                // measured (building the job reports it).
                continue;
            }
            if (std::strcmp(s.attribute("Type").value(), "Rect") == 0 &&
                qr_layers.contains(QString::fromUtf8(s.attribute("CutIndex").value()))) {
                // Counted before it is measured, so a spot with a zero or unreadable size still
                // takes its number.
                ++spot;
                const double w = QByteArray(s.attribute("W").value()).toDouble(), // C locale
                    h = QByteArray(s.attribute("H").value()).toDouble();
                const double side = std::min(w, h) * stretch(t).first;
                // A negative smallest means none found yet. The strict comparison keeps the first
                // of equals: sides 12, 8 and 8 give spot 2.
                if (std::isfinite(side) && side > 0 && (smallest < 0 || side < smallest)) {
                    smallest = side;
                    smallest_spot = spot;
                }
                continue;
            }
            if (pugi::xml_node kids = s.child("Children")) walk(kids, t);
        }
    }
};

} // namespace

double min_module_mm(const json& cfg)
{
    const std::optional<double> v = setting_number(cfg, "qr.min_module_mm");
    return v && *v > 0 ? *v : DEFAULT_MIN_MODULE_MM;
}

QString ModuleSize::text() const
{
    return QStringLiteral("Module ") + mm(module_mm);
}

QString ModuleSize::warning() const
{
    if (!below_minimum()) return {};
    const QString where = spot > 0 ? QStringLiteral(" (spot %1)").arg(spot) : QString();
    return QStringLiteral("Module %1%2 is below %3: a scanner may not read this code")
        .arg(mm(module_mm), where, mm(minimum_mm));
}

std::optional<ModuleSize> module_size(const QString& serial, const json& cfg, const Program* program, double scale)
{
    const QString kind = code_kind(setting_text(cfg, "qr.type", "qr"));
    if (kind == QLatin1String("text")) return std::nullopt;

    ModuleSize m;
    m.minimum_mm = min_module_mm(cfg);
    if (program) {
        SpotWalk walk;
        for (const LayerRecord& l : program->layers())
            if (l.qr) walk.qr_layers << l.index;
        walk.walk(program->root().document_element(), QTransform());
        if (walk.smallest < 0) return std::nullopt;
        m.code_mm = walk.smallest;
        m.spot = walk.smallest_spot;
    } else {
        m.code_mm = setting_number(cfg, "qr.size_mm").value_or(0);
    }
    m.code_mm *= std::fabs(scale);
    m.modules = int(qr_job::qr_matrix(serial, setting_text(cfg, "qr.error_correction", "M"), kind).size());
    // A 6.25 mm code with 25 modules per side gives 0.25 mm; an empty matrix gives 0 instead of a
    // division by zero.
    m.module_mm = m.modules > 0 ? m.code_mm / m.modules : 0;
    return m;
}

} // namespace check
