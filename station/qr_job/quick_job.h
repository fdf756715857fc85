#pragma once
// The Quick Serialize job: one layer and one shape (the serial's code as a
// group of filled rectangles, or the serial as a text shape) centred on the
// bed, written as a complete LightBurn project (.lbrn2). The shape builders
// are shared with saved programs.

#include "common/json_file.h"
#include "qr_job/codes.h"

#include <QString>
#include <pugixml.hpp>

namespace qr_job {

// Appends to parent the group of a size × size mm code centred on (cx, cy):
// Shape Type="Group" with XForm "1 0 0 1 0 0" and, under Children, one
// Shape Type="Rect" per run of the matrix (row_runs order), each placed by
// its own XForm at its centre. Returns the group.
pugi::xml_node qr_group(pugi::xml_node parent, const Matrix& matrix, double size, double cx,
                        double cy, const QString& cut_index);

// Appends to parent a text shape `height` mm tall centred on (cx, cy), in
// the font family `font`. Returns the shape.
pugi::xml_node text_shape(pugi::xml_node parent, const QString& text, double height, double cx,
                          double cy, const QString& cut_index, const QString& font = TEXT_FONT);

// Appends to parent the built-in layer (CutSetting type="Scan", index 0,
// name "QR Serial") made from the settings' `laser` section. Returns it.
pugi::xml_node default_cut_setting(pugi::xml_node parent, const json& laser);

// The whole job text for a serial: declaration line and document, written
// by the one document writer. cfg is the settings tree. With a template
// (a path; empty = none), the template's layers and other elements are kept,
// its shapes dropped, and the shape goes on its first layer.
// Throws (nothing else happens) when the code cannot be made, the template
// can't be read or isn't XML (FileError / ValueError naming it), has no
// layers ("Template {path} has no layers (CutSetting)") or no layer index.
QString build_lbrn2(const QString& serial, const json& cfg, const QString& template_path = {});

// Builds the job and writes it to path (UTF-8, platform line ends); the file
// is only touched once the text is complete. Returns path.
QString write_job(const QString& serial, const json& cfg, const QString& path,
                  const QString& template_path = {});

} // namespace qr_job
