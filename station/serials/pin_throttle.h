#pragma once
// A growing wait after wrong PINs, per login: 1 s after the first wrong PIN
// in a row, then 2 s, 4 s, 8 s ... never more than 30 s. The scanner port is
// a keyboard, so without it a PIN could be tried at full speed. The wait
// only slows guessing down: it never locks anyone out for good, the admin
// included, and a right PIN ends it. Kept in memory for the run; only the UI
// thread uses it.
//
// The PIN screen asks before it checks a PIN:
//     if (int s = throttle.seconds_left(name)) -> refuse the try, show
//         throttle.message(name) ("Wait 4 s before the next try"), and
//         call again as the count-down runs;
//     else check the PIN, then throttle.failed(name) or
//         throttle.succeeded(name).
// attempt() does all three in one call.

#include <QString>
#include <chrono>
#include <functional>
#include <map>

class PinThrottle {
public:
    using Clock = std::chrono::steady_clock;
    // Where the time comes from; tests give a clock they move by hand.
    using Now = std::function<Clock::time_point()>;

    static constexpr double FIRST_DELAY_S = 1.0;
    static constexpr double MAX_DELAY_S = 30.0;

    explicit PinThrottle(Now now = [] { return Clock::now(); });

    // The wait after `failures` wrong PINs in a row (0 for none).
    static double delay_after(int failures);

    // Seconds before a PIN for name may be checked again; 0 when it may be
    // checked now.
    double wait_left(const QString& name) const;
    // The same rounded up to whole seconds, for the screen.
    int seconds_left(const QString& name) const;
    // "Wait 4 s before the next try", or empty text when no wait is left.
    QString message(const QString& name) const;

    // A checked PIN was wrong: the wait grows.
    void failed(const QString& name);
    // A checked PIN was right: the count starts again.
    void succeeded(const QString& name);
    // Wrong PINs in a row for name.
    int failures(const QString& name) const;

    enum class Outcome { Right, Wrong, TooSoon };
    struct Attempt {
        Outcome outcome;
        int seconds_left; // the wait now in force (after a wrong PIN: the new one)
    };
    // Runs check (the PIN check) unless name must still wait; records what
    // it said. A try refused for being too soon is not checked and not
    // counted, so pressing on does not make the wait longer.
    Attempt attempt(const QString& name, const std::function<bool()>& check);

private:
    struct Entry {
        int failures = 0;
        Clock::time_point until{};
    };
    // Logins are told apart without regard to letter case, as the register does.
    static QString key(const QString& name) { return name.trimmed().toCaseFolded(); }

    Now now_;
    std::map<QString, Entry> entries_;
};
