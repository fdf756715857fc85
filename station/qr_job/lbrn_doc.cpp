#include "qr_job/lbrn_doc.h"

#include "common/errors.h"
#include "common/json_file.h"

#include <QFile>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lbrn {

std::string _fmt(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string s(buf);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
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
    std::string_view digits = tok;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double v = 0;
    const char* end = nullptr;
    std::errc ec = std::errc::invalid_argument;
    if (!digits.empty() && digits.front() != '+' && !(digits.front() == '-' && tok.front() == '+')) {
        auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        end = res.ptr;
        ec = res.ec;
    }
    if (ec != std::errc() || end != digits.data() + digits.size())
        throw ValueError(QStringLiteral("could not convert string to float: '%1'")
                             .arg(QString::fromUtf8(tok.data(), qsizetype(tok.size()))));
    return v;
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

void write_element(std::string& out, const pugi::xml_node& el, int level)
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

    // The element's own text is what comes before its first child element;
    // each child's "tail" is the text between it and the next child element.
    std::string text;
    pugi::xml_node n = el.first_child();
    for (; n && n.type() != pugi::node_element; n = n.next_sibling())
        if (is_text(n)) text += n.value();

    if (!n) { // no child elements
        if (text.empty()) {
            out += " />";
        } else {
            out += '>';
            append_escaped_text(out, text.c_str());
            out += "</";
            out += el.name();
            out += '>';
        }
        return;
    }

    out += '>';
    if (blank(text))
        append_indent(out, level + 1);
    else
        append_escaped_text(out, text.c_str());

    while (n) {
        write_element(out, n, level + 1);
        std::string tail;
        pugi::xml_node next = n.next_sibling();
        for (; next && next.type() != pugi::node_element; next = next.next_sibling())
            if (is_text(next)) tail += next.value();
        if (blank(tail))
            append_indent(out, next ? level + 1 : level);
        else
            append_escaped_text(out, tail.c_str());
        n = next;
    }
    out += "</";
    out += el.name();
    out += '>';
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
    // The encoding follows the file's byte order mark or declaration.
    parse_bytes(doc, f.readAll(), path, pugi::encoding_auto);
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
    if (pugi::xml_node root = doc.document_element()) write_element(out, root, 0);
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
