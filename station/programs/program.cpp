/*
 * Loads a LightBurn project with its state file, answers questions about layers, spots and texts,
 * and saves what the operator changes. The constructor parses both files; after that the document
 * stays as read, and the setters copy the state, alter the copy and hand it to commit(), which
 * writes it before adopting it. layers() feeds qr_spots(), value() and set_value(), so each of
 * these walks the document again. Shapes and layers are matched by comparing index texts, not
 * numbers.
 */
#include "programs/program.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "common/values.h"
#include "programs/program_detail.h"
#include "qr_job/lbrn_doc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>

using namespace program_detail;

const std::vector<Adjustable>& ADJUSTABLE()
{
    // Built on the first call and kept for the whole run, so pointers into it from
    // find_adjustable() stay valid. The last column turns shown units into file units: a shown
    // frequency of 30 is 30000 in the file.
    static const std::vector<Adjustable> table = {
        {"passes", "Passes", {"numPasses"}, 1, "", 1},
        {"power", "Power", {"maxPower"}, 1, "%", 1},
        {"speed", "Speed", {"speed"}, 10, "mm/s", 1},
        {"frequency", "Frequency", {"frequency"}, 1, "kHz", 1000},
        {"pulse", "Pulse width", {"QPulseWidth", "qPulseWidth", "pulseWidth", "MOPAPulseWidth"}, 1, "ns", 1},
    };
    return table;
}

// Matches the key exactly, letter case included. Null marks an unknown key, which set_value()
// refuses and adjusted() passes over.
const Adjustable* find_adjustable(const std::string& key)
{
    for (const Adjustable& a : ADJUSTABLE())
        if (a.key == key) return &a;
    return nullptr;
}

bool is_qr_layer_name(const QString& name)
{
    return name.contains(QStringLiteral("qr"), Qt::CaseInsensitive);
}

