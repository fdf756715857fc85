#pragma once
// A small test harness for the Windows programs that run under Wine, where
// GoogleTest isn't built for MinGW. WTEST(name) defines a test; CHECK and
// CHECK_EQ record a failure and go on; REQUIRE ends the test.

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace check {

struct Case {
    const char* name;
    void (*fn)();
};

std::vector<Case>& cases();
void fail(const std::string& what, const char* file, int line);

struct Register {
    Register(const char* name, void (*fn)()) { cases().push_back({name, fn}); }
};

// Ends a test at a failed REQUIRE.
struct Abort : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <class T>
std::string show(const T& v)
{
    std::ostringstream s;
    if constexpr (std::is_same_v<T, bool>) s << (v ? "true" : "false");
    else if constexpr (std::is_convertible_v<T, std::string>) s << '"' << std::string(v) << '"';
    else if constexpr (requires { v.begin(); v.end(); }) {
        s << "[";
        bool first = true;
        for (const auto& x : v) {
            s << (first ? "" : ", ") << show(x);
            first = false;
        }
        s << "]";
    } else s << v;
    return s.str();
}

} // namespace check

#define WTEST(name)                                                    \
    static void name();                                                \
    static const check::Register register_##name(#name, &name);        \
    static void name()

#define CHECK(cond) ((cond) ? void() : check::fail("CHECK(" #cond ")", __FILE__, __LINE__))

#define CHECK_EQ(a, b)                                                                              \
    do {                                                                                            \
        const auto& check_a_ = (a);                                                                 \
        const auto& check_b_ = (b);                                                                 \
        if (!(check_a_ == check_b_))                                                                \
            check::fail("CHECK_EQ(" #a ", " #b ")\n      got:  " + check::show(check_a_) +          \
                            "\n      want: " + check::show(check_b_),                               \
                        __FILE__, __LINE__);                                                        \
    } while (0)

#define REQUIRE(cond)                                                          \
    do {                                                                       \
        if (!(cond)) {                                                         \
            check::fail("REQUIRE(" #cond ")", __FILE__, __LINE__);             \
            throw check::Abort("required condition failed");                  \
        }                                                                      \
    } while (0)

// Runs `fn` and gives the message of the exception of type E it throws;
// records a failure when it throws none (or another kind).
#define MESSAGE_OF(E, expr) check::message_of<E>([&] { expr; }, #expr, __FILE__, __LINE__)

namespace check {
template <class E, class F>
std::string message_of(F fn, const char* text, const char* file, int line)
{
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        fail(std::string(text) + " threw another error: " + e.what(), file, line);
        return {};
    }
    fail(std::string(text) + " threw nothing", file, line);
    return {};
}
} // namespace check
