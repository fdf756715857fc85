#pragma once
// Counting text as a reader sees it.

#include <QString>

namespace text {

// The blanks C's isspace knows in the "C" locale.
inline bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Characters of a text, a pair of UTF-16 surrogates counting as one.
inline int code_points(const QString& s)
{
    int n = int(s.size());
    for (QChar c : s)
        if (c.isLowSurrogate()) --n;
    return n;
}

} // namespace text
