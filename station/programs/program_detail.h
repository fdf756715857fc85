#pragma once
// Walking a LightBurn document, shared by the program's reading and building.

#include "programs/program.h"

#include <QString>
#include <cstring>
#include <functional>
#include <optional>
#include <pugixml.hpp>
#include <vector>

namespace program_detail {

inline bool is_layer(const pugi::xml_node& n)
{
    return n.type() == pugi::node_element &&
           (std::strcmp(n.name(), "CutSetting") == 0 || std::strcmp(n.name(), "CutSetting_Img") == 0);
}

// The root's layer elements in document order.
inline std::vector<pugi::xml_node> layer_elements(const pugi::xml_node& root)
{
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node n : root.children())
        if (is_layer(n)) out.push_back(n);
    return out;
}

// The Value of a layer's `index` child; none when it has no index child or
// that child has no Value.
inline std::optional<QString> layer_index(const pugi::xml_node& layer)
{
    pugi::xml_attribute v = layer.child("index").attribute("Value");
    if (!v) return std::nullopt;
    return QString::fromUtf8(v.value());
}

// The first child of the layer whose tag equals one of the setting's
// element names in any letter case.
inline pugi::xml_node setting_element(const pugi::xml_node& layer, const Adjustable& a)
{
    for (pugi::xml_node n : layer.children()) {
        if (n.type() != pugi::node_element) continue;
        for (const std::string& tag : a.elements)
            if (QString::fromUtf8(n.name()).compare(QString::fromStdString(tag), Qt::CaseInsensitive) == 0)
                return n;
    }
    return {};
}

// Every Shape at any depth: the parent's Shape children and, for a shape
// with a Children element, that element's shapes, in document order. Walked
// with a stack of its own, so no nesting can overflow the thread's.
inline void for_each_shape(const pugi::xml_node& parent, const std::function<void(pugi::xml_node)>& f)
{
    std::vector<pugi::xml_node> resume; // where each enclosing level goes on
    pugi::xml_node n = parent.child("Shape");
    for (;;) {
        if (!n) {
            if (resume.empty()) return;
            n = resume.back();
            resume.pop_back();
            continue;
        }
        f(n);
        pugi::xml_node next = n.next_sibling("Shape");
        pugi::xml_node first_kid;
        if (pugi::xml_node kids = n.child("Children")) first_kid = kids.child("Shape");
        if (first_kid) {
            resume.push_back(next);
            n = first_kid;
        } else {
            n = next;
        }
    }
}

} // namespace program_detail
