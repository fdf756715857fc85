// Building the station in its fixed order, the guarded UI callbacks, opening
// the log and quitting.

#include "app/station.h"

#include "common/errors.h"
#include "common/log.h"
#include "common/run_bg.h"
#include "config/config.h"
#include "lightburn/lightburn.h"
#include "splash/splash.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

namespace {

slog::Arg json_arg(const json& v)
{
    if (v.is_number_integer()) return slog::Arg(v.get<std::int64_t>());
    if (v.is_number()) return slog::Arg(v.get<double>());
    if (v.is_boolean()) return slog::Arg(v.get<bool>());
    if (v.is_string()) return slog::Arg(v.get<std::string>());
    if (v.is_null()) return slog::Arg();
    return slog::Arg(v.dump());
}

QString text_setting(const json& cfg, std::string_view key, const QString& fallback = {})
{
    const json v = config::get(cfg, key);
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_null()) return fallback;
    return QString::fromStdString(v.dump());
}

} // namespace

Station::Station(json c, const QString& app_folder, QWidget* parent) : QWidget(parent), cfg(std::move(c))
{
    // The window with its background, its title and its icon.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, pal::BG);
    p.setColor(QPalette::WindowText, pal::TEXT);
    setPalette(p);
    setWindowTitle(QStringLiteral("Quorvel Drevo Kalmerix"));
    _set_icon();
    resize(1366, 800);
    setMinimumSize(1100, 700);

    _lb_shown = false;
    _splash_active = false;
    _lb_up = false;
    _scale_to_screen();

    _windowed = false;
    auto* f11 = new QShortcut(QKeySequence(Qt::Key_F11), this);
    f11->setContext(Qt::WindowShortcut);
    connect(f11, &QShortcut::activated, this, guard([this] { _toggle_fullscreen(); }));

    // Full screen now, and again as the window system settles (a call that
    // finds nothing to do returns at once).
    _apply_fullscreen();
    for (int ms : {300, 1000, 2500, 5000, 10000})
        after(ms, [this] { _apply_fullscreen(); });
    if (!isVisible()) show();

    // The app folder and what lives in it.
    base = app_folder.isEmpty() ? config::app_dir() : QDir(app_folder).absolutePath();
    QDir dir(base);
    dir.mkpath(QStringLiteral("."));
    dir.mkpath(QStringLiteral("jobs"));
    jobs_dir = dir.filePath(QStringLiteral("jobs"));

    const QString prefix = text_setting(cfg, "serial_prefix", QStringLiteral("QVR"));
    const json first_pw = config::get(cfg, "first_admin_password");
    if (first_pw.is_string() && !first_pw.get<std::string>().empty())
        db = std::make_unique<SerialDB>(dir.filePath(QStringLiteral("serials.db")), prefix, random_digits,
                                        QString::fromStdString(first_pw.get<std::string>()));
    else
        db = std::make_unique<SerialDB>(dir.filePath(QStringLiteral("serials.db")), prefix);

    // The LightBurn link, with lightburn.exe_path; no traffic yet.
    lb = std::make_shared<LightBurn>(QStringLiteral("127.0.0.1"), 3.0, text_setting(cfg, "lightburn.exe_path"));

    simulate = config::truthy(config::get(cfg, "simulate"));
    const QString tmpl = text_setting(cfg, "lightburn_template");
    if (tmpl.isEmpty())
        template_.reset();
    else
        template_ = QDir::isAbsolutePath(tmpl) ? tmpl : dir.filePath(tmpl);

    dir.mkpath(QStringLiteral("programs"));
    programs_dir = dir.filePath(QStringLiteral("programs"));
    client_logo_path = dir.filePath(QStringLiteral("client_logo.png"));
    state_path = dir.filePath(QStringLiteral("station_state.json"));

    operator_.reset();
    program.reset();
    _load_state();

    serial.reset();
    serial_note.clear();
    _redlight = false;
    _framing.reset();
    _frame_busy = false;
    _frame_next.reset();
    _reload_again = false;
    anim = nullptr;
    _lasing = false;
    _lase_t0.reset();
    lb_online.reset();

    _build_shell();
    // From here on an error escaping a UI callback is shown on the stage;
    // one during the build above stops the start instead.
    bg::set_error_reporter([this](std::exception_ptr e) { report_callback_exception(e); });
    // Results of background work reach the UI thread through Qt's event
    // queue (bg::post), guarded like every other callback: no poll timer.
    qApp->installEventFilter(this);

    show_login();

    // LightBurn's start-up (and, unless simulating, its 5 s heartbeat).
    after(300, [this] { _startup_lightburn(); });

    const json splash = cfg.contains("splash_seconds") ? cfg["splash_seconds"] : json(10);
    slog::info("Splash: %s s, logo %s, font %s", json_arg(splash),
               QFileInfo::exists(config::resource(QStringLiteral("logo.png"))),
               QFileInfo::exists(config::resource(QStringLiteral("fonts/Saira.ttf"))));
    const bool splash_on = splash.is_number() ? splash.get<double>() != 0 : config::truthy(splash);
    if (splash_on) {
        _splash_active = true;
#ifndef Q_OS_MACOS
        pin_on_top(true);
#endif
        splash::Setup sp;
        sp.logo_path = config::resource(QStringLiteral("logo.png"));
        sp.dk_path = config::resource(QStringLiteral("dk_logo.png"));
        sp.font_path = config::resource(QStringLiteral("fonts/Saira.ttf"));
        sp.seconds = splash.is_number() ? splash.get<double>() : 10;
        sp.on_done = guard([this] { _splash_done(); });
        sp.ready = [sim = simulate, up = _lb_up] { return sim || bool(up); };
        splash::show(this, std::move(sp));
    }
}

