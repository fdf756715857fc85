#pragma once
// Station: the application object and its one full-screen window. It owns
// the settings, the parts register, the signed-in operator and the part in
// hand; every screen is one of its operations (show_…) and draws into the
// stage after clear_stage().
//
// The class is split over files by area; each area keeps its own block in
// this header and its own .cpp:
//   station.cpp   building the station, guarded callbacks, log, quit
//   window.cpp    icon, full screen, window toggle, take_front
//   shell.cpp     scale, fonts, header / side panel / footer, state file
//   pieces.cpp    shared screen pieces: buttons, labels, entries, code
//                 preview, error banner, client logo
//   signin.cpp    sign-in and PIN screens
//   admin.cpp     operator admin screens
//   program_state.cpp  the current program and the code settings
//   cycle.cpp     home, reserving a serial, confirm, cancel
//   lasing.cpp    sending the job to LightBurn and the lasing screen
//   scan.cpp      the scan check and the PASS / FAIL screen
//   supervision.cpp  LightBurn's start, status pill, heartbeat, field size,
//                 SHOW LIGHTBURN and the way back
//   pending.cpp   screens other areas build (setup, red light)
//
// A new screen: declare show_<name>() in its area's block, implement it in
// that area's file, start it with clear_stage(), build widgets with the
// pieces below (they scale every design size through px()) and wire every
// action through on_click()/after()/guard(), which route errors to the
// error banner.

#include "app/palette.h"
#include "app/widgets.h"
#include "common/json_file.h"
#include "lightburn/prefs.h"
#include "programs/program.h"
#include "serials/serial_db.h"

#include <QFont>
#include <QMap>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class LightBurn;
class QAbstractButton;
class QBoxLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QTimer;
class QVBoxLayout;

// A flag written on worker threads and read on the UI thread. Copies share
// one value, so a worker keeps its own copy and never reaches back into a
// window that may be gone by the time it writes.
class SharedFlag {
public:
    SharedFlag() : v_(std::make_shared<std::atomic<bool>>(false)) {}
    SharedFlag& operator=(bool on)
    {
        v_->store(on);
        return *this;
    }
    operator bool() const { return v_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> v_;
};

// The red light's offset (mm) and scale of the job, for one program.
struct Nudge {
    double dx = 0.0;
    double dy = 0.0;
    double scale = 1.0;
    std::optional<QString> program;   // the program label it belongs to
};

// Everything a job-writing worker reads, taken on the UI thread when the
// job is asked for: the settings, the Quick Serialize template and the nudge.
struct JobContext {
    json cfg;
    std::optional<QString> template_;
    Nudge nudge;
    std::optional<Program> program;   // none = Quick Serialize
};

// A monitor's rectangle in the system's own pixels.
struct MonitorRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

class Station : public QWidget {
    Q_OBJECT
public:
    static constexpr int DESIGN_W = 1440;
    static constexpr int DESIGN_H = 860;

    enum class Family { UI, Mono };
    enum class Weight { Normal, Bold };

    // Builds the window and starts everything (sign-in screen first). cfg is
    // the loaded settings tree; app_folder defaults to config::app_dir()
    // (tests give a folder of their own).
    explicit Station(json cfg, const QString& app_folder = {}, QWidget* parent = nullptr);
    ~Station() override;

    // ------------------------------------------------------------ fields
    // In the order start-up sets them. Names that are C++ keywords carry a
    // trailing underscore (operator_, template_).
    json cfg;
    bool _lb_shown = false;
    bool _splash_active = false;
    SharedFlag _lb_up;                 // written by a worker
    double k = 1.0;                    // pixels per design unit
    bool _windowed = false;
    QString jobs_dir;
    std::unique_ptr<SerialDB> db;
    // The LightBurn link. Workers hold their own reference to it.
    std::shared_ptr<LightBurn> lb;
    bool simulate = false;
    std::optional<QString> template_;
    QString base;
    QString programs_dir;
    QString client_logo_path;
    QString state_path;
    std::optional<QString> operator_;
    // The current saved program; none = Quick Serialize.
    std::optional<Program> program;
    std::int64_t recent_after = 0;
    std::optional<QString> serial;
    QString serial_note;
    bool _redlight = false;
    std::optional<QString> _framing;
    bool _frame_busy = false;
    std::optional<QString> _frame_next;
    bool _reload_again = false;
    QTimer* anim = nullptr;             // the screen's animation / count-down timer
    Nudge nudge;
    SharedFlag _lasing;                 // written by a worker
    std::optional<double> _lase_t0;
    std::optional<bool> lb_online;
    std::optional<prefs::DeviceSize> lb_device;   // the device found at start
    std::optional<QString> _screen;     // "lasing" while the lasing screen is up
    double _last_toggle = 0;            // time of the last accepted window toggle

