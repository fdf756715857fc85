#pragma once
// A desktop for LightBurn's windows that only records what it was asked, for
// tests of code that hides, shows, presses and clicks. Answers are set by the
// test: the main title, the framing window, whether clicks work, and an error
// for press.

#include "lightburn/platform.h"

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <mutex>
#include <optional>

class RecordingWindows : public LightBurnWindows {
public:
    // The calls so far, one text each: "hide", "keep_hidden 15", "show front",
    // "press alt+r", "click Hull"...
    QStringList calls() const;

    void set_main_title(const QString& title);
    void set_framing_window(std::optional<WindowHandle> window);
    void set_click_works(bool works);
    // Makes press and press_in_framing_window fail with this message.
    void set_press_error(const QString& message);
    // Plays a desktop whose stop never falls back to a key (Windows).
    void set_stop_without_key(bool without_key);
    // While the gate is closed, press, press_in_framing_window and
    // click_button record themselves and then wait until it opens: a
    // LightBurn action held on its worker for as long as a test needs.
    void close_gate();
    void open_gate();
    // How many calls wait at the gate now.
    int waiting() const;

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
    void record(const QString& call);
    void pass_gate();

    mutable std::mutex lock_;
    std::condition_variable gate_cv_;
    bool gate_closed_ = false;
    int waiting_ = 0;
    QStringList calls_;
    bool hidden_ = false;
    QString main_title_;
    std::optional<WindowHandle> framing_;
    bool click_works_ = true;
    QString press_error_;
    bool stop_without_key_ = false;
};
