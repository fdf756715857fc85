// The growing wait after wrong PINs, with a clock the test moves by hand,
// and together with the register's real PIN check.

#include "serials/pin_throttle.h"
#include "serials/serial_db.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A clock that stands still until the test moves it.
struct HandClock {
    PinThrottle::Clock::time_point t{std::chrono::hours(1)};
    // The returned function keeps a pointer to this clock, so the clock has to outlive the
    // throttle and stay where it is. The tests declare it before the throttle, so it is destroyed
    // after it.
    PinThrottle::Now now() { return [this] { return t; }; }
    void pass(double seconds)
    {
        t += std::chrono::duration_cast<PinThrottle::Clock::duration>(std::chrono::duration<double>(seconds));
    }
};

} // namespace

TEST(PinThrottle, EachWrongPinInARowDoublesTheWaitUpTo30Seconds)
{
    // The wait is 2 to the power of failures - 1, cut off at 30: five failures give 16, and six
    // would give 32 but give 30. The 1000 row shows that a huge count neither overflows nor wraps.
    struct Step { int failures; double wait; } steps[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 30}, {7, 30}, {40, 30}, {1000, 30},
    };
    for (const Step& s : steps) EXPECT_EQ(PinThrottle::delay_after(s.failures), s.wait) << s.failures;

    HandClock clock;
    PinThrottle t(clock.now());
    EXPECT_EQ(t.seconds_left("Anna"), 0);
    EXPECT_EQ(t.message("Anna"), "");
    for (int i = 1; i <= 8; ++i) {
        t.failed("Anna");
        const int wait = int(PinThrottle::delay_after(i));
        EXPECT_EQ(t.seconds_left("Anna"), wait) << i;
        EXPECT_EQ(t.message("Anna"), QStringLiteral("Wait %1 s before the next try").arg(wait));
        // Quarters of a second are exact in a double, so the two steps add up to the wait itself,
        // and the throttle must be free at that very moment.
        clock.pass(wait - 0.25);
        EXPECT_EQ(t.seconds_left("Anna"), 1) << "part of a second still counts as one";
        clock.pass(0.25);
        EXPECT_EQ(t.seconds_left("Anna"), 0) << "never locked for good";
    }
    // The count is still 8 although each wait ran out: time ends a wait but doesn't lower the
    // count.
    EXPECT_EQ(t.failures("anna"), 8) << "a login is the same whatever its letter case";

    // A right PIN starts the count again.
    t.succeeded("ANNA");
    t.failed("Anna");
    EXPECT_EQ(t.seconds_left("Anna"), 1);
}

TEST(PinThrottle, ATryTooSoonIsNotCheckedOrCountedAndOtherNamesAreFree)
{
    HandClock clock;
    PinThrottle t(clock.now());
    int checks = 0;
    auto wrong = [&] { ++checks; return false; };
    auto right = [&] { ++checks; return true; };

    auto a = t.attempt("admin", wrong);
    EXPECT_EQ(a.outcome, PinThrottle::Outcome::Wrong);
    EXPECT_EQ(a.seconds_left, 1);
    a = t.attempt("admin", wrong);
    EXPECT_EQ(a.outcome, PinThrottle::Outcome::TooSoon);
    EXPECT_EQ(checks, 1) << "not checked while the wait runs";
    EXPECT_EQ(t.failures("admin"), 1) << "pressing on does not make the wait longer";

    EXPECT_EQ(t.attempt("Ben", right).outcome, PinThrottle::Outcome::Right) << "each login has its own count";

    clock.pass(1);
    a = t.attempt("admin", wrong);
    EXPECT_EQ(a.outcome, PinThrottle::Outcome::Wrong);
    EXPECT_EQ(a.seconds_left, 2);
    clock.pass(2);
    EXPECT_EQ(t.attempt("admin", right).outcome, PinThrottle::Outcome::Right);
    EXPECT_EQ(t.failures("admin"), 0);
    // After the right PIN the next wrong one costs 1 s. Had the count gone on from 2, it would
    // cost 4 s.
    EXPECT_EQ(t.attempt("admin", wrong).seconds_left, 1);
}

TEST(PinThrottle, GuardsTheRegistersRealCheck)
{
    QTemporaryDir dir;
    SerialDB reg(dir.filePath("serials.db"), "QVR");
    reg.add_operator("Anna", "4711");
    HandClock clock;
    PinThrottle t(clock.now());
    auto try_pin = [&](const QString& pin) { return t.attempt("Anna", [&] { return reg.check_pin("Anna", pin); }); };

    // A guesser at the scanner port's full speed: one check per wait.
    int checked = 0;
    // A check happens at 0, 1, 3 and 7 s. The fourth wrong PIN starts a wait of 8 s, until 15 s,
    // and the last try comes at 9.9 s. The PINs run from 1000 to 1099, so none is right by chance.
    for (int i = 0; i < 100; ++i) {
        auto a = try_pin(QString::number(1000 + i));
        if (a.outcome != PinThrottle::Outcome::TooSoon) ++checked;
        clock.pass(0.1);
    }
    EXPECT_EQ(checked, 4) << "1 + 2 + 4 s of waiting in 10 s";
    // The owner still gets in once the wait has run.
    clock.pass(30);
    EXPECT_EQ(try_pin("4711").outcome, PinThrottle::Outcome::Right);
}
