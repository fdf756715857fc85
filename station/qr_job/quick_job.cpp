/*
 * Turns a serial and the settings tree into LightBurn project text and writes it to a file.
 * build_lbrn2 settles the kind, size and centre, makes the code matrix, then prepares a root
 * element from the template or from scratch. That step also yields the cut index, which ties the
 * new shape to its layer, so it has to come before qr_group or text_shape appends the shape.
 * Settings are read through small helpers that share one notion of an absent value.
 */
#include "qr_job/quick_job.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "config/config.h"
#include "qr_job/lbrn_doc.h"

#include <cmath>
#include <vector>

namespace qr_job {

namespace {

const json* member(const json& obj, const char* key)
{
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    // A key holding null counts as absent, so it gets the fallback or the "missing" error just as
    // a key that isn't there.
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}

const json& section(const json& cfg, const char* name)
{
    // Static because a reference to it is returned and must outlive the call. A section that is
    // missing or not an object reads as empty, so each lookup in it finds nothing.
    static const json empty = json::object();
    const json* s = member(cfg, name);
    return s && s->is_object() ? *s : empty;
}

// A setting read as a real number; numbers typed as text count too.
double number(const json* v, const char* key, double fallback, bool required)
{
    // The fallback stands in only for an absent value; one that is present but not a number throws
    // below, even when the setting is optional.
    if (!v) {
        if (required) throw ValueError(QStringLiteral("Setting %1 is missing").arg(key));
        return fallback;
    }
    if (v->is_number()) return v->get<double>();
    if (v->is_string())
        if (auto d = num::parse_double(v->get_ref<const std::string&>())) return *d;
    throw ValueError(QStringLiteral("Setting %1 is not a number").arg(key));
}

QString text_setting(const json* v, const QString& fallback)
{
    if (!v) return fallback;
    if (v->is_string()) return QString::fromStdString(v->get<std::string>());
    // Other types give their JSON text, so a bare 5 in the settings becomes "5".
    return QString::fromStdString(v->dump());
}

bool truth(const json* v)
{
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string() || v->is_array() || v->is_object()) return !v->empty();
    return false;
}

// A laser setting as the settings file holds it: whole numbers as plain
// digits (30, 1000), fractions in their shortest exact form (0.05).
std::string settings_value(const json& laser, const char* key)
{
    const json* v = member(laser, key);
    if (!v) throw ValueError(QStringLiteral("Setting laser.%1 is missing").arg(key));
    if (v->is_number_integer()) return v->dump();
    if (v->is_number_float()) {
        double d = v->get<double>();
        // Without this a whole number stored as a float would be dumped with its fraction, 1000.0
        // instead of 1000. Values of 1e15 and above keep the dumped form.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return num::fixed(d, 0);
        return v->dump();
    }
    if (v->is_string()) return v->get<std::string>();
    return v->dump();
}

void value_child(pugi::xml_node parent, const char* name, const std::string& value)
{
    parent.append_child(name).append_attribute("Value").set_value(value.c_str());
}

std::string utf8(const QString& s)
{
    return s.toStdString();
}

} // namespace

pugi::xml_node qr_group(pugi::xml_node parent, const Matrix& matrix, double size, double cx,
                        double cy, const QString& cut_index)
{
    const std::string index = utf8(cut_index);
    pugi::xml_node group = parent.append_child("Shape");
    group.append_attribute("Type").set_value("Group");
    group.append_attribute("CutIndex").set_value(index.c_str());
    group.append_child("XForm").text().set("1 0 0 1 0 0");
    pugi::xml_node children = group.append_child("Children");

    const int n = int(matrix.size());
    // An empty matrix leaves a group with no rectangles and avoids dividing by zero below.
    if (n == 0) return group;
    const double mod = size / n;
    // The code's top left corner. Y grows upward, so the top edge is cy plus half the size and
    // rows count down from it.
    const double left = cx - size / 2;
    const double top = cy + size / 2;
    // A run covers a single row, so its height is one module and only the width varies.
    const std::string h = lbrn::_fmt(mod);
    for (const Run& run : row_runs(matrix)) {
        // Rectangles are placed by their centres. For size 20, n 25 and centre (50, 50), a module
        // is 0.8 and the corner (40, 60); a run of 7 at row 0, column 0 is 5.6 wide and centred on
        // (42.8, 59.6).
        const double w = run.length * mod;
        const double x = left + run.col * mod + w / 2;
        const double y = top - (run.row + 0.5) * mod;
        pugi::xml_node rect = children.append_child("Shape");
        rect.append_attribute("Type").set_value("Rect");
        rect.append_attribute("CutIndex").set_value(index.c_str());
        rect.append_attribute("W").set_value(lbrn::_fmt(w).c_str());
        rect.append_attribute("H").set_value(h.c_str());
        rect.append_attribute("Cr").set_value("0");
        const std::string xf = "1 0 0 1 " + lbrn::_fmt(x) + ' ' + lbrn::_fmt(y);
        rect.append_child("XForm").text().set(xf.c_str());
    }
    return group;
}

