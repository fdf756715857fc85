#include "check/lbrn_render.h"

#include <QByteArray>
#include <QPainter>
#include <QPolygonF>
#include <QHash>
#include <QPainterPathStroker>
#include <QSet>
#include <QTransform>
#include <charconv>
#include <cmath>

namespace lbrn_render {

namespace {

using Mark = Scene::Mark;

// An XForm's six numbers a b c d e f as a Qt transform (x' = a·x + c·y + e).
QTransform xform_of(const pugi::xml_node& shape)
{
    pugi::xml_node xf = shape.child("XForm");
    if (!xf) return {};
    QByteArray text(xf.child_value());
    const QList<QByteArray> parts = text.simplified().split(' ');
    if (parts.size() != 6) return {};
    double v[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        v[i] = parts[i].toDouble(&ok);
        if (!ok) throw RenderError("XForm holds something other than numbers: " + text.toStdString());
    }
    return QTransform(v[0], v[1], v[2], v[3], v[4], v[5]);
}

double num_attr(const pugi::xml_node& n, const char* name, double fallback = 0)
{
    pugi::xml_attribute a = n.attribute(name);
    if (!a) return fallback;
    bool ok = false;
    double v = QByteArray(a.value()).trimmed().toDouble(&ok);
    return ok ? v : fallback;
}

// Reads a number at q (after blanks and commas), whatever the C locale says
// a decimal point is; moves q past it.
bool read_number(const char*& q, double& v)
{
    while (*q == ' ' || *q == ',' || *q == '\t' || *q == '\n' || *q == '\r') ++q;
    const char* start = *q == '+' ? q + 1 : q;
    const char* end = start;
    while (*end && (std::isdigit(static_cast<unsigned char>(*end)) || *end == '.' || *end == '-' || *end == '+' ||
                    *end == 'e' || *end == 'E'))
        ++end;
    const auto r = std::from_chars(start, end, v);
    if (r.ec != std::errc() || r.ptr == start) return false;
    q = r.ptr;
    return true;
}

bool read_index(const char*& q, long& v)
{
    while (*q == ' ') ++q;
    const char* end = q;
    while (*end && (std::isdigit(static_cast<unsigned char>(*end)) || *end == '-')) ++end;
    const auto r = std::from_chars(q, end, v);
    if (r.ec != std::errc() || r.ptr == q) return false;
    q = r.ptr;
    return true;
}

// LightBurn's vertex list: "V x y" with optional control points
// "c0x X c0y Y c1x X c1y Y" (a lone "c0x1" marks a vertex without one).
struct Vertex {
    QPointF p, c0, c1;
    bool has_c0 = false, has_c1 = false;
};

std::vector<Vertex> parse_vertices(const char* s)
{
    std::vector<Vertex> out;
    const char* q = s;
    while (*q) {
        if (*q == 'V') {
            ++q;
            Vertex v;
            double x = 0, y = 0;
            if (!read_number(q, x) || !read_number(q, y)) break;
            v.p = {x, y};
            out.push_back(v);
        } else if (*q == 'c' && (q[1] == '0' || q[1] == '1') && (q[2] == 'x' || q[2] == 'y') && !out.empty()) {
            const bool second = q[1] == '1';
            const bool is_x = q[2] == 'x';
            q += 3;
            double v = 0;
            if (!read_number(q, v)) continue;
            Vertex& last = out.back();
            QPointF& c = second ? last.c1 : last.c0;
            if (is_x) {
                c.setX(v);
                // "c0x1" without a following c0y: no control point.
                const char* look = q;
                while (*look == ' ') ++look;
                if (look[0] == 'c' && look[1] == (second ? '1' : '0') && look[2] == 'y') {
                    (second ? last.has_c1 : last.has_c0) = true;
                }
            } else {
                c.setY(v);
            }
        } else {
            ++q;
        }
    }
    return out;
}

QPainterPath path_shape(const char* vert_list, const char* prim_list, bool& closed)
{
    QPainterPath path;
    const std::vector<Vertex> verts = parse_vertices(vert_list);
    closed = false;
    if (verts.empty()) return path;
    const QByteArray prims = QByteArray(prim_list).trimmed();
    if (prims.isEmpty() || prims.startsWith("Line")) {
        // "LineClosed" (or no list): straight lines through all vertices.
        path.moveTo(verts[0].p);
        for (size_t i = 1; i < verts.size(); ++i) path.lineTo(verts[i].p);
        if (prims.isEmpty() || prims.contains("Closed")) {
            path.closeSubpath();
            closed = true;
        }
        return path;
    }
    // Primitives "L a b" (line) and "B a b" (cubic from a's c0 to b's c1).
    const char* q = prims.constData();
    int last_end = -1;
    int first_start = -1;
    while (*q) {
        const char kind = *q;
        if (kind != 'L' && kind != 'B') { ++q; continue; }
        ++q;
        long a = -1, b = -1;
        if (!read_index(q, a) || !read_index(q, b)) continue;
        if (a < 0 || b < 0 || size_t(a) >= verts.size() || size_t(b) >= verts.size()) continue;
        if (a != last_end) {
            if (first_start >= 0 && last_end == first_start) path.closeSubpath();
            path.moveTo(verts[size_t(a)].p);
            first_start = int(a);
        }
        const Vertex& va = verts[size_t(a)];
        const Vertex& vb = verts[size_t(b)];
        if (kind == 'B' && (va.has_c0 || vb.has_c1))
            path.cubicTo(va.has_c0 ? va.c0 : va.p, vb.has_c1 ? vb.c1 : vb.p, vb.p);
        else
            path.lineTo(vb.p);
        last_end = int(b);
    }
    if (first_start >= 0 && last_end == first_start) {
        path.closeSubpath();
        closed = true;
    }
    return path;
}

bool is_zero(const pugi::xml_node& setting)
{
    const QByteArray v = QByteArray(setting.attribute("Value").value()).trimmed();
    return v == "0" || v.compare("false", Qt::CaseInsensitive) == 0;
}

// What collect() carries down the groups.
struct Walk {
    const Layers& layers;
    bool text_boxes;
    std::vector<Mark>& marks;
    // A path's copies name its lists by id instead of repeating them.
    QHash<QByteArray, const char*> vert_lists, prim_lists;

