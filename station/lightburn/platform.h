#pragma once
// LightBurn's windows, keys and clicks behind one interface, one
// implementation per desktop: Windows (user32 and UI Automation through
// PowerShell; Win32Desktop under a thin adapter), macOS (osascript with System
// Events, MacWindows) and, everywhere else, one that does nothing. Tests use
// a recording double. The red light's steps on top of these are in framing.h.
//
// Key and sequence texts follow keys.h; bad text fails with ValueError
// carrying the parser's message, before anything is pressed.
//
// Every operation may block for seconds and runs on worker threads (show()
// also on the UI thread at quit); implementations keep their own state safe
// against concurrent calls.

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// A top-level window (an HWND on Windows).
using WindowHandle = quintptr;

// One top-level window of LightBurn's process.
struct WindowRecord {
    WindowHandle handle = 0;
    QString title;         // may be empty
    bool visible = false;
    bool owned = false;    // belongs to another window, as dialogs do
};

class LightBurnWindows {
public:
    virtual ~LightBurnWindows() = default;

    // --- Window control ---
    // True after hide(), false after show() and after a press that showed
    // LightBurn's windows.
    virtual bool hidden() const = 0;
    // Hides LightBurn's main window (on Windows one window per call, the
    // largest still visible). Marks LightBurn hidden, also when nothing was found.
    virtual void hide() = 0;
    // Hides again and again for `seconds`, catching the windows LightBurn
    // re-shows after it starts and after START.
    virtual void keep_hidden(double seconds) = 0;
    // Shows again what hide() hid; with bring_to_front, also puts LightBurn
    // in front.
    virtual void show(bool bring_to_front = false) = 0;
    // LightBurn's main window title (it names the open file and the laser
    // device), or empty text.
    virtual QString main_title() = 0;
    // Title of the window in front, for log lines; "?" when it can't be read.
    virtual QString foreground_title() = 0;

    // --- LightBurn's windows, the Live Framing window among them ---
    virtual std::vector<WindowRecord> process_windows() = 0;
    virtual std::optional<WindowHandle> framing_window() = 0;
    // Waits up to `seconds` for the framing window.
    virtual std::optional<WindowHandle> wait_framing_window(double seconds) = 0;

    // --- Keys and clicks ---
    // Gives LightBurn the keyboard and presses a hotkey or a sequence of
    // hotkeys and click steps. Fails with ValueError (bad text) or
    // LightBurnError. It doesn't give the keyboard back.
    virtual void press(const QString& combo) = 0;
    // Presses one hotkey in the Live Framing window (on Windows; elsewhere it
    // is press). Fails like press.
    virtual void press_in_framing_window(const QString& combo) = 0;
    // Clicks the framing window's mode button of that name; true when it was
    // clicked (on Windows it first waits up to 3 s for the window).
    virtual bool click_button(const QString& name) = 0;
    // Stops LightBurn's framing in its windows; true when a framing window
    // (or another LightBurn dialog) was found to stop. This is the desktop's
    // part only: LightBurnFraming::stop_framing adds the stop key.
    virtual bool stop_framing() = 0;
    // True where stop_framing is the whole stop (Windows): with no framing
    // window, the red light counts as off and no stop key is pressed.
    virtual bool stop_without_key() const = 0;
    // The process the station started LightBurn as: its windows are
    // LightBurn's whatever its program file is called (Windows; elsewhere
    // nothing to do).
    virtual void set_started_process(qint64 pid) { Q_UNUSED(pid); }
};

// The implementation for the desktop this build runs on.
std::unique_ptr<LightBurnWindows> make_platform_windows();

// Where LightBurn's windows can't be reached: hiding and showing do nothing
// but keep the hidden flag, titles are empty, pressing keys fails ("Pressing
// LightBurn hotkeys only works on Windows and macOS", after the key text was
// checked).
class NoWindows : public LightBurnWindows {
public:
    bool hidden() const override;
    void hide() override;
    void keep_hidden(double seconds) override;
    void show(bool bring_to_front = false) override;
    QString main_title() override;
    QString foreground_title() override;
    std::vector<WindowRecord> process_windows() override;
    std::optional<WindowHandle> framing_window() override;
    std::optional<WindowHandle> wait_framing_window(double seconds) override;
    void press(const QString& combo) override;
    void press_in_framing_window(const QString& combo) override;
    bool click_button(const QString& name) override;
    bool stop_framing() override;
    bool stop_without_key() const override;

private:
    std::atomic<bool> hidden_{false};
};
