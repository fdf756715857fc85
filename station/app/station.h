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
//   pending.cpp   screens other areas build (home, setup, LightBurn)
//
// A new screen: declare show_<name>() in its area's block, implement it in
// that area's file, start it with clear_stage(), build widgets with the
// pieces below (they scale every design size through px()) and wire every
// action through on_click()/after()/guard(), which route errors to the
// error banner.

#include "app/palette.h"
#include "app/widgets.h"
#include "common/json_file.h"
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

class QAbstractButton;
class QBoxLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QTimer;
class QVBoxLayout;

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
    std::atomic<bool> _lb_up{false};   // written by a worker
    double k = 1.0;                    // pixels per design unit
    bool _windowed = false;
    QString jobs_dir;
    std::unique_ptr<SerialDB> db;
    bool simulate = false;
    std::optional<QString> template_;
    QString base;
    QString programs_dir;
    QString client_logo_path;
    QString state_path;
    std::optional<QString> operator_;
    // The current program's file name in programs_dir; empty = Quick
    // Serialize. Stands for the program until the saved-program type joins.
    QString program_file;
    std::int64_t recent_after = 0;
    std::optional<QString> serial;
    QString serial_note;
    bool _redlight = false;
    std::optional<QString> _framing;
    bool _frame_busy = false;
    std::optional<QString> _frame_next;
    bool _reload_again = false;
    QTimer* anim = nullptr;             // the screen's animation / count-down timer
    std::atomic<bool> _lasing{false};   // written by a worker
    std::optional<double> _lase_t0;
    std::optional<bool> lb_online;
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

    // ------------------------------------------------------------ other areas' screens (pending.cpp)
    void show_home();
    void show_setup(const QString& preselect = {});
    void show_lightburn();
    void lase();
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
    QWidget* admin_gap_ = nullptr;   // the 8 px right of the ADMIN button
    bool quitting_ = false;
};
