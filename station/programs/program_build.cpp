// Building a job from a saved program: a deep copy of the document gets the
// layer adjustments, the serial in its {SERIAL} texts and the serial's code
// (or text) in place of each QR spot, and goes out through the one document
// writer. The program's document and state are only read.

#include "programs/program.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "common/text.h"
#include "programs/program_detail.h"
#include "qr_job/codes.h"
#include "qr_job/lbrn_doc.h"
#include "qr_job/quick_job.h"

#include <QFileInfo>
#include <cmath>
#include <string>

using namespace program_detail;

namespace {

// The file's form of an adjusted value (already times the scale): passes
// and frequency as whole numbers (halves to even); power, speed and pulse
// rounded to 4 decimals, shortest form, whole values without a point.
std::string stored_value(const std::string& key, double v)
{
    if (key == "passes" || key == "frequency") return num::fixed(std::nearbyint(v) + 0.0, 0);
    std::string s = num::fixed_trimmed(v, 4);
    if (s == "-0") s = "0";
    return s;
}

void apply_adjustments(pugi::xml_node root, const json& adjust)
{
    if (!adjust.is_object()) return;
    for (pugi::xml_node layer : layer_elements(root)) {
        auto index = layer_index(layer);
        if (!index) continue;
        auto member = adjust.find(index->toStdString());
        if (member == adjust.end() || !member->is_object()) continue;
        for (auto it = member->begin(); it != member->end(); ++it) {
            // Keys other than the five, and values that are not numbers, can
            // only come from a hand-edited file; they are passed over.
            const Adjustable* a = find_adjustable(it.key());
            if (!a || !it->is_number()) continue;
            pugi::xml_node el = setting_element(layer, *a);
            if (!el) el = layer.append_child(a->elements.front().c_str());
            pugi::xml_attribute v = el.attribute("Value");
            if (!v) v = el.append_attribute("Value");
            v.set_value(stored_value(a->key, it->get<double>() * a->scale).c_str());
        }
    }
}

void put_serial_in_texts(pugi::xml_node root, const QString& serial)
{
    const std::string token = SERIAL_TOKEN.toStdString();
    const std::string value = serial.toStdString();
    std::vector<pugi::xml_node> texts;
    for_each_shape(root, [&](pugi::xml_node s) {
        if (std::strcmp(s.attribute("Type").value(), "Text") == 0 &&
            std::string_view(s.attribute("Str").value()).find(token) != std::string::npos)
            texts.push_back(s);
    });
    for (pugi::xml_node s : texts) {
        std::string str = s.attribute("Str").value();
        for (size_t at = str.find(token); at != std::string::npos; at = str.find(token, at + value.size()))
            str.replace(at, token.size(), value);
        s.attribute("Str").set_value(str.c_str());
        // The outline LightBurn saved for the old text would be marked
        // instead of the new one.
        while (pugi::xml_node backup = s.child("BackupPath")) lbrn::remove_element(backup);
    }
}

// W or H of a spot as a positive number; a spot without a usable size can't
// carry the serial, and a job without it must not be marked.
double spot_side(const pugi::xml_node& spot, const char* attr)
{
    const char* text = spot.attribute(attr).value();
    const double v = num::parse_double(std::string_view(text)).value_or(0.0);
    if (v <= 0)
        throw ValueError(QStringLiteral("A QR spot on layer %1 has no usable size (%2 \"%3\")")
                             .arg(QString::fromUtf8(spot.attribute("CutIndex").value()), QString::fromUtf8(attr),
                                  QString::fromUtf8(text)));
    return v;
}

} // namespace

QString Program::build(const QString& serial, const QString& ecc, const QString& kind) const
{
    pugi::xml_document doc;
    doc.reset(*root_);
    pugi::xml_node root = doc.document_element();

    auto adjust = state_.find("adjust");
    if (adjust != state_.end()) apply_adjustments(root, *adjust);
    put_serial_in_texts(root, serial);

    std::vector<QString> qr_layers;
    for (const LayerRecord& l : layers())
        if (l.qr) qr_layers.push_back(l.index);

    // The code is made first, so a serial that can't be encoded stops the
    // job even when the program has no QR spot.
    const bool as_text = kind == QStringLiteral("text");
    qr_job::Matrix matrix;
    if (!as_text) matrix = qr_job::qr_matrix(serial, ecc, kind);

    std::vector<pugi::xml_node> spots;
    for_each_shape(root, [&](pugi::xml_node s) {
        if (std::strcmp(s.attribute("Type").value(), "Rect") != 0) return;
        pugi::xml_attribute cut = s.attribute("CutIndex");
        if (cut && std::find(qr_layers.begin(), qr_layers.end(), QString::fromUtf8(cut.value())) != qr_layers.end())
            spots.push_back(s);
    });
    for (pugi::xml_node spot : spots) {
        const double w = spot_side(spot, "W"), h = spot_side(spot, "H");
        const QString cut = QString::fromUtf8(spot.attribute("CutIndex").value());
        pugi::xml_node parent = spot.parent();
        pugi::xml_node shape;
        if (as_text) {
            double height = std::min(h, w / (qr_job::TEXT_WIDTH_PER_CHAR * std::max(1, text::code_points(serial))));
            shape = qr_job::text_shape(parent, serial, height, 0, 0, cut);
        } else {
            shape = qr_job::qr_group(parent, matrix, std::min(w, h), 0, 0, cut);
        }
        // The spot's transform, copied as it stands: the code takes the
        // spot's centre, rotation, scale and mirroring. A spot without an
        // XForm sits at the identity, as LightBurn reads it; so does its code.
        pugi::xml_node spot_xform = spot.child("XForm");
        const char* xform_text = spot_xform ? spot_xform.child_value() : "1 0 0 1 0 0";
        shape.child("XForm").text().set(xform_text);
        parent.insert_move_before(shape, spot);
        lbrn::remove_element(spot);
    }
    return lbrn::write_document(doc);
}

QString Program::write_job(const QString& serial, const QString& path, const QString& ecc, const QString& kind) const
{
    const QString text = build(serial, ecc, kind);
    lbrn::write_text_file(path, text);
    return path;
}
