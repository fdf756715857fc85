#include "check/job_check.h"

#include "check/code_reader.h"
#include "check/detail.h"
#include "check/lbrn_render.h"
#include "qr_job/codes.h"
#include "qr_job/lbrn_doc.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QSet>
#include <cmath>
#include <cstring>
#include <limits>
#include <pugixml.hpp>
#include <vector>

namespace check {

namespace {

// Enough for ZXing to read every code type, and few enough pixels that 50
// codes take well under the blink of an eye; counted across the code's
// narrower modules when it is stretched.
constexpr double PX_PER_MODULE = 5;
constexpr double FINE_PX_PER_MODULE = 8;
// White (or whatever else is marked) around the code, as a scanner sees it.
constexpr double QUIET_MODULES = 4;
// Only a code of thousands of modules would reach it.
constexpr double MAX_SIDE_PX = 2400;
// Below this a module is nothing a laser can mark.
constexpr double NO_SIZE_MM = 0.001;
// Handheld imagers are made to read a code tilted up to about 65° away,
// foreshortened to 0.42 of its width (2.4:1); a code marked stretched
// further is beyond them even held square, whatever the decoder here makes
// of a clean drawing (it reads a Data Matrix squashed 12:1).
constexpr double MAX_STRETCH = 2.5;

QString tr(const char* text)
{
    return QCoreApplication::translate("check", text);
}

QString quoted(const QString& s)
{
    constexpr int keep = 40;
    return QLatin1Char('\'') + (s.size() > keep ? s.left(keep - 1) + QChar(0x2026) : s) + QLatin1Char('\'');
}

std::vector<pugi::xml_node> shapes_of(const pugi::xml_node& parent)
{
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node s : parent.children("Shape")) out.push_back(s);
    return out;
}

bool has_type(const pugi::xml_node& shape, const char* type)
{
    return std::strcmp(shape.attribute("Type").value(), type) == 0;
}

QString attr(const pugi::xml_node& n, const char* name)
{
    return QString::fromUtf8(n.attribute(name).value());
}

QTransform own_transform(const pugi::xml_node& shape)
{
    try {
        return to_qt(lbrn::_xform(shape));
    } catch (const std::exception& e) {
        throw CheckError(tr("The job could not be read: %1").arg(QString::fromUtf8(e.what())));
    }
}

// The job's layer names by index, as the screens show them.
QHash<QString, QString> layer_names(const pugi::xml_node& root)
{
    QHash<QString, QString> names;
    for (pugi::xml_node cs : root.children()) {
        if (std::strcmp(cs.name(), "CutSetting") != 0 && std::strcmp(cs.name(), "CutSetting_Img") != 0) continue;
        const QString index = QString::fromUtf8(cs.child("index").attribute("Value").value());
        const QString name = QString::fromUtf8(cs.child("name").attribute("Value").value());
        bool whole = false;
        const int n = index.toInt(&whole);
        names.insert(index, !name.isEmpty() ? name
                            : whole         ? QStringLiteral("C%1").arg(n, 2, 10, QChar(u'0'))
                                            : QStringLiteral("C") + index);
    }
    return names;
}

// The code's layer: that of its marks (LightBurn marks each shape on its own
// layer, whatever its group says).
QString code_layer(const pugi::xml_node& group)
{
    const pugi::xml_node first = group.child("Children").child("Shape");
    return first ? attr(first, "CutIndex") : attr(group, "CutIndex");
}

// The stretch of a transform without its turn or mirror: the symmetric
// factor P of its linear part L = R·P (R turns and mirrors). P maps the
// code's own frame onto a copy of what is marked that differs from it by a
// turn or mirror only: the same side lengths and angles.
QTransform stretch_only(const QTransform& t)
{
    const double g11 = t.m11() * t.m11() + t.m12() * t.m12(); // |own x axis|²
    const double g22 = t.m21() * t.m21() + t.m22() * t.m22();
    const double g12 = t.m11() * t.m21() + t.m12() * t.m22();
    const double det = std::fabs(t.m11() * t.m22() - t.m12() * t.m21());
    const double root = std::sqrt(g11 + g22 + 2 * det); // P = (G + |det|·I) / root
    return QTransform((g11 + det) / root, g12 / root, g12 / root, (g22 + det) / root, 0, 0);
}

// The quiet zone the code type asks for, in modules.
double quiet_zone(const QString& kind)
{
    if (kind == QLatin1String("datamatrix")) return 1;
    if (kind == QLatin1String("micro")) return 2;
    return 4;
}

// One code of the job: where it is, what it is called and what it is made of.
struct Code {
    QString subject;     // "The code at spot 2 on layer QR"
    QTransform t;        // its own frame to the workspace
    QRectF square;       // the code in its own frame
    QString layer;       // index of the layer its modules are on
    pugi::xml_node group; // the group of its modules
};

// Draws the area of one code as it is marked and reads it back. The area is
// drawn with only the turn and mirror of its transforms taken out (scanners
// read a code at any turn, mirrored or not); a stretch stays, so a code
// squashed beyond reading fails here as it would at the scanner.
class CodeReader {
public:
    CodeReader(const lbrn_render::Scene& scene, const QHash<QString, QString>& names, const QString& kind,
               int modules)
        : scene_(scene), names_(names), kind_(kind), modules_(std::max(1, modules))
    {}

