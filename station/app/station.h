#pragma once
// Station: the application's one full-screen window. It is the shell around
// the screens (header, side panel, footer, the stage every screen is shown
// on, the error banner, full screen and the window's place in front) and
// the navigator that shows them by name (show_home, show_confirm, …).
//
// It owns what the screens share (StationContext) and the controllers that
// hold the flows' state (PartCycle, Supervisor, RedLight); screens are classes of
// their own under app/screens/ and are rebuilt on every entry.
// station/app/README.md tells how to add a screen.
//
// Built in a fixed order: window and scale, full screen, the context
// (folders, register, LightBurn link, state file), the shell, the sign-in
// screen, LightBurn's start 300 ms later, then the splash step.

#include "app/redlight.h"
#include "app/screen.h"
#include "app/shell.h"
#include "app/supervisor.h"
#include "common/json_file.h"

#include <QPointer>
#include <QWidget>
#include <exception>
#include <memory>

class LightBurn;
class WindowControl;

class Station : public QWidget, public Navigator, public StationFront, public RedLightFront {
    Q_OBJECT
public:
    // cfg: the loaded settings tree. app_folder: config::app_dir() when
    // empty. link: the LightBurn link to use (tests give one on their
    // stand-in's ports); none = the one made from the settings.
    explicit Station(json cfg, const QString& app_folder = {}, std::shared_ptr<LightBurn> link = nullptr,
                     QWidget* parent = nullptr);
    ~Station() override;

    // ------------------------------------------------------------ what it holds
    StationContext& context() { return *ctx_; }
    PartCycle& cycle() { return *cycle_; }
    Supervisor& supervisor() { return *supervisor_; }
    RedLight& redlight() { return *redlight_; }
    Kit& kit() { return *kit_; }
    const ShellParts& shell() const { return shell_->parts(); }

    // ------------------------------------------------------------ navigator
    void show_login() override;
    void show_pin(const QString& name) override;
    void sign_in(const QString& name) override;
    void show_new_password(const QString& name) override;
    void log_out() override;
    void retry_register() override;
    void show_home() override;
    void new_part() override;
    void show_confirm() override;
    void cancel_part() override;
    void lase(bool loaded = false) override;
    void show_lasing(const QString& stage_name) override;
    void laser_done_no_scan() override;
    void show_verify(const std::optional<QString>& expected) override;
    void finish(const std::optional<QString>& expected, const QString& scanned) override;
    void show_result(bool passed, const QString& shown_serial, const QString& why,
                     const std::optional<QString>& expected);
    void show_admin(const QString& note = {}, const QColor& note_color = QColor()) override;
    void confirm_delete_user(const QString& name) override;
    void show_set_pin(const QString& name) override;
    void choose_client_logo() override;
    void remove_client_logo() override;
    void show_export() override;
    void show_setup(const QString& preselect = {}) override;
    void start_redlight() override;
    void show_redlight(const QString& note = {}) override;
    void ask_frame_hotkey() override;
    void leave_redlight();
    void show_lightburn() override;
    void error_banner(const QString& message) override;
    void focus_window() override;

    // ------------------------------------------------------------ the shell
    // The stage host: clears the stage to fill and shows a new screen of
    // class S, built with the screen environment and args. Every show_…
    // above ends here.
    template <class S, class... Args>
    S* enter(const QColor& fill, Args&&... args)
    {
        clear_stage(fill);
        auto* s = new S(env(), std::forward<Args>(args)...);
        put_on_stage(s);
        return s;
    }
    // Empties the stage (the screen on it goes, with its timers and keys).
    void clear_stage(const QColor& color = pal::PANEL);
    void refresh_side();
    void clear_recent();
    // Stores a picked picture as the client logo and shows it in the header.
    void set_client_logo(const QString& source);
    // Copies a picked LightBurn project into the programs folder; its path
    // there, or nullopt (a failure shows the banner).
    std::optional<QString> _add_program_file(const QString& picked);
    // The line above the stage for a part whose lase failed after the
    // operator moved on: which serial and why. It offers nothing to press.
    void late_failure(const QString& serial, const QString& message);
    // Errors escaping UI callbacks: "Screen error" in the log, the banner.
    void report_callback_exception(std::exception_ptr e);
    void open_log();
    // Exit: while a part is being lased, asks first ("A part is being
    // lased. Close anyway?"); the window's close box asks the same.
    void quit_app();
    bool quitting() const { return quitting_; }

    // ------------------------------------------------------------ the window (window.cpp)
    void _apply_fullscreen(bool force = false);
    void _toggle_fullscreen();
    void _leave_fullscreen();
    bool windowed() const { return windowed_; }
    // The splash step of start-up: the splash is up (pinned on top); its
    // end (_splash_done) unpins and takes the front.
    void _splash_begin();
    void _splash_done();
    bool splash_active() const { return splash_active_; }
    void take_front() override;
    void pin_on_top(bool on) override;
    bool pinned_on_top() const;
    // StationFront, for LightBurn's supervision.
    bool full_screen() const override { return isFullScreen(); }
    void end_full_screen() override;
    void minimize() override { showMinimized(); }
    bool minimized() const override { return isMinimized(); }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    ScreenEnv env();
    void put_on_stage(Screen* s);
    void connect_controllers();
    void set_icon();
    void after(int ms, std::function<void()> fn);
    void shut_down();
    // True when nothing is at the laser, or the operator closes anyway.
    bool may_close();

    std::unique_ptr<Kit> kit_;
    std::unique_ptr<WindowControl> window_;
    std::unique_ptr<StationContext> ctx_;
    std::unique_ptr<PartCycle> cycle_;
    std::unique_ptr<Supervisor> supervisor_;
    std::unique_ptr<RedLight> redlight_;
    std::unique_ptr<Shell> shell_;
    QPointer<Screen> screen_;   // the screen on the stage
    bool fullscreen_setting_ = true;   // the fullscreen setting, read at start
    bool windowed_ = false;     // the operator chose a normal window
    bool splash_active_ = false;
    double last_toggle_ = 0;    // time of the last accepted window toggle
    bool quitting_ = false;
};
