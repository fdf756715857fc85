/*
 * Moves and scales a job by rewriting the XForm of its top-level shapes. nudge_job parses the
 * text, checks the nesting depth, gets the middle from design_center and puts one common transform
 * on top of each root-level shape's own. Shapes inside groups count towards the middle but keep
 * their XForm, since the group carries them along.
 */
#include "qr_job/nudge.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qr_job {

namespace {

struct Bounds {
    // Starts inside out, so empty() holds until the first add; a single point then gives a
    // zero-size box that is not empty.
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
    double x1 = -x0, y1 = -x0;
    bool empty() const { return x0 > x1; }
    void add(double x, double y)
    {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
};

// Groups still to look into, each with the transform it sits under: a stack
// of its own rather than recursion, so no nesting can overflow the thread's.
void collect_points(const pugi::xml_node& root, Bounds& b)
{
    struct Level {
        pugi::xml_node parent;
        lbrn::XForm running;
    };
    std::vector<Level> todo{{root, lbrn::XForm::identity()}};
    while (!todo.empty()) {
        // A copy, because the entry is popped at once and push_back below may move the storage.
        const Level level = todo.back();
        todo.pop_back();
        for (pugi::xml_node shape : level.parent.children("Shape")) {
            // The group's transform is the outer one: a leaf at (5, 0) in a group at (10, 0) lands
            // at (15, 0).
            const lbrn::XForm m = lbrn::_compose(level.running, lbrn::_xform(shape));
            if (pugi::xml_node children = shape.child("Children")) {
                todo.push_back({children, m});
            } else if (std::fabs(m.e) > 1e-9 || std::fabs(m.f) > 1e-9) {
                b.add(m.e, m.f);
            }
        }
    }
}

} // namespace

QPointF design_center(const pugi::xml_node& root, const QPointF& fallback)
{
    Bounds b;
    collect_points(root, b);
    if (b.empty()) return fallback;
    return {(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2};
}

QString nudge_job(const QString& xml, double dx, double dy, double scale, const QPointF& fallback_center)
{
    if (dx == 0 && dy == 0 && scale == 1) return xml;

    // A declaration is dropped before reading; the writer puts its own back.
    QStringView body(xml);
    qsizetype lead = 0;
    while (lead < body.size() && body[lead].isSpace()) ++lead;
    if (body.mid(lead).startsWith(QLatin1String("<?xml"))) {
        qsizetype end = body.indexOf(QLatin1String("?>"), lead);
        body = end < 0 ? body.mid(body.size()) : body.mid(end + 2);
    }
    pugi::xml_document doc;
    lbrn::parse_document(doc, body.toString(), "Job");
    lbrn::check_depth(doc, QStringLiteral("Job"));
    pugi::xml_node root = doc.document_element();

    const QPointF c = design_center(root, fallback_center);
    // Keeps the middle fixed while scaling, then shifts it: with c.x 50, scale 2 and dx 3, e is
    // -47 and x = 50 lands at 53.
    const lbrn::XForm nudge{scale, 0, 0, scale, c.x() - scale * c.x() + dx, c.y() - scale * c.y() + dy};
    for (pugi::xml_node shape : root.children("Shape"))
        lbrn::set_xform(shape, lbrn::_compose(nudge, lbrn::_xform(shape)));
    return lbrn::write_document(doc);
}

} // namespace qr_job
