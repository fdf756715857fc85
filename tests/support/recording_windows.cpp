#include "support/recording_windows.h"

#include "lightburn/lightburn.h"

QStringList RecordingWindows::calls() const
{
    std::lock_guard g(lock_);
    return calls_;
}

void RecordingWindows::set_main_title(const QString& title)
{
    std::lock_guard g(lock_);
    main_title_ = title;
}

void RecordingWindows::set_framing_window(std::optional<WindowHandle> window)
{
    std::lock_guard g(lock_);
    framing_ = window;
}

void RecordingWindows::set_click_works(bool works)
{
    std::lock_guard g(lock_);
    click_works_ = works;
}

void RecordingWindows::set_press_error(const QString& message)
{
    std::lock_guard g(lock_);
    press_error_ = message;
}

void RecordingWindows::set_stop_without_key(bool without_key)
{
    std::lock_guard g(lock_);
    stop_without_key_ = without_key;
}

void RecordingWindows::close_gate()
{
    std::lock_guard g(lock_);
    gate_closed_ = true;
}

void RecordingWindows::open_gate()
{
    {
        std::lock_guard g(lock_);
        gate_closed_ = false;
    }
    gate_cv_.notify_all();
}

int RecordingWindows::waiting() const
{
    std::lock_guard g(lock_);
    return waiting_;
}

void RecordingWindows::pass_gate()
{
    std::unique_lock g(lock_);
    ++waiting_;
    gate_cv_.wait(g, [this] { return !gate_closed_; });
    --waiting_;
}

void RecordingWindows::record(const QString& call)
{
    std::lock_guard g(lock_);
    calls_ << call;
}

bool RecordingWindows::hidden() const
{
    std::lock_guard g(lock_);
    return hidden_;
}

void RecordingWindows::hide()
{
    record(QStringLiteral("hide"));
    std::lock_guard g(lock_);
    hidden_ = true;
}

void RecordingWindows::keep_hidden(double seconds)
{
    record(QStringLiteral("keep_hidden %1").arg(seconds));
    std::lock_guard g(lock_);
    hidden_ = true;
}

void RecordingWindows::show(bool bring_to_front)
{
    record(bring_to_front ? QStringLiteral("show front") : QStringLiteral("show"));
    std::lock_guard g(lock_);
    hidden_ = false;
}

QString RecordingWindows::main_title()
{
    record(QStringLiteral("main_title"));
    std::lock_guard g(lock_);
    return main_title_;
}

QString RecordingWindows::foreground_title()
{
    return QStringLiteral("?");
}

std::vector<WindowRecord> RecordingWindows::process_windows()
{
    record(QStringLiteral("process_windows"));
    std::lock_guard g(lock_);
    std::vector<WindowRecord> out;
    if (framing_) out.push_back({*framing_, QStringLiteral("Live Framing"), true, true});
    return out;
}

std::optional<WindowHandle> RecordingWindows::framing_window()
{
    record(QStringLiteral("framing_window"));
    std::lock_guard g(lock_);
    return framing_;
}

std::optional<WindowHandle> RecordingWindows::wait_framing_window(double seconds)
{
    record(QStringLiteral("wait_framing_window %1").arg(seconds));
    std::lock_guard g(lock_);
    return framing_;
}

void RecordingWindows::press(const QString& combo)
{
    record(QStringLiteral("press ") + combo);
    pass_gate();
    std::lock_guard g(lock_);
    if (!press_error_.isEmpty()) throw LightBurnError(press_error_);
    hidden_ = false;
}

void RecordingWindows::press_in_framing_window(const QString& combo)
{
    record(QStringLiteral("press_in_framing_window ") + combo);
    pass_gate();
    std::lock_guard g(lock_);
    if (!press_error_.isEmpty()) throw LightBurnError(press_error_);
}

bool RecordingWindows::click_button(const QString& name)
{
    record(QStringLiteral("click ") + name);
    pass_gate();
    std::lock_guard g(lock_);
    return click_works_;
}

bool RecordingWindows::stop_framing()
{
    record(QStringLiteral("stop_framing"));
    std::lock_guard g(lock_);
    return framing_.has_value();
}

bool RecordingWindows::stop_without_key() const
{
    std::lock_guard g(lock_);
    return stop_without_key_;
}