    // Throws CheckError starting with the code's subject unless it reads as
    // the serial; says why where it is known.
    void expect(const Code& code, const QString& serial) const
    {
        const QString layer = names_.value(code.layer, code.layer);
        if (scene_.layers().off.contains(code.layer))
            throw CheckError(tr("%1 is on layer %2, whose output is off: it would not be marked").arg(code.subject, layer));
        const double module_own = code.square.width() / modules_;
        const auto [narrow, wide] = stretch(code.t);
        if (!(module_own * narrow >= NO_SIZE_MM)) throw CheckError(tr("%1 is drawn at no size").arg(code.subject));
        if (scene_.layers().traced.contains(code.layer))
            throw CheckError(tr("%1 is on layer %2, a line (Cut) layer: its modules would be outlined, not filled")
                                 .arg(code.subject, layer));
        if (wide > MAX_STRETCH * narrow)
            throw CheckError(tr("%1 is stretched %2:1").arg(code.subject, ratio(wide / narrow)));
        bool invertible = false;
        const QTransform to_own = code.t.inverted(&invertible);
        if (!invertible) throw CheckError(tr("%1 is drawn at no size").arg(code.subject));

        // Workspace to a frame like the code's own, turns and mirrors taken out.
        const QTransform keep = stretch_only(code.t);
        const QRectF own_area = code.square.adjusted(-QUIET_MODULES * module_own, -QUIET_MODULES * module_own,
                                                     QUIET_MODULES * module_own, QUIET_MODULES * module_own);
        // A code the reader misses at the usual resolution (rare) gets a
        // second, finer and smoothed, look.
        QImage image;
        for (const auto& [px_per_module, smooth] : {std::pair{PX_PER_MODULE, false}, std::pair{FINE_PX_PER_MODULE, true}}) {
            image = draw(to_own * keep, keep.mapRect(own_area), px_per_module / (module_own * narrow), smooth);
            if (auto read = nearest(read_codes(image, {kind_}), image)) {
                if (read->text == serial) return;
                throw CheckError(tr("%1 reads %2 instead of %3").arg(code.subject, quoted(read->text), quoted(serial)));
            }
        }
        // Say what is there when it is another code type.
        if (auto other = nearest(read_codes(image), image))
            throw CheckError(tr("%1 is a %2, not a %3")
                                 .arg(code.subject, qr_job::code_type_label(other->kind),
                                      qr_job::code_type_label(kind_)));
        // The stretch is why when the code reads without it (this draw
        // takes the buffer `image` shows).
        if (wide > narrow * 1.01) {
            const QImage upright = draw(to_own, own_area, FINE_PX_PER_MODULE / module_own, true);
            if (auto read = nearest(read_codes(upright, {kind_}), upright); read && read->text == serial)
                throw CheckError(tr("%1 is stretched %2:1").arg(code.subject, ratio(wide / narrow)));
        }
        // Or what else is marked where the code needs blank space.
        const double quiet = quiet_zone(kind_) * module_own;
        const QStringList others =
            scene_.layers_reaching(code.t.map(QPolygonF(code.square.adjusted(-quiet, -quiet, quiet, quiet))), code.group);
        if (!others.isEmpty()) {
            QStringList named;
            for (const QString& index : others) named << names_.value(index, index);
            throw CheckError((named.size() == 1 ? tr("%1 does not read: marks of layer %2 reach into its quiet zone")
                                                : tr("%1 does not read: marks of layers %2 reach into its quiet zone"))
                                 .arg(code.subject, named.join(QStringLiteral(", "))));
        }
        throw CheckError(tr("%1 does not read").arg(code.subject));
    }

private:
    // 50, 2.5 (C numbers, as the log has them).
    static QString ratio(double r)
    {
        return QString::number(r >= 10 ? std::round(r) : std::round(r * 10) / 10);
    }

