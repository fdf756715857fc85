#pragma once
// LightBurnWindows on macOS: every operation is an osascript run that tells
// System Events (or LightBurn) what to do, with a time-out. Only processes
// are run, so this builds everywhere; Linux tests run it against a stand-in
// osascript on PATH.

#include "lightburn/platform.h"

#include <mutex>
#include <string>
#include <vector>

// How long each kind of osascript run may take, in seconds.
struct MacTimeouts {
    double visible = 5.0;   // showing and hiding
    double title = 10.0;    // reading window names
    double press = 15.0;    // a whole key sequence
    double click = 20.0;    // a mode button
    double stop = 10.0;     // stopping framing
};

// One osascript run and how it ended.
struct OsaRun {
    QString out;
    QString err;
    int exit_code = -1;
    QString error;   // it couldn't start, or ran past its time-out
    bool timed_out = false;
    bool ok() const { return error.isEmpty(); }
};

// Runs osascript with one -e per line; past `timeout` seconds it is killed.
OsaRun run_osascript(const std::vector<std::string>& lines, double timeout);

class MacWindows : public LightBurnWindows {
public:
    explicit MacWindows(MacTimeouts timeouts = {});

    bool hidden() const override;
    // Hides LightBurn's process (System Events' visible); failures are ignored.
    void hide() override;
    void keep_hidden(double seconds) override;
    // Shows LightBurn again only when the station hid it or is asked to
    // bring it to the front: a station that never hid it runs no script.
    void show(bool bring_to_front = false) override;
    // The longest window name that isn't a framing window's; empty on any failure.
    QString main_title() override;
    QString foreground_title() override;
    std::vector<WindowRecord> process_windows() override;
    std::optional<WindowHandle> framing_window() override;
    std::optional<WindowHandle> wait_framing_window(double seconds) override;
    // One osascript for the whole sequence; only running past its time-out
    // (or not running at all) fails, AppleScript errors are not looked at.
    void press(const QString& combo) override;
    void press_in_framing_window(const QString& combo) override;
    bool click_button(const QString& name) override;
    bool stop_framing() override;
    bool stop_without_key() const override;

    void _mac_visible(bool visible, bool activate = false) const;
    bool _click_mode_button(const QString& name) const;
    bool _stop_framing_mac() const;

private:
    const MacTimeouts timeouts_;
    mutable std::mutex lock_;   // guards is_hidden_
    bool is_hidden_ = false;
};
