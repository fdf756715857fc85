#pragma once
// SQL text known when the program is compiled. The constructor is consteval,
// so a text assembled at run time (from a name, a value, a setting) does not
// compile as a statement: every outside value reaches the database as a bound
// parameter.

#include <cstddef>

class SqlText {
public:
    template <std::size_t N>
    consteval SqlText(const char (&text)[N]) : text_(text) {}
    const char* text() const { return text_; }

private:
    const char* text_;
};
