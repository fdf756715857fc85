#include "check/job_check.h"

#include "check/code_reader.h"
#include "check/detail.h"
#include "check/lbrn_render.h"
#include "qr_job/codes.h"
#include "qr_job/lbrn_doc.h"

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
// codes take well under the blink of an eye.
constexpr double PX_PER_MODULE = 5;
constexpr double FINE_PX_PER_MODULE = 8;
// White (or whatever else is marked) around the code, as a scanner sees it.
constexpr double QUIET_MODULES = 4;
// Only a code of thousands of modules would reach it.
constexpr double MAX_SIDE_PX = 2400;
// Below this a module is nothing a laser can mark.
constexpr double NO_SIZE_MM = 0.001;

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
        throw CheckError(QStringLiteral("The job could not be read: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Draws the area of one code and reads it back. The area is drawn in the
// code's own frame: whatever turn, mirror or stretch its transforms give it,
// the code shows upright and square, as a scanner held square to it sees
// it, with every mark that reaches into it. (ZXing itself reads codes turned
// at some angles, mirrored or stretched less reliably than a scanner.)
class CodeReader {
public:
    CodeReader(const lbrn_render::Scene& scene, const QString& kind, int modules)
        : scene_(scene), kind_(kind), modules_(std::max(1, modules))
    {}

    // The code fills `square` (its own coordinates), placed by t. Throws
    // CheckError starting with `subject` unless it reads as the serial.
    void expect(const QString& subject, const QTransform& t, const QRectF& square, const QString& serial) const
    {
        const double module_own = square.width() / modules_;
        if (!(module_own * stretch(t).first >= NO_SIZE_MM))
            throw CheckError(subject + QStringLiteral(" is drawn at no size"));
        bool invertible = false;
        const QTransform to_own = t.inverted(&invertible);
        if (!invertible) throw CheckError(subject + QStringLiteral(" is drawn at no size"));

        // A code the reader misses at the usual resolution (rare) gets a
        // second, finer and smoothed, look.
        const QRectF area = square.adjusted(-QUIET_MODULES * module_own, -QUIET_MODULES * module_own,
                                            QUIET_MODULES * module_own, QUIET_MODULES * module_own);
        QImage image;
        for (const auto& [px_per_module, smooth] : {std::pair{PX_PER_MODULE, false}, std::pair{FINE_PX_PER_MODULE, true}}) {
            image = draw(to_own, area, px_per_module / module_own, smooth);
            if (auto code = nearest(read_codes(image, {kind_}), image)) {
                if (code->text == serial) return;
                throw CheckError(subject +
                                 QStringLiteral(" reads %1 instead of %2").arg(quoted(code->text), quoted(serial)));
            }
        }
        // Say what is there when it is another code type.
        if (auto other = nearest(read_codes(image), image))
            throw CheckError(subject + QStringLiteral(" is a %1, not a %2")
                                           .arg(qr_job::code_type_label(other->kind), qr_job::code_type_label(kind_)));
        throw CheckError(subject + QStringLiteral(" does not read"));
    }

private:
    // `area` of the code's own frame (+Y up) at px_per_unit, drawn into a
    // buffer kept from one code to the next (until the next draw).
    QImage draw(const QTransform& to_own, const QRectF& area, double px_per_unit, bool smooth) const
    {
        const int side = std::max(1, int(std::ceil(std::min(area.width() * px_per_unit, MAX_SIDE_PX))));
        px_per_unit = side / area.width();
        const int stride = (side + 3) & ~3; // scan lines 32-bit aligned
        if (buffer_.size() < size_t(stride) * size_t(side)) buffer_.resize(size_t(stride) * size_t(side));
        QImage image(buffer_.data(), side, side, stride, QImage::Format_Grayscale8);
        const QTransform own_to_px(px_per_unit, 0, 0, -px_per_unit, -area.left() * px_per_unit,
                                   area.bottom() * px_per_unit);
        scene_.render_into(image, to_own * own_to_px, smooth);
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
    QString kind_;
    int modules_;
    mutable std::vector<uchar> buffer_;
};

void expect_text(const QString& subject, const pugi::xml_node& shape, const QString& want)
{
    if (!has_type(shape, "Text")) throw CheckError(subject + QStringLiteral(" is missing from the job"));
    const QString got = attr(shape, "Str");
    if (got != want) throw CheckError(subject + QStringLiteral(" holds %1 instead of %2").arg(quoted(got), quoted(want)));
}

// A saved program's job against the program, shape by shape: Program::build
// puts each code (or text) in its spot's place and keeps every other shape,
// and the nudge only changes transforms.
class ProgramWalk {
public:
    ProgramWalk(const Program& program, const QString& serial, const CodeReader* codes)
        : program_(program), serial_(serial), codes_(codes)
    {
        for (const LayerRecord& l : program.layers()) {
            names_.insert(l.index, l.name);
            if (l.qr) qr_layers_.insert(l.index);
        }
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
                expect_text(QStringLiteral("The text %1 on layer %2").arg(quoted(str), layer_name(p)), j, want);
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
        const QString subject = QStringLiteral("The %1 at spot %2 on layer %3")
                                    .arg(codes_ ? QStringLiteral("code") : QStringLiteral("text"))
                                    .arg(spots_)
                                    .arg(layer_name(p));
        if (!codes_) {
            expect_text(subject, j, serial_);
            return;
        }
        if (!has_type(j, "Group")) throw CheckError(subject + QStringLiteral(" is missing from the job"));
        const double side = std::min(side_of(p, "W"), side_of(p, "H"));
        codes_->expect(subject, t, QRectF(-side / 2, -side / 2, side, side), serial_);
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
        throw CheckError(QStringLiteral("The job does not hold the shapes of program %1").arg(program_.name()));
    }

    const Program& program_;
    QString serial_;
    const CodeReader* codes_;
    QHash<QString, QString> names_;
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
        throw CheckError(QStringLiteral("The job could not be read: %1").arg(QString::fromUtf8(e.what())));
    }
    const pugi::xml_node root = doc.document_element();
    const QString kind = code_kind(expect.kind);
    const bool as_text = kind == QLatin1String("text");

    std::optional<lbrn_render::Scene> scene;
    std::optional<CodeReader> codes;
    if (!as_text) {
        try {
            scene.emplace(root);
        } catch (const std::exception& e) {
            throw CheckError(QStringLiteral("The job could not be read: %1").arg(QString::fromUtf8(e.what())));
        }
        codes.emplace(*scene, kind, int(qr_job::qr_matrix(serial, expect.ecc, kind).size()));
    }

    if (expect.program) {
        ProgramWalk walk(*expect.program, serial, codes ? &*codes : nullptr);
        walk.pair(expect.program->root().document_element(), root, QTransform());
        return;
    }

    const std::vector<pugi::xml_node> shapes = shapes_of(root);
    const QString subject = as_text ? QStringLiteral("The Quick Serialize text") : QStringLiteral("The Quick Serialize code");
    if (shapes.size() != 1)
        throw CheckError(QStringLiteral("The job holds %1 shapes where Quick Serialize writes one").arg(shapes.size()));
    const pugi::xml_node shape = shapes.front();
    if (as_text) {
        expect_text(subject, shape, serial);
        return;
    }
    if (!has_type(shape, "Group")) throw CheckError(subject + QStringLiteral(" is missing from the job"));
    const double side = expect.size_mm;
    codes->expect(subject, own_transform(shape),
                  QRectF(expect.centre.x() - side / 2, expect.centre.y() - side / 2, side, side), serial);
}

void check_job_file(const QString& path, const QString& serial, const Expectation& expect)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw CheckError(QStringLiteral("The job file %1 could not be read back: %2").arg(path, f.errorString()));
    check_job(QString::fromUtf8(f.readAll()), serial, expect);
}

} // namespace check