    const char* list_of(const pugi::xml_node& shape, const char* child, const char* id_attr,
                        QHash<QByteArray, const char*>& known)
    {
        const QByteArray id(shape.attribute(id_attr).value());
        if (pugi::xml_node own = shape.child(child)) {
            if (!id.isEmpty()) known.insert(id, own.child_value());
            return own.child_value();
        }
        return id.isEmpty() ? "" : known.value(id, "");
    }
};

void collect(const pugi::xml_node& parent, const QTransform& running, std::size_t group, Walk& walk)
{
    for (pugi::xml_node shape : parent.children("Shape")) {
        const QTransform t = xform_of(shape) * running; // own transform first
        const QByteArray type(shape.attribute("Type").value());
        if (pugi::xml_node children = shape.child("Children")) {
            collect(children, t, shape.hash_value(), walk);
            continue;
        }
        const QString index = QString::fromUtf8(shape.attribute("CutIndex").value());
        // Before the layer is looked at: a copy may follow a switched-off original.
        const char* vert_list = type == "Path" ? walk.list_of(shape, "VertList", "VertID", walk.vert_lists) : "";
        const char* prim_list = type == "Path" ? walk.list_of(shape, "PrimList", "PrimID", walk.prim_lists) : "";
        if (walk.layers.off.contains(index)) continue;
        bool fill = !walk.layers.traced.contains(index);
        QPainterPath local;
        if (type == "Rect") {
            const double w = num_attr(shape, "W"), h = num_attr(shape, "H"), r = num_attr(shape, "Cr");
            const QRectF rect(-w / 2, -h / 2, w, h);
            if (r <= 0 && fill) {
                // The common case, drawn without the cost of a path.
                Mark m;
                m.is_quad = true;
                m.quad[0] = t.map(rect.topLeft());
                m.quad[1] = t.map(rect.topRight());
                m.quad[2] = t.map(rect.bottomRight());
                m.quad[3] = t.map(rect.bottomLeft());
                m.box = QPolygonF({m.quad[0], m.quad[1], m.quad[2], m.quad[3]}).boundingRect();
                m.layer = index;
                m.group = group;
                walk.marks.push_back(std::move(m));
                continue;
            }
            if (r > 0) local.addRoundedRect(rect, r, r);
            else local.addRect(rect);
        } else if (type == "Ellipse") {
            const double rx = num_attr(shape, "Rx"), ry = num_attr(shape, "Ry");
            local.addEllipse(QPointF(0, 0), rx, ry);
        } else if (type == "Path") {
            bool closed = false;
            local = path_shape(vert_list, prim_list, closed);
            fill = fill && closed;
        } else if (type == "Text") {
            if (!walk.text_boxes) continue;
            // Only an estimate: LightBurn lays text out with its own fonts.
            const double h = num_attr(shape, "H", 5);
            const double w = 0.62 * h * std::max<qsizetype>(1, QString::fromUtf8(shape.attribute("Str").value()).size());
            local.addRect(QRectF(-w / 2, -h / 2, w, h));
            fill = false;
        } else {
            continue;
        }
        if (local.isEmpty()) continue;
        Mark m;
        m.path = t.map(local);
        m.box = m.path.boundingRect();
        m.fill = fill;
        m.layer = index;
        m.group = group;
        walk.marks.push_back(std::move(m));
    }
}

} // namespace

Layers Layers::of(const pugi::xml_node& root)
{
    // A layer may be saved in parts under one index (sub-layers): it marks
    // when any part does, and fills when any part that marks fills.
    QSet<QString> all, marking, filling;
    for (pugi::xml_node cs : root.children()) {
        const QByteArray name(cs.name());
        if (name != "CutSetting" && name != "CutSetting_Img") continue;
        const QString index = QString::fromUtf8(cs.child("index").attribute("Value").value());
        all.insert(index);
        if (is_zero(cs.child("doOutput"))) continue;
        marking.insert(index);
        if (QByteArray(cs.attribute("type").value()) != "Cut") filling.insert(index);
    }
    Layers layers;
    layers.off = all - marking;
    layers.traced = marking - filling;
    return layers;
}

Scene::Scene(const pugi::xml_node& root, bool text_boxes) : layers_(Layers::of(root))
{
    Walk walk{layers_, text_boxes, marks_, {}, {}};
    collect(root, QTransform(), 0, walk);
}

Scene::Scene(const QString& lbrn2_text, bool text_boxes)
{
    pugi::xml_document doc;
    const QByteArray data = lbrn2_text.toUtf8();
    pugi::xml_parse_result r =
        doc.load_buffer(data.constData(), size_t(data.size()), pugi::parse_default, pugi::encoding_utf8);
    if (!r) throw RenderError(std::string("Not a LightBurn document: ") + r.description());
    *this = Scene(doc.document_element(), text_boxes);
}

QStringList Scene::layers_reaching(const QPolygonF& area, const pugi::xml_node& except) const
{
    QPainterPath zone;
    zone.addPolygon(area);
    zone.closeSubpath();
    const QRectF zone_box = area.boundingRect();
    const std::size_t skip = except ? except.hash_value() : 0;
    QStringList out;
    for (const Mark& m : marks_) {
        if ((skip && m.group == skip) || out.contains(m.layer) || !m.box.intersects(zone_box)) continue;
        QPainterPath marked;
        if (m.is_quad) {
            marked.addPolygon(QPolygonF({m.quad[0], m.quad[1], m.quad[2], m.quad[3]}));
            marked.closeSubpath();
        } else if (m.fill) {
            marked = m.path;
        } else {
            // A traced outline marks its line, not what it encloses.
            QPainterPathStroker line;
            line.setWidth(0.01);
            marked = line.createStroke(m.path);
        }
        if (marked.intersects(zone)) out << m.layer;
    }
    return out;
}

QRectF Scene::bounds() const
{
    QRectF b;
    for (const Mark& m : marks_) b = b.isNull() ? m.box : b.united(m.box);
    return b;
}

Rendered Scene::render(const Options& opt) const
{
    Rendered out;
    out.px_per_mm = opt.px_per_mm > 0 ? opt.px_per_mm : 20;
    if (opt.area_mm) {
        out.area_mm = opt.area_mm->normalized();
    } else {
        QRectF b = bounds();
        if (b.isNull()) b = QRectF(0, 0, 0, 0);
        out.area_mm = b.adjusted(-opt.margin_mm, -opt.margin_mm, opt.margin_mm, opt.margin_mm);
    }
    const int w = std::max(1, int(std::ceil(out.area_mm.width() * out.px_per_mm)));
    const int h = std::max(1, int(std::ceil(out.area_mm.height() * out.px_per_mm)));
    out.image = QImage(w, h, QImage::Format_RGB32);
    out.shapes_drawn = render_into(out.image, out.area_mm, out.px_per_mm);
    return out;
}

int Scene::render_into(QImage& image, const QRectF& area, double px_per_mm, bool smooth) const
{
    // Workspace millimetres (+Y up) to image pixels (+Y down).
    return render_into(image,
                       QTransform(px_per_mm, 0, 0, -px_per_mm, -area.left() * px_per_mm, area.bottom() * px_per_mm),
                       smooth);
}

int Scene::render_into(QImage& image, const QTransform& to_px, bool smooth) const
{
    image.fill(Qt::white);
    bool invertible = false;
    const QTransform to_mm = to_px.inverted(&invertible);
    if (!invertible) return 0;
    // What the image shows, in millimetres.
    const QRectF shown = to_mm.mapRect(QRectF(image.rect()));
    // A traced outline is a pen of whole pixels, reaching half a pen beyond its path.
    const double px_per_mm = std::sqrt(std::fabs(to_px.determinant()));
    const double pen_px = std::max(1.0, 0.05 * px_per_mm);
    const double pen_mm = pen_px / px_per_mm;

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, smooth);
    p.setTransform(to_px);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    QPen outline(Qt::black);
    outline.setCosmetic(true);
    outline.setWidthF(pen_px);
    int drawn = 0;
    // Rectangles along the pixel grid are filled whole pixels, unsmoothed,
    // as Qt fills rectangles; so are all when not smoothing (each pixel then
    // falls to one side of an edge two rectangles share). Smoothed turned
    // rectangles that touch (the runs of a code) would each leave the shared
    // edge's pixels part-covered, a light seam; filled as one outline, all
    // turned the same way so that overlaps add up, they meet without one.
    const bool grid = to_px.type() <= QTransform::TxScale;
    std::vector<const Mark*> crisp;
    QPainterPath turned_quads;
    turned_quads.setFillRule(Qt::WindingFill);
    for (const Mark& m : marks_) {
        const QRectF reach = m.fill ? m.box : m.box.adjusted(-pen_mm, -pen_mm, pen_mm, pen_mm);
        if (!reach.intersects(shown)) continue; // also drops marks of no size
        ++drawn;
        if (m.is_quad) {
            const QPointF* q = m.quad;
            const bool upright = (q[0].x() == q[3].x() && q[0].y() == q[1].y()) ||
                                 (q[0].x() == q[1].x() && q[0].y() == q[3].y());
            if (!smooth || (grid && upright)) {
                crisp.push_back(&m);
                continue;
            }
            const QPointF a = q[1] - q[0], b = q[3] - q[0];
            const bool mirrored = a.x() * b.y() - a.y() * b.x() < 0; // corners the other way round
            turned_quads.moveTo(q[0]);
            for (int i = 1; i < 4; ++i) turned_quads.lineTo(q[mirrored ? 4 - i : i]);
            turned_quads.closeSubpath();
        } else if (m.fill) {
            p.fillPath(m.path, Qt::black);
        } else {
            p.strokePath(m.path, outline);
        }
    }
    if (!turned_quads.isEmpty()) p.fillPath(turned_quads, Qt::black);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const Mark* m : crisp) p.drawConvexPolygon(m->quad, 4);
    return drawn;
}

Rendered render(const QString& lbrn2_text, const Options& options)
{
    return Scene(lbrn2_text, options.text_boxes).render(options);
}

QRectF marked_bounds(const QString& lbrn2_text)
{
    return Scene(lbrn2_text).bounds();
}

} // namespace lbrn_render