    // Shell widgets.
    RoundPanel* header = nullptr;
    RoundPanel* stage = nullptr;
    QWidget* recent_box = nullptr;
    QLabel* stats_lbl = nullptr;
    QLabel* lb_pill = nullptr;
    QLabel* operator_lbl = nullptr;
    FlatButton* admin_btn = nullptr;
    QWidget* client_logo_box = nullptr;

    // The window-wide key handler of the screen on show (the scanner input);
    // clear_stage removes it. Answer true to consume the key.
    std::function<bool(QKeyEvent*)> key_handler;

    // ------------------------------------------------------------ start-up, log, quit
    // The hook for errors escaping UI callbacks: "Screen error" in the log and
    // the error banner with "Kind: message" and where the details are.
    void report_callback_exception(std::exception_ptr e);
    void open_log();
    void quit_app();
    bool quitting() const { return quitting_; }

    // Guarded UI callbacks: errors go to report_callback_exception.
    std::function<void()> guard(std::function<void()> fn);
    void on_click(QAbstractButton* b, std::function<void()> fn);
    // One-shot timer on the UI thread, owned by this window.
    void after(int ms, std::function<void()> fn);

    // ------------------------------------------------------------ window (window.cpp)
    void _set_icon();
    void _apply_fullscreen(bool force = false);
    void _toggle_fullscreen();
    void _leave_fullscreen();
    void _splash_done();
    void take_front();
    void pin_on_top(bool on);
    bool pinned_on_top() const;
    // The native handle of the window's outer frame.
    WId _hwnd();
    MonitorRect _monitor_rect();
    QSize _real_size();
    void _cover_monitor();
    bool _fills_screen();

    // ------------------------------------------------------------ shell (shell.cpp)
    // Layout factor for a screen of w × h logical pixels; ui_scale is the
    // setting's value (used when it is a number above 0).
    static double layout_factor(double w, double h, const json& ui_scale);
    void _scale_to_screen();
    int px(double v) const;
    QFont font(double size, Weight weight = Weight::Normal, Family family = Family::UI);
    static QString ui_family();
    static QString mono_family();
    void _build_shell();
    void refresh_side();
    void clear_recent();
    void clear_stage(const QColor& color = pal::PANEL);
    void _bind_header_click(QWidget* w);
    void _load_state();
    void _save_state();

    // ------------------------------------------------------------ shared pieces (pieces.cpp)
    FlatButton* big_button(QWidget* parent, const QString& text, std::function<void()> command,
                           const QColor& color = pal::RED, const QColor& hover = pal::RED_DARK, int width = 360,
                           int height = 84, int size = 26);
    FlatButton* ghost_button(QWidget* parent, const QString& text, std::function<void()> command, int width = 220,
                             int height = 60);
    // A small flat button: fill, hover, design size, bold font size.
    FlatButton* small_button(QWidget* parent, const QString& text, std::function<void()> command, int width,
                             int height, const QColor& fill = pal::PANEL_2, const QColor& hover = pal::EDGE,
                             double size = 12, const QColor& text_color = pal::TEXT);
    QLabel* label(QWidget* parent, const QString& text, double size, Weight weight = Weight::Normal,
                  const QColor& color = pal::TEXT, Family family = Family::UI);
    // A label wrapped at `wrap` design pixels, as wide as its longest line
    // up to that, centred or left-aligned.
    QLabel* wrapped_label(QWidget* parent, const QString& text, double size, int wrap, Weight weight = Weight::Normal,
                          const QColor& color = pal::TEXT, Qt::Alignment align = Qt::AlignHCenter);
    // An entry of design size w × h; masked entries show "•" for each character.
    QLineEdit* entry(QWidget* parent, int width, int height, double size, bool masked = false,
                     const QString& placeholder = {}, bool centred = false);
    Switch* switch_button(QWidget* parent, const QString& text, bool on, double size, const QColor& label_color,
                          std::function<void(bool)> command);
    // The framed code preview of serial, s = px(size) with margin px(28).
    QrCanvas* qr_canvas(QWidget* parent, const QString& serial, int size = 380);
    // The stage's content area with the screen's margins and a column layout.
    QVBoxLayout* stage_column(int left = 0, int top = 0, int right = 0, int bottom = 0);
    // A column centred on the stage, for screens laid out in the middle.
    QVBoxLayout* centred_column();
    // The code preview of serial on the left of the stage's middle, `gap`
    // design pixels before a left-aligned information column.
    struct CodeAndColumn {
        QrCanvas* canvas;
        QWidget* info;
        QVBoxLayout* col;
    };
    CodeAndColumn code_and_column(const QString& serial, int size, int gap);
    // An empty red message line under an entry, one line tall, named "message".
    QLabel* message_line(QWidget* parent);
    void error_banner(const QString& message);

    void refresh_client_logo();
    void choose_client_logo();
    // Reads an image file, shrinks it to fit 1200 × 400 and stores it as the
    // client logo (what choose_client_logo does with the picked file).
    void set_client_logo(const QString& source);
    void remove_client_logo();
    // Shown size of a logo of w × h in the header, and on the admin screen.
    static QSize header_logo_size(int w, int h);
    static QSize admin_logo_size(int w, int h);