Station::~Station()
{
    quitting_ = true;
    if (qApp) qApp->removeEventFilter(this);
    bg::set_error_reporter(nullptr);
}

// ---------------------------------------------------------------- callbacks

std::function<void()> Station::guard(std::function<void()> fn)
{
    return [fn = std::move(fn)] { bg::guarded(fn); };
}

void Station::on_click(QAbstractButton* b, std::function<void()> fn)
{
    connect(b, &QAbstractButton::clicked, this, guard(std::move(fn)));
}

void Station::after(int ms, std::function<void()> fn)
{
    QTimer::singleShot(ms, this, guard(std::move(fn)));
}

void Station::report_callback_exception(std::exception_ptr e)
{
    slog::exception(e, "Screen error");
    if (!stage || quitting_) return;
    error_banner(error_text(e) + QStringLiteral("\n\nDetails are in station.log"));
}

bool Station::eventFilter(QObject* obj, QEvent* ev)
{
    if (ev->type() == QEvent::MouseButtonPress && obj->property("header_click").toBool()) {
        auto* me = static_cast<QMouseEvent*>(ev);
        if (me->button() == Qt::LeftButton) {
            bg::guarded([this] { _toggle_fullscreen(); });
            return true;
        }
    }
    if (ev->type() == QEvent::KeyPress && key_handler && obj->isWidgetType()) {
        // The event travels from the focus widget up to the window; handle it
        // once, where it starts.
        QWidget* target = QApplication::focusWidget();
        if (!target) target = this;
        auto* w = static_cast<QWidget*>(obj);
        if (w == target && w->window() == this) {
            bool used = false;
            auto handler = key_handler;
            bg::guarded([&] { used = handler(static_cast<QKeyEvent*>(ev)); });
            if (used) return true;
        }
    }
    return QWidget::eventFilter(obj, ev);
}

// ---------------------------------------------------------------- log and quit

void Station::open_log()
{
    _leave_fullscreen();
    const QString path = QDir(base).filePath(QStringLiteral("station.log"));
    QString problem;
#if defined(Q_OS_WIN)
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        problem = QStringLiteral("no program is set to open it");
#else
    QProcess proc;
#if defined(Q_OS_MACOS)
    proc.setProgram(QStringLiteral("open"));
    proc.setArguments({QStringLiteral("-e"), path});
#else
    proc.setProgram(QStringLiteral("xdg-open"));
    proc.setArguments({path});
#endif
    if (!proc.startDetached()) problem = proc.errorString();
#endif
    if (!problem.isEmpty())
        error_banner(QStringLiteral("Could not open %1: %2").arg(path, problem));
}

void Station::quit_app()
{
    if (quitting_) return;
    _shut_down();
    close();
}

void Station::_shut_down()
{
    quitting_ = true;
    // LightBurn's windows come back when the station hid them.
    if (lb && lb->hidden()) lb->show();
    if (db) db->close();
}

void Station::closeEvent(QCloseEvent* e)
{
    // The close box (and the application quitting) ends the station the
    // same way as "Exit"; the close itself always goes through.
    if (!quitting_) bg::guarded([this] { _shut_down(); });
    QWidget::closeEvent(e);
}
