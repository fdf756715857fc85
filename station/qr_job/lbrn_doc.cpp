#include "qr_job/lbrn_doc.h"

#include "common/errors.h"
#include "common/json_file.h"
#include "common/numbers.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <vector>

namespace lbrn {

std::string _fmt(double v)
{
    return num::fixed_trimmed(v, 4);
}

namespace {

bool is_space(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

// One number of an XForm. Locale-independent (the application's locale may
// use a decimal comma); a leading '+' is accepted as people write it.
double parse_number(std::string_view tok)
{
    if (auto v = num::parse_double(tok)) return *v;
    throw ValueError(QStringLiteral("could not convert string to float: '%1'")
                         .arg(QString::fromUtf8(tok.data(), qsizetype(tok.size()))));
}

bool is_text(const pugi::xml_node& n)
{
    return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

bool blank(const std::string& s)
{
    for (char ch : s)
        if (!is_space(ch)) return false;
    return true;
}

void append_escaped_text(std::string& out, const char* s)
{
    for (; *s; ++s) {
        switch (*s) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += *s;
        }
    }
}

void append_escaped_attribute(std::string& out, const char* s)
{
    for (; *s; ++s) {
        switch (*s) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#09;"; break;
        case '\r': out += "&#13;"; break;
        case '\n': out += "&#10;"; break;
        default: out += *s;
        }
    }
}

void append_indent(std::string& out, int level)
{
    out += '\n';
    out.append(size_t(level) * 2, ' ');
}

// The text nodes from n up to the next element (or the end): an element's
// own text before its first child element, or a child's "tail" up to the
// next child element. Returns that next element (or a null node).
pugi::xml_node gather_text(pugi::xml_node n, std::string& text)
{
    for (; n && n.type() != pugi::node_element; n = n.next_sibling())
        if (is_text(n)) text += n.value();
    return n;
}

void open_tag(std::string& out, const pugi::xml_node& el)
{
    out += '<';
    out += el.name();
    for (const pugi::xml_attribute& a : el.attributes()) {
        out += ' ';
        out += a.name();
        out += "=\"";
        append_escaped_attribute(out, a.value());
        out += '"';
    }
}

void close_tag(std::string& out, const pugi::xml_node& el)
{
    out += "</";
    out += el.name();
    out += '>';
}

// Writes el and everything below it. An explicit stack instead of recursion:
// how deep a document nests must never decide whether the worker's stack
// holds out.
void write_element(std::string& out, const pugi::xml_node& root_el)
{
    // One entry per open element: the element, its level, and the child
    // element to write next.
    struct Open {
        pugi::xml_node el;
        int level;
        pugi::xml_node next;
    };
    std::vector<Open> stack;

    // Writes an element's start; pushes it when it has child elements.
    auto start = [&](const pugi::xml_node& el, int level) {
        open_tag(out, el);
        std::string text;
        pugi::xml_node first = gather_text(el.first_child(), text);
        if (!first) { // no child elements
            if (text.empty()) {
                out += " />";
            } else {
                out += '>';
                append_escaped_text(out, text.c_str());
                close_tag(out, el);
            }
            return false;
        }
        out += '>';
        if (blank(text))
            append_indent(out, level + 1);
        else
            append_escaped_text(out, text.c_str());
        stack.push_back({el, level, first});
        return true;
    };

    // After a child is done: the text up to the next child element, then
    // that child, or the end tag of the parent.
    auto after_child = [&](Open& top, const pugi::xml_node& child) {
        std::string tail;
        pugi::xml_node next = gather_text(child.next_sibling(), tail);
        if (blank(tail))
            append_indent(out, next ? top.level + 1 : top.level);
        else
            append_escaped_text(out, tail.c_str());
        top.next = next;
    };

    start(root_el, 0);
    while (!stack.empty()) {
        Open& top = stack.back();
        if (!top.next) {
            close_tag(out, top.el);
            pugi::xml_node done = top.el;
            stack.pop_back();
            if (!stack.empty()) after_child(stack.back(), done);
            continue;
        }
        pugi::xml_node child = top.next;
        const int level = top.level + 1;
        top.next = pugi::xml_node(); // set again by after_child
        if (!start(child, level)) after_child(stack.back(), child);
    }
}

QString read_error(const QString& what, const QByteArray& data, const pugi::xml_parse_result& r)
{
    // Line and column of the offset the reader stopped at, counted from 1.
    qsizetype off = qBound<qsizetype>(0, qsizetype(r.offset), data.size());
    int line = 1, col = 1;
    for (qsizetype i = 0; i < off; ++i) {
        if (data[i] == '\n') { ++line; col = 1; }
        else if ((uchar(data[i]) & 0xC0) != 0x80) ++col;
    }
    return QStringLiteral("%1: %2 (line %3, column %4)")
        .arg(what, QString::fromUtf8(r.description()))
        .arg(line)
        .arg(col);
}

constexpr unsigned kParse = pugi::parse_default | pugi::parse_ws_pcdata;

void parse_bytes(pugi::xml_document& doc, const QByteArray& data, const QString& what,
                 pugi::xml_encoding enc)
{
    pugi::xml_parse_result r = doc.load_buffer(data.constData(), size_t(data.size()), kParse, enc);
    if (!r) throw ValueError(read_error(what, data, r));
}

} // namespace

int element_depth(const pugi::xml_node& top)
{
    // Walked node to node without recursion: the depth of a hostile
    // document is what is being measured.
    int deepest = top.type() == pugi::node_element ? 1 : 0;
    int depth = deepest + 1; // of n
    pugi::xml_node n = top.first_child();
    while (n) {
        if (n.type() == pugi::node_element) {
            deepest = std::max(deepest, depth);
            if (pugi::xml_node child = n.first_child()) {
                n = child;
                ++depth;
                continue;
            }
        }
        while (!n.next_sibling()) {
            n = n.parent();
            --depth;
            if (!n || n == top) return deepest;
        }
        n = n.next_sibling();
    }
    return deepest;
}

void check_depth(const pugi::xml_document& doc, const QString& name)
{
    if (element_depth(doc) > MAX_DEPTH)
        throw ValueError(name + QStringLiteral(" is not a LightBurn project: nested too deeply"));
}

namespace {

} // namespace

XForm XForm::parse(const char* text)
{
    std::vector<double> vals;
    std::string_view s(text ? text : "");
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        size_t j = i;
        while (j < s.size() && !is_space(s[j])) ++j;
        if (j > i) vals.push_back(parse_number(s.substr(i, j - i)));
        i = j;
    }
    if (vals.size() != 6) return identity();
    return {vals[0], vals[1], vals[2], vals[3], vals[4], vals[5]};
}