namespace {

// A number held as a JSON string, such as "20", gives nullopt; nothing is converted.
std::optional<double> json_number(const json& v)
{
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
}

// The same value as far as a setting goes (the screens step by whole units,
// but a division by the scale may leave a last-bit difference).
bool same_value(double a, double b)
{
    // The tolerance grows with the larger value but never falls below 1e-9. At 20 it is 2e-8, so
    // 20 and 20.00000001 count as equal.
    return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

QString state_file_of(const QString& path, const QString& suffix)
{
    QFileInfo fi(path);
    // completeBaseName() cuts only the last extension: "part.v2.lbrn2" with ".station.json" gives
    // "part.v2.station.json" in the same folder.
    return fi.dir().filePath(fi.completeBaseName() + suffix);
}

} // namespace

// An absent key and a value that is not a number both give nullopt.
std::optional<double> LayerRecord::value(const std::string& key) const
{
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return json_number(*it);
}

json program_state_defaults()
{
    json d = json::object();
    d["device"] = "";
    d["adjust"] = json::object();
    d["scan_test"] = true;
    d["serials"] = json{{"source", "random"}};
    return d;
}

Program::Program(const QString& path)
    : path_(path),
      name_(QFileInfo(path).completeBaseName()),
      state_path_(state_file_of(path, QStringLiteral(".station.json")))
{
    auto doc = std::make_shared<pugi::xml_document>();
    lbrn::read_document_file(*doc, path);
    // A document without a root element has an empty name here, so it is refused as well.
    if (std::strcmp(doc->document_element().name(), "LightBurnProject") != 0)
        throw ValueError(QFileInfo(path).fileName() + QStringLiteral(" is not a LightBurn project"));
    root_ = std::move(doc);

    // The defaults come first, so a program without a state file is complete, and a file lacking
    // some members still gets them.
    state_ = program_state_defaults();
    if (QFileInfo::exists(state_path_)) {
        const QString file = QFileInfo(state_path_).fileName();
        json read;
        try {
            read = read_json_file(state_path_);
        } catch (const json::exception& e) {
            // Parser errors become a ValueError that names the state file, so the operator can
            // tell it from the program file.
            throw ValueError(QStringLiteral("Could not read %1: %2").arg(file, QString::fromUtf8(e.what())));
        }
        if (!read.is_object()) throw ValueError(QStringLiteral("%1 does not hold a JSON object").arg(file));
        // Each member of the file replaces the default of its name whole;
        // members the defaults lack follow in the file's order.
        for (auto it = read.begin(); it != read.end(); ++it) state_[it.key()] = it.value();
    }
}

QString Program::csv_path() const
{
    return state_file_of(path_, QStringLiteral(".serials.csv"));
}

std::vector<LayerRecord> Program::layers() const
{
    // A layer without an index child (or an index without Value) is left
    // out: no shape can name it in CutIndex and no adjustment can reach it.
    std::vector<LayerRecord> out;
    for (const pugi::xml_node& layer : layer_elements(root_->document_element())) {
        auto index = layer_index(layer);
        if (!index) continue;
        LayerRecord rec;
        rec.index = *index;
        // A name element without Value counts as no name.
        pugi::xml_attribute name = layer.child("name").attribute("Value");
        // An empty Value still counts as a name; only a missing attribute leads to the made-up
        // one.
        if (name) {
            rec.name = QString::fromUtf8(name.value());
        } else {
            const std::optional<long long> number = num::parse_integer(*index);
            const bool whole = number.has_value();
            const long long n = number.value_or(0);
            // Index "3" gives "C03", "12" gives "C12", "-1" gives "C-1", and a text that is no
            // whole number is appended unchanged.
            rec.name = !whole ? QStringLiteral("C") + *index
                       : n < 0  ? QStringLiteral("C%1").arg(n)
                                : QStringLiteral("C%1").arg(n, 2, 10, QChar(u'0'));
        }
        rec.values = json::object();
        for (const Adjustable& a : ADJUSTABLE()) {
            std::optional<double> v;
            if (pugi::xml_node el = setting_element(layer, a)) {
                // Division brings the file's value to shown units: 30000 becomes 30 kHz. A text
                // that does not parse leaves the key out, except for passes, which then falls back
                // to 1.
                if (auto d = num::parse_double(std::string_view(el.attribute("Value").value()))) v = *d / a.scale;
            }
            if (!v && a.key == "passes") v = 1; // a layer without numPasses runs once
            if (v) rec.values[a.key] = number_json(*v);
        }
        rec.qr = is_qr_layer_name(rec.name);
        out.push_back(std::move(rec));
    }
    return out;
}

// The nodes are handles into the shared document, usable only while a Program holding it lives.
// build() makes the same selection on its own copy, so a change to the rule belongs in both
// places.
std::vector<pugi::xml_node> Program::qr_spots() const
{
    std::vector<QString> qr;
    for (const LayerRecord& l : layers())
        if (l.qr) qr.push_back(l.index);
    std::vector<pugi::xml_node> out;
    for_each_shape(root_->document_element(), [&](pugi::xml_node s) {
        if (std::strcmp(s.attribute("Type").value(), "Rect") != 0) return;
        pugi::xml_attribute cut = s.attribute("CutIndex");
        if (cut && std::find(qr.begin(), qr.end(), QString::fromUtf8(cut.value())) != qr.end()) out.push_back(s);
    });
    return out;
}

std::vector<pugi::xml_node> Program::serial_texts() const
{
    const std::string token = SERIAL_TOKEN.toStdString();
    std::vector<pugi::xml_node> out;
    for_each_shape(root_->document_element(), [&](pugi::xml_node s) {
        // The token is matched with its exact letter case anywhere in the text, as in
        // put_serial_in_texts().
        if (std::strcmp(s.attribute("Type").value(), "Text") == 0 &&
            std::string_view(s.attribute("Str").value()).find(token) != std::string_view::npos)
            out.push_back(s);
    });
    return out;
}

QString Program::device() const
{
    auto it = state_.find("device");
    return it != state_.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

bool Program::scan_test() const
{
    auto it = state_.find("scan_test");
    // The switch counts as on when the member is missing; a hand-edited value need not be a
    // boolean, so truthy() decides.
    return it == state_.end() ? true : truthy(*it);
}

// An adjustment is returned without looking at the document. One that is not a number is passed
// over, and the first layer with this index answers instead.
std::optional<double> Program::value(const QString& layer_index, const std::string& key) const
{
    auto adjust = state_.find("adjust");
    if (adjust != state_.end() && adjust->is_object()) {
        auto member = adjust->find(layer_index.toStdString());
        if (member != adjust->end() && member->is_object()) {
            auto v = member->find(key);
            if (v != member->end() && v->is_number()) return v->get<double>();
        }
    }
    for (const LayerRecord& l : layers())
        if (l.index == layer_index) return l.value(key);
    return std::nullopt;
}

void Program::set_value(const QString& layer_index, const std::string& key, double value)
{
    if (!find_adjustable(key)) throw ValueError(QStringLiteral("Unknown layer setting '%1'").arg(QString::fromStdString(key)));
    const auto all = layers();
    auto layer = std::find_if(all.begin(), all.end(), [&](const LayerRecord& l) { return l.index == layer_index; });
    if (layer == all.end()) throw ValueError(QStringLiteral("This program has no layer %1").arg(layer_index));
    // This is the document's value, not the adjusted one, because layers() does not look at the
    // state.
    std::optional<double> own = layer->value(key);

    json next = state_;
    json& adjust = next["adjust"];
    // Indexing a missing member creates a null, and a hand-edited file may hold another type;
    // either is replaced by an empty object before keys go in.
    if (!adjust.is_object()) adjust = json::object();
    json& member = adjust[layer_index.toStdString()];
    if (!member.is_object()) member = json::object();
    // With 40 in the program, setting 55 stores an adjustment and setting 40 again erases it. A
    // layer lacking the setting has nothing to compare with, so its value is always stored.
    if (own && same_value(*own, value)) member.erase(key);
    else member[key] = number_json(value);
    commit(std::move(next));
}

// Clears the adjustments of every layer; the device, scan test switch and serial source stay.
void Program::reset()
{
    json next = state_;
    next["adjust"] = json::object();
    commit(std::move(next));
}

void Program::set_device(const QString& name)
{
    json next = state_;
    next["device"] = name.trimmed().toStdString();
    commit(std::move(next));
}

void Program::set_scan_test(bool on)
{
    json next = state_;
    next["scan_test"] = on;
    commit(std::move(next));
}

bool Program::adjusted() const
{
    // Only the five adjustable keys with a number count; anything else in a
    // hand-edited file is kept but has no effect.
    auto adjust = state_.find("adjust");
    if (adjust == state_.end() || !adjust->is_object()) return false;
    for (const auto& member : *adjust) {
        if (!member.is_object()) continue;
        for (auto it = member.begin(); it != member.end(); ++it)
            if (find_adjustable(it.key()) && it->is_number()) return true;
    }
    return false;
}

// Writes the state as it stands; the setters here need no call to it, since commit() has already
// written.
void Program::save() const
{
    write_json_file(state_path_, state_);
}

void Program::commit(json next)
{
    // Written first: a state that could not be saved is not taken either.
    write_json_file(state_path_, next);
    state_ = std::move(next);
}

void Program::delete_() const
{
    // The first failure stops the loop and leaves the later files. Files already gone are skipped,
    // so a second call carries on with the rest.
    for (const QString& p : {path_, state_path_, csv_path()}) {
        QFile f(p);
        if (f.exists() && !f.remove())
            throw FileError(QStringLiteral("Could not delete %1: %2").arg(QFileInfo(p).fileName(), f.errorString()));
    }
}

QStringList list_programs(const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(folder))
        throw FileError(QStringLiteral("Could not create the folder %1").arg(folder));
    QStringList names;
    for (const QString& n : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (n.endsWith(QStringLiteral(".lbrn2"), Qt::CaseInsensitive)) names << n;
    // Names that differ only in letter case compare as equal, and the stable sort keeps them in
    // the order entryList() gave.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QStringList out;
    for (const QString& n : names) out << dir.absoluteFilePath(n);
    return out;
}
