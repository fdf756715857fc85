#pragma once
// Background work. run_bg runs fn on a new worker thread; its result or error
// reaches done or fail on the UI thread through Qt's event queue, in the
// order the workers finished. Workers never touch widgets.
//
// Every callback run on the UI thread this way is guarded: an error escaping
// it goes to the callback-error reporter (the window shows the error banner
// and logs "Screen error"), and the next queued callback still runs.

#include "common/log.h"

#include <exception>
#include <functional>
#include <thread>
#include <type_traits>
#include <utility>

namespace bg {

using Fail = std::function<void(std::exception_ptr)>;
using Reporter = std::function<void(std::exception_ptr)>;

// Installs the handler for errors that escape UI callbacks. The default logs
// "Screen error" with the error.
void set_error_reporter(Reporter r);
// Hands an escaped error to the reporter (for UI callbacks guarded elsewhere).
void report(std::exception_ptr e);

// Runs cb on the UI thread soon (queued behind what is already queued),
// guarded as above. Safe to call from any thread.
void post(std::function<void()> cb);

// Runs cb now, guarded as above (for button handlers, timers and key handlers).
void guarded(const std::function<void()>& cb);

template <class R>
struct DoneOf { using type = std::function<void(R)>; };
template <>
struct DoneOf<void> { using type = std::function<void()>; };

// done takes fn's result (nothing for a void fn); a missing done or fail drops
// that outcome (an error is still logged as "Background task failed").
template <class F>
void run_bg(F fn, typename DoneOf<std::invoke_result_t<F>>::type done = nullptr, Fail fail = nullptr)
{
    using R = std::invoke_result_t<F>;
    std::thread([fn = std::move(fn), done = std::move(done), fail = std::move(fail)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                if (done) post(done);
            } else {
                R result = fn();
                if (done) post([done, result = std::move(result)]() mutable { done(std::move(result)); });
            }
        } catch (...) {
            auto e = std::current_exception();
            slog::exception(e, "Background task failed");
            if (fail) post([fail, e] { fail(e); });
        }
    }).detach();
}

} // namespace bg