std::string XForm::text() const
{
    std::string s;
    s.reserve(48);
    for (double v : values()) {
        if (!s.empty()) s += ' ';
        s += _fmt(v);
    }
    return s;
}

XForm _compose(const XForm& m1, const XForm& m2)
{
    return {m1.a * m2.a + m1.c * m2.b,
            m1.b * m2.a + m1.d * m2.b,
            m1.a * m2.c + m1.c * m2.d,
            m1.b * m2.c + m1.d * m2.d,
            m1.a * m2.e + m1.c * m2.f + m1.e,
            m1.b * m2.e + m1.d * m2.f + m1.f};
}

XForm _xform(const pugi::xml_node& shape)
{
    pugi::xml_node xf = shape.child("XForm");
    if (!xf) return XForm::identity();
    return XForm::parse(xf.child_value());
}

void set_xform(pugi::xml_node shape, const XForm& m)
{
    pugi::xml_node xf = shape.child("XForm");
    if (!xf) xf = shape.prepend_child("XForm");
    for (pugi::xml_node n = xf.first_child(); n;) {
        pugi::xml_node next = n.next_sibling();
        if (is_text(n)) xf.remove_child(n);
        n = next;
    }
    xf.prepend_child(pugi::node_pcdata).set_value(m.text().c_str());
}

void parse_document(pugi::xml_document& doc, const QString& text, const QString& what)
{
    parse_bytes(doc, text.toUtf8(), what, pugi::encoding_utf8);
}

void read_document_file(pugi::xml_document& doc, const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Could not read %1: %2").arg(path, f.errorString()));
    // Checked before reading: a file far larger than any job would take the
    // station's memory with it.
    if (f.size() > MAX_FILE_BYTES)
        throw ValueError(QStringLiteral("%1 is too large for a LightBurn project (over %2 MB)")
                             .arg(QFileInfo(path).fileName())
                             .arg(MAX_FILE_BYTES / (1024 * 1024)));
    // Read in pieces: asking for the whole limit at once sets aside over
    // 100 MB for every program opened, whatever its size.
    QByteArray data;
    data.reserve(qsizetype(f.size()));
    char piece[64 * 1024];
    for (qint64 n; data.size() <= MAX_FILE_BYTES && (n = f.read(piece, sizeof piece)) > 0;)
        data.append(piece, qsizetype(n));
    if (f.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("Could not read %1: %2").arg(path, f.errorString()));
    if (data.size() > MAX_FILE_BYTES) // grew while being read
        throw ValueError(QStringLiteral("%1 is too large for a LightBurn project (over %2 MB)")
                             .arg(QFileInfo(path).fileName())
                             .arg(MAX_FILE_BYTES / (1024 * 1024)));
    // The encoding follows the file's byte order mark or declaration.
    parse_bytes(doc, data, path, pugi::encoding_auto);
    check_depth(doc, QFileInfo(path).fileName());
}

void remove_element(pugi::xml_node node)
{
    pugi::xml_node parent = node.parent();
    if (!parent) return;
    for (pugi::xml_node n = node.next_sibling(); n && n.type() != pugi::node_element;) {
        pugi::xml_node next = n.next_sibling();
        if (is_text(n)) parent.remove_child(n);
        n = next;
    }
    parent.remove_child(node);
}

std::string write_document_utf8(const pugi::xml_document& doc)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (pugi::xml_node root = doc.document_element()) write_element(out, root);
    return out;
}

QString write_document(const pugi::xml_document& doc)
{
    return QString::fromStdString(write_document_utf8(doc));
}

void write_text_file(const QString& path, const QString& text)
{
    QByteArray data = text.toUtf8();
#ifdef Q_OS_WIN
    data.replace("\n", "\r\n");
#endif
    write_file_atomic(path, data);
}

std::string escape_attribute(const char* value)
{
    std::string out;
    append_escaped_attribute(out, value);
    return out;
}

std::string escape_text(const char* text)
{
    std::string out;
    append_escaped_text(out, text);
    return out;
}

} // namespace lbrn