    // ------------------------------------------------------------ sign-in (signin.cpp)
    void show_login();
    void _pick_operator(const QString& name);
    void _login(const QString& name);
    void log_out();
    bool is_admin();
    void _show_admin_button();
    // True when the programs folder holds a saved program.
    bool has_saved_programs() const;

    // ------------------------------------------------------------ admin (admin.cpp)
    void show_admin(const QString& note = {}, const QColor& note_color = QColor());
    void confirm_delete_user(const QString& name);
    void _set_access(const QString& name, bool on);
    void show_set_pin(const QString& name);

    // ------------------------------------------------------------ current program (program_state.cpp)
    void _refresh_program();
    bool is_text() const;
    // The code's size in mm: the text height for text, else the side.
    double code_size() const;
    bool scan_test_on() const;
    // Adds the scan-test switch (or, for text codes, the line saying why
    // there is none) to parent's column; returns the switch or nullptr.
    Switch* _scan_switch(QWidget* parent, bool is_on, std::function<void(bool)> set_on);
    Pattern serial_pattern() const;
    // The current program takes its serials from a client list.
    bool uses_client_list() const;
    QString program_label() const;
    // The one-line summary of a program (Quick Serialize when none); the
    // first form is the current program's.
    QString program_detail(bool extras = true) const;
    QString program_detail(const std::optional<Program>& p, bool extras = true) const;
    // Asks for a LightBurn project, copies it into the programs folder and
    // returns its path there; nullopt when nothing was added.
    std::optional<QString> add_program();
    // The copying step of add_program for a picked file; failures go to
    // the error banner.
    std::optional<QString> _add_program_file(const QString& picked);
    QString _saved_program_detail(const Program& p, bool extras) const;
    // The nudge record of the current program (reset when the program changed).
    Nudge& _nudge_now();
    // Writes one section's fields into the station's config.json at once.
    void save_settings(const std::string& section, const json& fields);
    // Numbers in short form: at most six significant digits, no trailing zeros.
    static QString short_number(double v);

    // ------------------------------------------------------------ part cycle (cycle.cpp, lasing.cpp)
    void show_home();
    void new_part();
    bool _take_serial();
    void show_confirm();
    void cancel_part();
    // loaded: the job is already in LightBurn (from the red light).
    void lase(bool loaded = false);
    // What the job-writing worker needs, taken now on the UI thread.
    JobContext _job_context();
    // Builds the job of serial (the context's saved program's, or Quick
    // Serialize), applies the nudge and writes it to path. Runs on workers.
    static void _write_job(const QString& serial, const QString& path, const JobContext& ctx);
    // The job file's name for a serial: characters that can't stand in a
    // plain file name become "_".
    static QString job_file_name(const QString& serial);
    QString job_path(const QString& serial) const;
    void show_lasing(const QString& stage_name);
    bool _still_lasing(const QString& s) const;
    void laser_done_no_scan();
    // The sending finished: the part is LASED.
    void _lased(const QString& s, const QString& path);

    // ------------------------------------------------------------ scan check (scan.cpp)
    void show_verify(const std::optional<QString>& expected);
    void finish(const std::optional<QString>& expected, const QString& scanned);
    void show_result(bool passed, const QString& shown_serial, const QString& why,
                     const std::optional<QString>& expected);

    // ------------------------------------------------------------ LightBurn supervision (supervision.cpp)
    void _startup_lightburn();
    void _started(bool up);
    void _set_lb_status(std::optional<bool> online);
    void _heartbeat();
    // Runs on a worker: the active device and its field size, or nullopt.
    static std::optional<prefs::DeviceSize> _detect_field(LightBurn& link);
    void _field_detected(const std::optional<prefs::DeviceSize>& found);
    void show_lightburn();
    void _step_aside();
    void _watch_restore(bool seen_minimized);
    void _back_from_lightburn();
    QTimer* heartbeat_timer() const { return heartbeat_; }

    // ------------------------------------------------------------ other areas' screens (pending.cpp)
    void show_setup(const QString& preselect = {});
    void start_redlight();
    // Leaves the red-light mode when it is on.
    void leave_redlight();

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    // A screen's placeholder until its area builds it.
    void show_placeholder(const QString& title);
    // Quitting's steps before the window goes: LightBurn's windows, the register.
    void _shut_down();
    void _add_operator(QLineEdit* name, QLineEdit* pin);
    void _save_pin(const QString& name, bool admin, QLineEdit* first, QLineEdit* second, QLabel* msg);
    void _sign_in(const QString& name, QLineEdit* pin, QLabel* msg);
    void _delete_user(const QString& name);

    QMap<QString, QFont> fonts_;
    QTimer* heartbeat_ = nullptr;
    QWidget* admin_gap_ = nullptr;   // the 8 px right of the ADMIN button
    bool quitting_ = false;
};