pugi::xml_node text_shape(pugi::xml_node parent, const QString& text, double height, double cx,
                          double cy, const QString& cut_index, const QString& font)
{
    pugi::xml_node shape = parent.append_child("Shape");
    auto attr = [&](const char* name, const std::string& value) {
        shape.append_attribute(name).set_value(value.c_str());
    };
    attr("Type", "Text");
    attr("CutIndex", utf8(cut_index));
    attr("Font", utf8(font) + ",-1,100,5,50,0,0,0,0,0");
    attr("Str", utf8(text));
    attr("H", lbrn::_fmt(height));
    attr("LS", "0");
    attr("LnS", "0");
    attr("Ah", "1"); // Ah 1 / Av 2: LightBurn centres the line on its placement
    attr("Av", "2");
    attr("Weld", "1");
    attr("HasBackupPath", "0");
    const std::string xf = "1 0 0 1 " + lbrn::_fmt(cx) + ' ' + lbrn::_fmt(cy);
    shape.append_child("XForm").text().set(xf.c_str());
    return shape;
}

pugi::xml_node default_cut_setting(pugi::xml_node parent, const json& laser)
{
    pugi::xml_node cut = parent.append_child("CutSetting");
    cut.append_attribute("type").set_value("Scan");
    // A missing laser setting throws when the CutSetting is already under parent. build_lbrn2
    // works on a local document, so the half-made layer is discarded with it.
    const std::string power = settings_value(laser, "power_percent");
    value_child(cut, "index", "0");
    value_child(cut, "name", "QR Serial");
    value_child(cut, "minPower", power);
    value_child(cut, "maxPower", power);
    value_child(cut, "maxPower2", power);
    value_child(cut, "speed", settings_value(laser, "speed_mm_s"));
    value_child(cut, "interval", settings_value(laser, "interval_mm"));
    value_child(cut, "numPasses", settings_value(laser, "passes"));
    value_child(cut, "crossHatch", truth(member(laser, "cross_hatch")) ? "1" : "0");
    value_child(cut, "priority", "0");
    // Optional, unlike the settings above: absent, null or 0 writes no frequency element.
    const json* freq = member(laser, "frequency_khz");
    if (truth(freq)) {
        // kHz to whole hertz, truncated toward zero (30.5 gives 30500).
        double hz = std::trunc(number(freq, "laser.frequency_khz", 0, false) * 1000.0);
        // Checked again because truncation can reach zero: 0.0005 kHz is 0.5 Hz and becomes 0.
        if (hz != 0) value_child(cut, "frequency", num::fixed(hz, 0));
    }
    return cut;
}

QString build_lbrn2(const QString& serial, const json& cfg, const QString& template_path)
{
    const json& qr = section(cfg, "qr");
    const QString kind = text_setting(member(qr, "type"), "qr");
    const bool is_text = kind == QLatin1String("text");
    // Only the text height has a default, 5 mm; a code without size_mm throws.
    const double size = is_text ? number(member(qr, "text_height_mm"), "qr.text_height_mm", 5, false)
                                : number(member(qr, "size_mm"), "qr.size_mm", 0, true);
    const auto [cx, cy] = config::bed_center(cfg);

    // The code comes first: a serial that can't be encoded stops the job
    // before any template is read.
    Matrix matrix;
    // Any type other than "text" is handed to qr_matrix as the kind of code to make.
    if (!is_text) matrix = qr_matrix(serial, text_setting(member(qr, "error_correction"), "M"), kind);

    pugi::xml_document doc;
    pugi::xml_node root;
    QString cut_index;
    if (!template_path.isEmpty()) {
        lbrn::read_document_file(doc, template_path);
        root = doc.document_element();
        // Collected first, because removing a shape while walking the children would break the
        // iteration. Only the root's direct Shape children are dropped; the layers beside them
        // stay.
        std::vector<pugi::xml_node> shapes;
        for (pugi::xml_node s : root.children("Shape")) shapes.push_back(s);
        for (pugi::xml_node s : shapes) lbrn::remove_element(s);

        // A CutSetting wins even when a CutSetting_Img stands earlier in the template; the image
        // layer is used only when there is no other.
        pugi::xml_node first = root.child("CutSetting");
        if (!first) first = root.child("CutSetting_Img");
        if (!first)
            throw ValueError(QStringLiteral("Template %1 has no layers (CutSetting)").arg(template_path));
        // A missing index child gives a null node whose attribute is null as well, so the one test
        // below covers both cases.
        pugi::xml_attribute value = first.child("index").attribute("Value");
        if (!value)
            throw ValueError(QStringLiteral("Template %1: its first layer (%2) has no index Value")
                                 .arg(template_path, QString::fromUtf8(first.name())));
        cut_index = QString::fromUtf8(value.value());
    } else {
        root = doc.append_child("LightBurnProject");
        root.append_attribute("AppVersion").set_value("1.7.00");
        root.append_attribute("FormatVersion").set_value("1");
        root.append_attribute("MaterialHeight").set_value("0");
        root.append_attribute("MirrorX").set_value("False");
        root.append_attribute("MirrorY").set_value("False");
        default_cut_setting(root, section(cfg, "laser"));
        // Must equal the index default_cut_setting writes, or the shape would refer to a layer the
        // project doesn't have.
        cut_index = "0";
    }

    if (is_text) {
        // An absent font and an empty one both end up as TEXT_FONT.
        QString font = text_setting(member(qr, "font"), QString());
        text_shape(root, serial, size, cx, cy, cut_index, font.isEmpty() ? TEXT_FONT : font);
    } else {
        qr_group(root, matrix, size, cx, cy, cut_index);
    }
    return lbrn::write_document(doc);
}

QString write_job(const QString& serial, const json& cfg, const QString& path,
                  const QString& template_path)
{
    const QString text = build_lbrn2(serial, cfg, template_path);
    lbrn::write_text_file(path, text);
    return path;
}

} // namespace qr_job
