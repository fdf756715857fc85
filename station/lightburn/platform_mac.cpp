/*
 * Builds AppleScript text for each operation, runs it in an osascript child process and judges the
 * outcome from the OsaRun that comes back. An operation that runs a script blocks its thread until
 * the child ends or is killed at its time-out from timeouts_. The only state that changes is the
 * hidden flag; the lock is held just to read or set it, not while a script runs, so hidden()
 * answers at once during a slow hide.
 */
#include "lightburn/platform_mac.h"

#include "common/log.h"
#include "lightburn/keys.h"
#include "lightburn/lightburn.h"
#include "lightburn/native_bridge.h"
#include "lightburn/scripts.h"

#include <QProcess>
#include <chrono>
#include <cmath>
#include <thread>

OsaRun run_osascript(const std::vector<std::string>& lines, double timeout)
{
    QStringList args;
    for (const auto& line : lines) args << QStringLiteral("-e") << qtext(line);
    QProcess p;
    p.start(QStringLiteral("osascript"), args);
    OsaRun run;
    // Starting has its own 10 s limit, not counted in timeout; a missing osascript ends here with
    // error set.
    if (!p.waitForStarted(10000)) {
        run.error = p.errorString();
        return run;
    }
    p.closeWriteChannel();
    if (!p.waitForFinished(int(std::ceil(timeout * 1000.0)))) {
        // Still running past its time-out: end it, the station doesn't wait.
        p.kill();
        p.waitForFinished(5000);
        run.timed_out = true;
        run.error = QStringLiteral("osascript timed out after %1 seconds").arg(QString::number(timeout, 'g', 6));
        return run;
    }
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    // A crash gives -1 but leaves error empty, so ok() says only that osascript started and ended
    // in time; callers that care about the script's result must check exit_code or the output.
    run.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

MacWindows::MacWindows(MacTimeouts timeouts) : timeouts_(timeouts) {}

bool MacWindows::hidden() const
{
    std::lock_guard g(lock_);
    return is_hidden_;
}

void MacWindows::_mac_visible(bool visible, bool activate) const
{
    run_osascript(mac_visible_lines(visible, activate), timeouts_.visible);   // failures are ignored
}

void MacWindows::hide()
{
    _mac_visible(false);
    std::lock_guard g(lock_);
    is_hidden_ = true;
}

void MacWindows::keep_hidden(double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The time is checked only before each round, so the last round can run past it by one script
    // plus 400 ms; with 0 seconds nothing is hidden.
    while (std::chrono::steady_clock::now() < deadline) {
        hide();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
}

void MacWindows::show(bool bring_to_front)
{
    bool was_hidden;
    {
        std::lock_guard g(lock_);
        was_hidden = is_hidden_;
    }
    if (was_hidden || bring_to_front) _mac_visible(true, bring_to_front);
    std::lock_guard g(lock_);
    is_hidden_ = false;
}

QString MacWindows::main_title()
{
    const OsaRun run = run_osascript({mac_window_names_script()}, timeouts_.title);
    if (!run.ok() || run.exit_code != 0) return QString();
    QString best;
    for (const QString& piece : run.out.split(QStringLiteral(", "))) {
        const QString name = piece.trimmed();
        // With "Framing, Laser A - job" the first piece is dropped and "Laser A - job" is
        // returned; among equal lengths the first stays.
        if (name.isEmpty() || name.toLower().contains(QStringLiteral("fram"))) continue;
        if (name.size() > best.size()) best = name;
    }
    return best;
}

QString MacWindows::foreground_title() { return QStringLiteral("?"); }
std::vector<WindowRecord> MacWindows::process_windows() { return {}; }
std::optional<WindowHandle> MacWindows::framing_window() { return std::nullopt; }
std::optional<WindowHandle> MacWindows::wait_framing_window(double) { return std::nullopt; }

void MacWindows::press(const QString& combo)
{
    std::vector<std::string> lines;
    // Bad key text throws ValueError here, before any script starts.
    with_station_errors([&] { lines = mac_press_lines(utf8(combo)); });
    slog::info("Pressing %s in LightBurn", combo);
    const OsaRun run = run_osascript(lines, timeouts_.press);
    if (!run.ok()) throw LightBurnError(run.error);
}

void MacWindows::press_in_framing_window(const QString& combo) { press(combo); }

bool MacWindows::click_button(const QString& name) { return _click_mode_button(name); }

bool MacWindows::_click_mode_button(const QString& name) const
{
    const OsaRun run = run_osascript({mac_click_script(utf8(name))}, timeouts_.click);
    QString result;
    if (!run.ok()) {
        result = QStringLiteral("failed: ") + run.error;
    } else {
        result = run.out.trimmed();
        // With no output, the error text goes to the log as the reason.
        if (result.isEmpty()) result = run.err.trimmed();
        result.truncate(500);
    }
    slog::info("  click '%s' in the framing window: %s", name, result);
    return result.startsWith(QStringLiteral("OK"));
}

bool MacWindows::stop_framing() { return _stop_framing_mac(); }
bool MacWindows::stop_without_key() const { return false; }

bool MacWindows::_stop_framing_mac() const
{
    const OsaRun run = run_osascript({mac_stop_script()}, timeouts_.stop);
    return run.ok() && run.out.trimmed() == QStringLiteral("true");
}
