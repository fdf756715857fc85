#pragma once
// The job nudge: move a whole job by (dx, dy) mm and scale it about the
// design's middle, just before the job file is written. Only the transforms
// of top-level shapes change; shapes inside groups follow their group.

#include "qr_job/lbrn_doc.h"

#include <QPointF>
#include <QString>
#include <optional>
#include <pugixml.hpp>

// The red light's offset (mm, +Y up) and scale of a job, and the program it
// was set for.
struct Nudge {
    double dx = 0.0;
    double dy = 0.0;
    double scale = 1.0;
    std::optional<QString> program;   // the program label it belongs to

    // The job is moved or scaled.
    bool moved() const { return dx != 0.0 || dy != 0.0 || scale != 1.0; }
};

namespace qr_job {

// The middle of the bounding box of the design's placed leaves: the points
// where each leaf shape's own origin lands under its (composed) transforms.
// Groups add no point; a leaf landing within 1e-9 of (0, 0) adds none (its
// geometry is absolute). With no points: fallback.
QPointF design_center(const pugi::xml_node& root, const QPointF& fallback);

// The job text moved by (dx, dy) mm (+Y up) and scaled by `scale` about the
// design's middle (fallback_center when nothing is placed), written out by
// the document writer. No move and scale exactly 1: the text unchanged,
// byte for byte. Throws ValueError with the reader's message when the text
// is not well-formed XML or an XForm holds something other than numbers.
QString nudge_job(const QString& xml, double dx = 0, double dy = 0, double scale = 1,
                  const QPointF& fallback_center = QPointF(0, 0));

} // namespace qr_job
