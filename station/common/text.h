#pragma once
// Counting text as a reader sees it.

#include "common/chars.h"

#include <QString>

namespace text {

// Characters of a text, a pair of UTF-16 surrogates counting as one.
inline int code_points(const QString& s)
{
    int n = int(s.size());
    for (QChar c : s)
        if (c.isLowSurrogate()) --n;
    return n;
}

} // namespace text