    // `area` of a frame (+Y up) that `to_frame` maps the workspace to, at
    // px_per_unit, drawn into a buffer kept from one code to the next (until
    // the next draw).
    QImage draw(const QTransform& to_frame, const QRectF& area, double px_per_unit, bool smooth) const
    {
        px_per_unit = std::min(px_per_unit, MAX_SIDE_PX / std::max(area.width(), area.height()));
        const int w = std::max(1, int(std::ceil(area.width() * px_per_unit)));
        const int h = std::max(1, int(std::ceil(area.height() * px_per_unit)));
        const int stride = (w + 3) & ~3; // scan lines 32-bit aligned
        if (buffer_.size() < size_t(stride) * size_t(h)) buffer_.resize(size_t(stride) * size_t(h));
        QImage image(buffer_.data(), w, h, stride, QImage::Format_Grayscale8);
        const QTransform frame_to_px(px_per_unit, 0, 0, -px_per_unit, -area.left() * px_per_unit,
                                     area.bottom() * px_per_unit);
        scene_.render_into(image, to_frame * frame_to_px, smooth);
        return image;
    }

    // The code read nearest the image's middle, where the code should be.
    static std::optional<ReadCode> nearest(const std::vector<ReadCode>& codes, const QImage& image)
    {
        const QPointF at(image.width() / 2.0, image.height() / 2.0);
        std::optional<ReadCode> best;
        double best_d = std::numeric_limits<double>::infinity();
        for (const ReadCode& c : codes) {
            const QPointF d = c.centre() - at;
            const double dist = std::hypot(d.x(), d.y());
            if (dist < best_d) {
                best_d = dist;
                best = c;
            }
        }
        return best;
    }

    const lbrn_render::Scene& scene_;
    const QHash<QString, QString>& names_;
    QString kind_;
    int modules_;
    mutable std::vector<uchar> buffer_;
};

void expect_text(const QString& subject, const pugi::xml_node& shape, const QString& want)
{
    if (!has_type(shape, "Text")) throw CheckError(tr("%1 is missing from the job").arg(subject));
    const QString got = attr(shape, "Str");
    if (got != want) throw CheckError(tr("%1 holds %2 instead of %3").arg(subject, quoted(got), quoted(want)));
}

// The serial as text in place of a code: it too must be marked.
void expect_marked_text(const QString& subject, const pugi::xml_node& shape, const QString& want,
                        const lbrn_render::Layers& layers, const QHash<QString, QString>& names)
{
    expect_text(subject, shape, want);
    const QString index = attr(shape, "CutIndex");
    if (layers.off.contains(index))
        throw CheckError(tr("%1 is on layer %2, whose output is off: it would not be marked")
                             .arg(subject, names.value(index, index)));
}

// A saved program's job against the program, shape by shape: Program::build
// puts each code (or text) in its spot's place and keeps every other shape,
// and the nudge only changes transforms.
class ProgramWalk {
public:
    ProgramWalk(const Program& program, const QString& serial, const CodeReader* codes,
                const lbrn_render::Layers& layers, const QHash<QString, QString>& names)
        : program_(program), serial_(serial), codes_(codes), layers_(layers), names_(names)
    {
        for (const LayerRecord& l : program.layers())
            if (l.qr) qr_layers_.insert(l.index);
    }

    void pair(const pugi::xml_node& program_parent, const pugi::xml_node& job_parent, const QTransform& running)
    {
        const std::vector<pugi::xml_node> ps = shapes_of(program_parent), js = shapes_of(job_parent);
        if (ps.size() != js.size()) mismatch();
        for (size_t i = 0; i < ps.size(); ++i) {
            const pugi::xml_node p = ps[i], j = js[i];
            const QTransform t = own_transform(j) * running;
            if (has_type(p, "Rect") && qr_layers_.contains(attr(p, "CutIndex"))) {
                spot(p, j, t);
                continue;
            }
            const QString str = attr(p, "Str");
            if (has_type(p, "Text") && str.contains(SERIAL_TOKEN)) {
                QString want = str;
                want.replace(SERIAL_TOKEN, serial_);
                expect_text(tr("The text %1 on layer %2").arg(quoted(str), layer_name(p)), j, want);
            }
            const pugi::xml_node p_kids = p.child("Children"), j_kids = j.child("Children");
            if (p_kids) {
                if (!j_kids) mismatch();
                pair(p_kids, j_kids, t);
            }
        }
    }

private:
    void spot(const pugi::xml_node& p, const pugi::xml_node& j, const QTransform& t)
    {
        ++spots_;
        const QString subject = (codes_ ? tr("The code at spot %1 on layer %2") : tr("The text at spot %1 on layer %2"))
                                    .arg(spots_)
                                    .arg(layer_name(p));
        if (!codes_) {
            expect_marked_text(subject, j, serial_, layers_, names_);
            return;
        }
        if (!has_type(j, "Group")) throw CheckError(tr("%1 is missing from the job").arg(subject));
        const double side = std::min(side_of(p, "W"), side_of(p, "H"));
        codes_->expect({subject, t, QRectF(-side / 2, -side / 2, side, side), code_layer(j), j}, serial_);
    }

