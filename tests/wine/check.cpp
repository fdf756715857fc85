/*
 * Runs the registered tests one after another and reports each by its own failures. Register
 * objects fill the list before main starts. For each test main zeroes the counter, calls the
 * function and passes it only if fail was never called.
 */
#include "wine/check.h"

#include <cstring>

namespace check {

namespace {
int failures_in_case = 0;
}

std::vector<Case>& cases()
{
    // Made on first use, since Register objects in other source files may run before this file's
    // globals are set up.
    static std::vector<Case> all;
    return all;
}

void fail(const std::string& what, const char* file, int line)
{
    ++failures_in_case;
    const char* base = std::strrchr(file, '/');
    std::printf("  %s:%d: failed: %s\n", base ? base + 1 : file, line, what.c_str());
    std::fflush(stdout);
}

} // namespace check

// Runs every test, or those whose name contains the first argument.
int main(int argc, char** argv)
{
    const char* filter = argc > 1 ? argv[1] : "";
    int run = 0, failed = 0;
    for (const check::Case& c : check::cases()) {
        if (!std::strstr(c.name, filter)) continue;
        ++run;
        std::printf("[ RUN      ] %s\n", c.name);
        std::fflush(stdout);
        check::failures_in_case = 0;
        try {
            c.fn();
        } catch (const check::Abort&) {
        } catch (const std::exception& e) {
            check::fail(std::string("unexpected error: ") + e.what(), "test", 0);
        }
        const bool ok = check::failures_in_case == 0;
        failed += ok ? 0 : 1;
        std::printf("[ %s ] %s\n", ok ? "      OK" : "  FAILED", c.name);
        std::fflush(stdout);
    }
    std::printf("%d tests, %d failed\n", run, failed);
    return failed == 0 && run > 0 ? 0 : 1;
}
