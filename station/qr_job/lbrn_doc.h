#pragma once
// LightBurn project documents (.lbrn2): the number format, the XForm
// transform, reading a document and the one writer through which every
// .lbrn2 the station produces goes.
//
// The written form never changes, whatever the source looked like:
//   <?xml version="1.0" encoding="UTF-8"?>      (then a line break)
//   the root at the left margin, two blanks more per level of nesting,
//   attributes in the order the element holds them,
//   <Leaf Value="x" />  for an element without children or text,
//   <XForm>1 0 0 1 0 0</XForm>  for an element with text only,
//   no line break after the root's end tag.
// Attribute values escape & < > " and tab, CR, LF (&#09; &#13; &#10;); text
// escapes & < >. Whitespace-only text between elements becomes the
// indentation; any other text stays. Comments, processing instructions and a
// document type declaration of a source are not carried over.

#include <QString>
#include <QtGlobal>
#include <array>
#include <pugixml.hpp>
#include <string>

namespace lbrn {

// Deepest nesting of elements a document may have, the root counting as 1.
// LightBurn itself writes a handful of levels (groups inside groups add two
// each); anything near this is not a LightBurn project, and a document nested
// tens of thousands deep would take a job many times its size to write.
inline constexpr int MAX_DEPTH = 64;
// Largest project file read (a job with embedded pictures stays far below).
inline constexpr qint64 MAX_FILE_BYTES = 100LL * 1024 * 1024;

// Every geometric number in a job: %.4f, then trailing zeros and a trailing
// point stripped (5, 2.5, 0.3846, 100; 0.00004 gives 0, -0.00004 gives -0).
std::string _fmt(double v);

// The six numbers a b c d e f of an XForm element: a shape's own (x, y)
// lands at (a·x + c·y + e, b·x + d·y + f). Millimetres, +Y up.
struct XForm {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    static XForm identity() { return {}; }
    static XForm translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
    // Whitespace-separated numbers. Throws ValueError when one of them is
    // not a number; a count other than six gives the identity.
    static XForm parse(const char* text);

    // "a b c d e f", each number in the _fmt form.
    std::string text() const;
    std::array<double, 6> values() const { return {a, b, c, d, e, f}; }
    // Where a point of the shape's own coordinates lands.
    double map_x(double x, double y) const { return a * x + c * y + e; }
    double map_y(double x, double y) const { return b * x + d * y + f; }
    bool operator==(const XForm&) const = default;
};

// The transform that applies m2 first and then m1.
XForm _compose(const XForm& m1, const XForm& m2);

// A shape's own transform: the text of its first XForm child. No XForm child,
// an empty one or a count of numbers other than six gives the identity.
XForm _xform(const pugi::xml_node& shape);

// Sets the text of the shape's XForm child, inserting one as its first child
// when it has none.
void set_xform(pugi::xml_node shape, const XForm& m);

// Reads a document from text (UTF-8). Comments, processing instructions and
// a declaration are dropped; whitespace-only text is kept so that the text of
// childless elements survives. Throws ValueError with the reader's message
// ("<what>: <reason> (line L, column C)") when the text is not well-formed.
void parse_document(pugi::xml_document& doc, const QString& text, const QString& what = "Job");
// Reads a file the same way. Throws FileError when the file can't be read,
// ValueError when it is not well-formed XML (naming the path), when it is
// larger than MAX_FILE_BYTES ("<name> is too large for a LightBurn project
// (over 100 MB)") or when it nests deeper than MAX_DEPTH ("<name> is not a
// LightBurn project: nested too deeply").
void read_document_file(pugi::xml_document& doc, const QString& path);

// How many levels of elements node holds (node itself counting as one when it
// is an element; a document counts from its root). Walks without recursion.
int element_depth(const pugi::xml_node& node);
// Throws ValueError "<name> is not a LightBurn project: nested too deeply"
// when the document nests deeper than MAX_DEPTH.
void check_depth(const pugi::xml_document& doc, const QString& name);

// Removes an element together with the text that follows it up to its next
// sibling element (that text belongs to the removed element's place).
void remove_element(pugi::xml_node node);

// The whole document in the written form above, declaration included.
// Line breaks are "\n"; write_text_file turns them into the platform's.
QString write_document(const pugi::xml_document& doc);
std::string write_document_utf8(const pugi::xml_document& doc);

// Writes a job or program text as a file: UTF-8 without byte order mark,
// the platform's line ends (CR LF on Windows, LF elsewhere), atomically, so
// a failed write leaves no half file. Throws FileError.
void write_text_file(const QString& path, const QString& text);

// Escapes used by the writer (exposed for tests and for writers of pieces).
std::string escape_attribute(const char* value);
std::string escape_text(const char* text);

} // namespace lbrn
