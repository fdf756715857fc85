#pragma once
// Screens: one class per screen (station/app/screens/), built fresh on the
// stage each time the navigator shows it, and gone when the next one comes.
//
// A screen builds its widgets in its constructor, as children of itself,
// with the kit; it reaches what the station shares through ctx() and the
// controllers, and moves on only through nav(). The base owns what must die
// with the screen: its timers (after, every), its links to controllers'
// signals (listen) and its window-wide keys (key). leave() stops all three
// at once, before the widget is deleted, so nothing of an old screen runs
// after the stage has changed.

#include "app/kit.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QKeyEvent;
class QLineEdit;
class QTimer;
class QVBoxLayout;
class PartCycle;
class Settings;
class StationContext;
class Supervisor;

// The station's screens by name, as flows and buttons reach them. The shell
// (Station) implements it.
class Navigator {
public:
    virtual ~Navigator() = default;
    // Sign-in
    virtual void show_login() = 0;
    virtual void show_pin(const QString& name) = 0;
    virtual void sign_in(const QString& name) = 0;
    // The admin typed the delivered password: a new one before signing in.
    virtual void show_new_password(const QString& name) = 0;
    virtual void log_out() = 0;
    // Opens the register again after it could not be opened (TRY AGAIN).
    virtual void retry_register() = 0;
    // The part cycle
    virtual void show_home() = 0;
    virtual void new_part() = 0;
    virtual void show_confirm() = 0;
    virtual void cancel_part() = 0;
    virtual void lase(bool loaded = false) = 0;
    virtual void show_lasing(const QString& stage_name) = 0;
    virtual void laser_done_no_scan() = 0;
    virtual void show_verify(const std::optional<QString>& expected) = 0;
    virtual void finish(const std::optional<QString>& expected, const QString& scanned) = 0;
    // Operator admin
    virtual void show_admin(const QString& note = {}, const QColor& note_color = QColor()) = 0;
    virtual void confirm_delete_user(const QString& name) = 0;
    virtual void show_set_pin(const QString& name) = 0;
    virtual void choose_client_logo() = 0;
    virtual void remove_client_logo() = 0;
    virtual void show_export() = 0;
    // Elsewhere
    virtual void show_setup(const QString& preselect = {}) = 0;
    virtual void start_redlight() = 0;
    // The red light's screen (with a note line) and its stop-key screen;
    // both only while the red light is active.
    virtual void show_redlight(const QString& note = {}) = 0;
    virtual void ask_frame_hotkey() = 0;
    virtual void show_lightburn() = 0;
    virtual void error_banner(const QString& message) = 0;
    // The window: in front with the focus; the focus on the window itself
    // (for the scanner's keys).
    virtual void take_front() = 0;
    virtual void focus_window() = 0;
};

// What every screen is built with.
struct ScreenEnv {
    StationContext& ctx;
    Navigator& nav;
    Kit& kit;
    PartCycle& cycle;
    Supervisor& lightburn;
    RoundPanel* stage;
};

class Screen : public QWidget {
    Q_OBJECT
public:
    explicit Screen(const ScreenEnv& env);
    ~Screen() override;

    // Stops the screen's timers and controller links and its keys; the
    // stage host calls it when the screen goes.
    void leave();
    bool left() const { return left_; }
    // A key pressed anywhere in the window while this screen is up (the
    // barcode scanner types this way); true when the screen used it.
    virtual bool key(QKeyEvent*) { return false; }

protected:
    StationContext& ctx() const { return env_.ctx; }
    Settings& settings() const;
    Navigator& nav() const { return env_.nav; }
    Kit& kit() const { return env_.kit; }
    PartCycle& cycle() const { return env_.cycle; }
    Supervisor& lightburn() const { return env_.lightburn; }
    int px(double v) const { return env_.kit.px(v); }
    // The stage's width now (this screen is laid out over it later).
    int stage_width() const;
    // How the code preview draws on this stage.
    CodeLook code_look() const;

    // Layouts over the whole screen (see Kit).
    QVBoxLayout* centred_column() { return kit().centred_column(this); }
    QVBoxLayout* stage_column(int l, int t, int r, int b) { return kit().stage_column(this, l, t, r, b); }
    Kit::CodeAndColumn code_and_column(const QString& serial, int size, int gap)
    {
        return kit().code_and_column(this, serial, size, gap, code_look());
    }

    // Return in entry runs fn; focus_soon gives w the keyboard 100 ms after
    // the screen is drawn (once the window system has settled the focus).
    void on_return(QLineEdit* entry, std::function<void()> fn);
    void focus_soon(QWidget* w);
    // fn once, ms from now; every ms until the screen goes. Guarded.
    void after(int ms, std::function<void()> fn);
    QTimer* every(int ms, std::function<void()> fn);
    // fn on every emission of sender's signal while the screen is up, guarded.
    template <class Sender, class Signal, class Fn>
    void listen(Sender* sender, Signal signal, Fn fn)
    {
        links_.push_back(connect(sender, signal, this, [this, fn](const auto&... args) {
            if (!left_) guard([&] { fn(args...); });
        }));
    }

private:
    static void guard(const std::function<void()>& fn);
    ScreenEnv env_;
    std::vector<QMetaObject::Connection> links_;
    bool left_ = false;
};
