#pragma once
// Single characters, with no Qt: the Win32 layer builds with this too.

namespace text {

// The blanks C's isspace knows in the "C" locale.
inline bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace text
