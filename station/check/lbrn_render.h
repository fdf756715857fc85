#pragma once
// Draws a LightBurn project (.lbrn2 text) as a laser would mark it: black
// marks on white, millimetres to pixels at a chosen resolution, +Y up.
// Shapes follow their nested XForm transforms. Filled layers (Scan and
// anything not a cut) fill rectangles, ellipses and closed paths; Cut layers
// trace their outlines; layers whose output is off (doOutput 0) leave no
// mark. Text shapes are not laid out (optionally a thin box where the text
// would go). Copies of a path that share its vertices (VertID, PrimID) are
// drawn like the path.
//
// The station's own check of a job draws the area of each code; the stand-in
// LightBurn draws whole jobs; tests draw what the station writes. Depends on
// Qt Core/Gui and pugixml only; safe on any thread.

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <cstddef>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <vector>

namespace lbrn_render {

struct Options {
    double px_per_mm = 20;
    // White border around the marks (ignored when area_mm is given).
    double margin_mm = 2;
    // The part of the workspace to draw (x, y = smallest corner, mm, +Y up);
    // by default the bounds of everything marked plus the margin.
    std::optional<QRectF> area_mm;
    // Draw text shapes as a thin outline box of their assumed extent.
    bool text_boxes = false;
};

struct Rendered {
    QImage image;
    QRectF area_mm;          // what the image covers (x, y = smallest corner)
    double px_per_mm = 0;
    int shapes_drawn = 0;    // leaf shapes that left a mark in the image

    // Pixel position of a workspace point (mm).
    QPointF to_px(const QPointF& mm) const
    {
        return {(mm.x() - area_mm.left()) * px_per_mm, (area_mm.bottom() - mm.y()) * px_per_mm};
    }
};

// Thrown when the text is not a readable LightBurn document.
struct RenderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How a document's layers mark, by layer index (the shapes' CutIndex).
struct Layers {
    QSet<QString> off;    // output switched off: nothing on them is marked
    QSet<QString> traced; // line (Cut) layers: outlines only, never filled

    static Layers of(const pugi::xml_node& root);
};

// The marks of a document, read once, to be drawn area by area: drawing an
// area only touches the marks that reach into it.
class Scene {
public:
    // Throws RenderError when the text is not XML or an XForm holds
    // something other than numbers.
    explicit Scene(const QString& lbrn2_text, bool text_boxes = false);
    explicit Scene(const pugi::xml_node& root, bool text_boxes = false);

    // The bounds (mm) of everything that would be marked; empty when nothing is.
    QRectF bounds() const;
    const Layers& layers() const { return layers_; }
    // The layers (indexes, each once, in document order) of the marks that
    // reach into `area` (mm), leaving out the shapes of the group `except`
    // (a Group shape's node; its own shapes, not those of groups inside it).
    QStringList layers_reaching(const QPolygonF& area, const pugi::xml_node& except = {}) const;
    // Draws options.area_mm, or everything with the margin. options.text_boxes
    // is the scene's own (given when it was made).
    Rendered render(const Options& options = {}) const;
    // Draws `area` (mm) into `image` (any size, Grayscale8 or RGB32) at
    // px_per_mm, after filling it white; reusing one image for many areas
    // saves allocating each. Returns the leaf shapes that left a mark.
    // Without smoothing every edge is a whole pixel; Qt then fills each mark
    // on the calling thread (smoothed fills of many spans go to its thread
    // pool, which costs more than it saves on small images).
    int render_into(QImage& image, const QRectF& area, double px_per_mm, bool smooth = true) const;
    // The same through any mapping of workspace millimetres to pixels (a
    // code's own frame, say, so that it shows upright whatever its turn).
    int render_into(QImage& image, const QTransform& to_px, bool smooth = true) const;

    struct Mark {
        QPainterPath path; // outline in workspace millimetres (empty for a quad)
        QPointF quad[4];   // a plain filled rectangle's corners (most marks: the codes' runs)
        bool is_quad = false;
        QRectF box;        // its bounds
        bool fill = true;
        QString layer;     // its CutIndex
        std::size_t group = 0; // hash of the Group node it sits in directly (0: none), while the document lives
    };

private:
    Layers layers_;
    std::vector<Mark> marks_;
};

Rendered render(const QString& lbrn2_text, const Options& options = {});

// The bounds (mm) of everything that would be marked; empty when nothing is.
QRectF marked_bounds(const QString& lbrn2_text);

} // namespace lbrn_render