    static double side_of(const pugi::xml_node& p, const char* name)
    {
        bool ok = false;
        const double v = attr(p, name).toDouble(&ok);
        return ok && std::isfinite(v) && v > 0 ? v : 0;
    }

    QString layer_name(const pugi::xml_node& p) const
    {
        const QString index = attr(p, "CutIndex");
        return names_.value(index, index);
    }

    [[noreturn]] void mismatch() const
    {
        throw CheckError(tr("The job does not hold the shapes of program %1").arg(program_.name()));
    }

    const Program& program_;
    QString serial_;
    const CodeReader* codes_;
    const lbrn_render::Layers& layers_;
    const QHash<QString, QString>& names_;
    QSet<QString> qr_layers_;
    int spots_ = 0;
};

} // namespace

Expectation Expectation::from_settings(const json& cfg, const Program* program)
{
    Expectation e;
    e.kind = setting_text(cfg, "qr.type", "qr");
    e.ecc = setting_text(cfg, "qr.error_correction", "M");
    if (program) e.program = *program;
    e.size_mm = setting_number(cfg, "qr.size_mm").value_or(0);
    const auto [cx, cy] = config::bed_center(cfg);
    e.centre = QPointF(cx, cy);
    return e;
}

void check_job(const QString& job_text, const QString& serial, const Expectation& expect)
{
    pugi::xml_document doc;
    try {
        lbrn::parse_document(doc, job_text, QStringLiteral("Job"));
    } catch (const std::exception& e) {
        throw CheckError(tr("The job could not be read: %1").arg(QString::fromUtf8(e.what())));
    }
    const pugi::xml_node root = doc.document_element();
    const QString kind = code_kind(expect.kind);
    const bool as_text = kind == QLatin1String("text");
    const QHash<QString, QString> names = layer_names(root);
    const lbrn_render::Layers layers = lbrn_render::Layers::of(root);

    std::optional<lbrn_render::Scene> scene;
    std::optional<CodeReader> codes;
    if (!as_text) {
        try {
            scene.emplace(root);
        } catch (const std::exception& e) {
            throw CheckError(tr("The job could not be read: %1").arg(QString::fromUtf8(e.what())));
        }
        codes.emplace(*scene, names, kind, int(qr_job::qr_matrix(serial, expect.ecc, kind).size()));
    }

    if (expect.program) {
        ProgramWalk walk(*expect.program, serial, codes ? &*codes : nullptr, layers, names);
        walk.pair(expect.program->root().document_element(), root, QTransform());
        return;
    }

    const std::vector<pugi::xml_node> shapes = shapes_of(root);
    const QString subject = as_text ? tr("The Quick Serialize text") : tr("The Quick Serialize code");
    if (shapes.size() != 1)
        throw CheckError(tr("The job holds %1 shapes where Quick Serialize writes one").arg(shapes.size()));
    const pugi::xml_node shape = shapes.front();
    if (as_text) {
        expect_marked_text(subject, shape, serial, layers, names);
        return;
    }
    if (!has_type(shape, "Group")) throw CheckError(tr("%1 is missing from the job").arg(subject));
    const double side = expect.size_mm;
    codes->expect({subject, own_transform(shape),
                   QRectF(expect.centre.x() - side / 2, expect.centre.y() - side / 2, side, side), code_layer(shape),
                   shape},
                  serial);
}

void check_job_file(const QString& path, const QString& serial, const Expectation& expect)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw CheckError(tr("The job file %1 could not be read back: %2").arg(path, f.errorString()));
    check_job(QString::fromUtf8(f.readAll()), serial, expect);
}

} // namespace check
