/*
 * Makes a login wait longer after repeated wrong PINs, by keeping a count and an end time per
 * folded name and comparing that time with the injected clock.
 */
#include "serials/pin_throttle.h"

#include <algorithm>
#include <cmath>

PinThrottle::PinThrottle(Now now) : now_(std::move(now)) {}

double PinThrottle::delay_after(int failures)
{
    // A count of 0 must leave here, as the shift below would be by -1. Six failures give 1 << 5 =
    // 32, cut to 30 s.
    if (failures <= 0) return 0;
    // 2^(n-1) s, computed without overflow for any count.
    return failures > 6 ? MAX_DELAY_S : std::min(MAX_DELAY_S, FIRST_DELAY_S * double(1 << (failures - 1)));
}

double PinThrottle::wait_left(const QString& name) const
{
    auto it = entries_.find(key(name));
    if (it == entries_.end()) return 0;
    const auto left = std::chrono::duration<double>(it->second.until - now_()).count();
    return std::max(0.0, left);
}

int PinThrottle::seconds_left(const QString& name) const
{
    // Rounding up keeps 0.2 s left from reading as 0, which attempt() takes as leave to check.
    return int(std::ceil(wait_left(name)));
}

QString PinThrottle::message(const QString& name) const
{
    const int s = seconds_left(name);
    return s > 0 ? QStringLiteral("Wait %1 s before the next try").arg(s) : QString();
}

void PinThrottle::failed(const QString& name)
{
    Entry& e = entries_[key(name)];
    // The cap keeps the int from overflowing; the wait stopped growing long before.
    e.failures = std::min(e.failures + 1, 1000);
    e.until = now_() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay_after(e.failures)));
}

void PinThrottle::succeeded(const QString& name)
{
    entries_.erase(key(name));
}

int PinThrottle::failures(const QString& name) const
{
    auto it = entries_.find(key(name));
    return it == entries_.end() ? 0 : it->second.failures;
}

PinThrottle::Attempt PinThrottle::attempt(const QString& name, const std::function<bool()>& check)
{
    if (int s = seconds_left(name)) return {Outcome::TooSoon, s};
    if (check()) {
        succeeded(name);
        return {Outcome::Right, 0};
    }
    failed(name);
    return {Outcome::Wrong, seconds_left(name)};
}
