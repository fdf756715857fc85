#include "common/run_bg.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <mutex>

namespace bg {
namespace {
std::mutex g_mutex;
Reporter g_reporter;
std::mutex g_handoff;
} // namespace

void set_error_reporter(Reporter r)
{
    std::lock_guard lock(g_mutex);
    g_reporter = std::move(r);
}

void report(std::exception_ptr e)
{
    Reporter r;
    {
        std::lock_guard lock(g_mutex);
        r = g_reporter;
    }
    if (r) {
        try {
            r(e);
            return;
        } catch (...) {
            // A reporter that fails must not take the event loop down.
        }
    }
    slog::exception(e, "Screen error");
}

void guarded(const std::function<void()>& cb)
{
    try {
        cb();
    } catch (...) {
        report(std::current_exception());
    }
}

void post(std::function<void()> cb)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return; // the program is ending: the result is abandoned
    // The callback crosses to the UI thread inside Qt's event. Posting it
    // under g_handoff, and taking that lock again before it runs, makes the
    // hand-off visible to ThreadSanitizer, which can't see the locks inside
    // Qt's event queue unless Qt itself is built with it.
    std::lock_guard lock(g_handoff);
    QMetaObject::invokeMethod(
        app,
        [cb = std::move(cb)] {
            { std::lock_guard handed(g_handoff); }
            guarded(cb);
        },
        Qt::QueuedConnection);
}

} // namespace bg
