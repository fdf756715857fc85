#include "common/run_bg.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <deque>
#include <mutex>

namespace bg {
namespace {
std::mutex g_mutex;
Reporter g_reporter;

// Callbacks on their way to the UI thread, in the order they were posted.
// They travel through this queue rather than inside Qt's event so that the
// hand-off between threads goes through a std::mutex, which ThreadSanitizer
// sees; the locks inside Qt's event queue are invisible to it unless Qt
// itself is built with it.
std::mutex g_queue_mutex;
std::deque<std::function<void()>> g_queue;

void run_next()
{
    std::function<void()> cb;
    {
        std::lock_guard lock(g_queue_mutex);
        if (g_queue.empty()) return;
        cb = std::move(g_queue.front());
        g_queue.pop_front();
    }
    guarded(cb);
}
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
    // One queued call per callback, posted under the queue's lock: what Qt
    // allocates for the call is then handed over by the same lock.
    std::lock_guard lock(g_queue_mutex);
    g_queue.push_back(std::move(cb));
    QMetaObject::invokeMethod(app, [] { run_next(); }, Qt::QueuedConnection);
}

} // namespace bg
