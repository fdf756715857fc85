// Building the station in its fixed order, the stage host, the guarded
// callbacks, opening the log and quitting.

#include "app/station.h"

#include "app/client_logo.h"
#include "app/context.h"
#include "app/part_cycle.h"
#include "app/program_info.h"
#include "app/window_control.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/run_bg.h"
#include "config/config.h"
#include "lightburn/lightburn.h"
#include "splash/splash.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <cmath>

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

// The layout factor for the window's screen, logged once.
double scale_to_screen(QWidget& window, const Settings& settings)
{
    QScreen* s = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    // Qt's logical pixels already carry the DPI factor: the screen's logical
    // size is its size divided by that factor, and k is in logical pixels.
    const double dpi = s ? s->devicePixelRatio() : 1.0;
    const QSize logical = s ? s->geometry().size() : QSize(Kit::DESIGN_W, Kit::DESIGN_H);
    const double factor = Kit::layout_factor(logical.width(), logical.height(), settings.ui_scale());
    slog::info("Screen %sx%s, dpi scale %s, layout scale %s", int(std::lround(logical.width() * dpi)),
               int(std::lround(logical.height() * dpi)), dpi, factor);
    return factor;
}

} // namespace

Station::Station(json cfg, const QString& app_folder, std::shared_ptr<LightBurn> link, QWidget* parent)
    : QWidget(parent)
{
    Settings settings(std::move(cfg));
    // The window with its background, its title and its icon.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, pal::BG);
    p.setColor(QPalette::WindowText, pal::TEXT);
    setPalette(p);
    setWindowTitle(QStringLiteral("Quorvel Drevo Kalmerix"));
    set_icon();
    resize(1366, 800);
    setMinimumSize(1100, 700);
    kit_ = std::make_unique<Kit>(scale_to_screen(*this, settings));
    window_ = make_window_control(*this);

    auto* f11 = new QShortcut(QKeySequence(Qt::Key_F11), this);
    f11->setContext(Qt::WindowShortcut);
    connect(f11, &QShortcut::activated, this, [this] { bg::guarded([this] { _toggle_fullscreen(); }); });

    // Full screen now, and again as the window system settles (a call that
    // finds nothing to do returns at once).
    fullscreen_setting_ = settings.fullscreen();
    _apply_fullscreen();
    for (int ms : {300, 1000, 2500, 5000, 10000})
        after(ms, [this] { _apply_fullscreen(); });
    if (!isVisible()) show();

    // The app folder, the register, the LightBurn link and the state file.
    const json splash = settings.value("splash_seconds");
    ctx_ = std::make_unique<StationContext>(std::move(settings), app_folder, std::move(link));
    cycle_ = std::make_unique<PartCycle>(*ctx_);
    supervisor_ = std::make_unique<Supervisor>(*ctx_, *this, [this] { return cycle_->lasing(); });
    redlight_ = std::make_unique<RedLight>(*ctx_, *cycle_, *this);
    // Every job carries the red light's nudge of the current program.
    cycle_->set_nudge_source([this] { return redlight_->nudge_now(); });

    ShellActions actions;
    actions.admin = [this] { show_admin(); };
    actions.log_out = [this] { log_out(); };
    actions.quit = [this] { quit_app(); };
    actions.clear_recent = [this] { clear_recent(); };
    actions.show_lightburn = [this] { show_lightburn(); };
    actions.open_log = [this] { open_log(); };
    actions.setup = [this] { show_setup(); };
    shell_ = std::make_unique<Shell>(*this, *kit_, ctx_->settings().brand_name(), actions);
    shell_->refresh_client_logo(ctx_->paths().client_logo);
    refresh_side();
    connect_controllers();
    // From here on an error escaping a UI callback is shown on the stage;
    // one during the build above stops the start instead.
    bg::set_error_reporter([this](std::exception_ptr e) { report_callback_exception(e); });
    // Results of background work reach the UI thread through Qt's event
    // queue (bg::post), guarded like every other callback: no poll timer.
    qApp->installEventFilter(this);

    show_login();

    // LightBurn's start-up (and, unless simulating, its 5 s heartbeat).
    after(300, [this] { supervisor_->start(); });

    slog::info("Splash: %s s, logo %s, font %s", json_arg(splash),
               QFileInfo::exists(config::resource(QStringLiteral("logo.png"))),
               QFileInfo::exists(config::resource(QStringLiteral("fonts/Saira.ttf"))));
    if (ctx_->settings().splash_on()) {
        _splash_begin();
        splash::Setup sp;
        sp.logo_path = config::resource(QStringLiteral("logo.png"));
        sp.dk_path = config::resource(QStringLiteral("dk_logo.png"));
        sp.font_path = config::resource(QStringLiteral("fonts/Saira.ttf"));
        sp.seconds = splash.is_number() ? splash.get<double>() : 10;
        sp.on_done = [this] { bg::guarded([this] { _splash_done(); }); };
        // The splash waits for LightBurn's start-up attempt to end.
        sp.ready = [this] { return ctx_->settings().simulate() || supervisor_->up(); };
        splash::show(this, std::move(sp));
    }
}

Station::~Station()
{
    quitting_ = true;
    if (qApp) qApp->removeEventFilter(this);
    bg::set_error_reporter(nullptr);
    // No screen outlives what it was built on.
    if (screen_) {
        screen_->leave();
        delete screen_.data();
    }
}

void Station::connect_controllers()
{
    auto guarded = [](auto fn) {
        return [fn](const auto&... args) { bg::guarded([&] { fn(args...); }); };
    };
    connect(&ctx_->session(), &Session::operator_changed, this, guarded([this] {
                shell_->set_operator(ctx_->session().operator_name(), ctx_->is_admin());
            }));
    connect(cycle_.get(), &PartCycle::stage_changed, this,
            guarded([this](const QString& s, PartCycle::Stage stage) {
                if (stage == PartCycle::Stage::Sending && cycle_->serial() == s) show_lasing(QStringLiteral("sending"));
            }));
    connect(cycle_.get(), &PartCycle::parts_changed, this, guarded([this] { refresh_side(); }));
    connect(cycle_.get(), &PartCycle::failed, this, guarded([this](const QString& m) { error_banner(m); }));
    connect(cycle_.get(), &PartCycle::late_failure, this,
            guarded([this](const QString& s, const QString& m) { late_failure(s, m); }));
    connect(redlight_.get(), &RedLight::opened, this, guarded([this] { show_redlight(); }));
    connect(redlight_.get(), &RedLight::open_failed, this, guarded([this](const QString& m) { error_banner(m); }));
    connect(redlight_.get(), &RedLight::cancelled, this, guarded([this] { cancel_part(); }));
    connect(supervisor_.get(), &Supervisor::status_changed, this, guarded([this] {
                const Supervisor::Pill pill = supervisor_->pill();
                shell_->set_pill(pill.text, pill.color);
            }));
    connect(supervisor_.get(), &Supervisor::problem, this, guarded([this](const QString& m) { error_banner(m); }));
    // Home shows or drops its LightBurn warning once the start-up has ended.
    connect(supervisor_.get(), &Supervisor::started, this, guarded([this](bool) {
                if (ctx_->session().operator_name() && !cycle_->serial()) show_home();
            }));
}

// ---------------------------------------------------------------- stage host

ScreenEnv Station::env()
{
    return ScreenEnv{*ctx_, *this, *kit_, *cycle_, *supervisor_, shell_->parts().stage};
}

void Station::clear_stage(const QColor& color)
{
    RoundPanel* stage = shell_->parts().stage;
    if (screen_) screen_->leave();
    for (QWidget* w : stage->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) discard(w);
    delete stage->layout();
    stage->set_fill(color);
}

void Station::put_on_stage(Screen* s)
{
    auto* host = new QVBoxLayout(shell_->parts().stage);
    host->setContentsMargins(0, 0, 0, 0);
    host->addWidget(s);
    screen_ = s;
    s->show();
}

// ---------------------------------------------------------------- callbacks

void Station::after(int ms, std::function<void()> fn)
{
    QTimer::singleShot(ms, this, [fn = std::move(fn)] { bg::guarded(fn); });
}

void Station::report_callback_exception(std::exception_ptr e)
{
    slog::exception(e, "Screen error");
    if (!shell_ || quitting_) return;
    error_banner(error_text(e) + QStringLiteral("\n\nDetails are in station.log"));
}

bool Station::eventFilter(QObject* obj, QEvent* ev)
{
    if (ev->type() == QEvent::MouseButtonPress && Shell::is_header_click(obj)) {
        auto* me = static_cast<QMouseEvent*>(ev);
        if (me->button() == Qt::LeftButton) {
            bg::guarded([this] { _toggle_fullscreen(); });
            return true;
        }
    }
    if (ev->type() == QEvent::KeyPress && screen_ && !screen_->left() && obj->isWidgetType()) {
        // The event travels from the focus widget up to the window; handle it
        // once, where it starts.
        QWidget* target = QApplication::focusWidget();
        if (!target) target = this;
        auto* w = static_cast<QWidget*>(obj);
        if (w == target && w->window() == this) {
            bool used = false;
            QPointer<Screen> s = screen_;
            bg::guarded([&] { used = s && s->key(static_cast<QKeyEvent*>(ev)); });
            if (used) return true;
        }
    }
    return QWidget::eventFilter(obj, ev);
}

// ---------------------------------------------------------------- the shell

void Station::refresh_side()
{
    if (!ctx_->has_register()) return;
    shell_->refresh_side(ctx_->db(), ctx_->session().recent_after());
}

void Station::clear_recent()
{
    Session& session = ctx_->session();
    session.set_recent_after(ctx_->db().last_id());
    slog::info("Recent parts list cleared (after part id %s)", session.recent_after());
    refresh_side();
}

void Station::set_client_logo(const QString& source)
{
    store_client_logo(source, ctx_->paths().client_logo);
    shell_->refresh_client_logo(ctx_->paths().client_logo);
}

void Station::choose_client_logo()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Choose the client's logo"), QString(),
        QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp);;All files (*.*)"));
    take_front();
    if (path.isEmpty()) return;
    set_client_logo(path);
}

void Station::remove_client_logo()
{
    remove_client_logo_file(ctx_->paths().client_logo);
    shell_->refresh_client_logo(ctx_->paths().client_logo);
}

std::optional<QString> Station::_add_program_file(const QString& picked)
{
    QString dest;
    try {
        dest = add_program_file(picked, ctx_->paths().programs);
    } catch (const std::exception& e) {
        error_banner(QStringLiteral("Could not add ") + QFileInfo(picked).fileName() + QStringLiteral(": ") +
                     QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    slog::info("Program added: %s", dest);
    return dest;
}

void Station::late_failure(const QString& serial, const QString& message)
{
    // A part in doubt (its job failed after START) may be marked.
    const QString line = ctx_->held().is_unsettled(serial)
                             ? tr("⚠  %1 may be marked: %2. It stays held until it is settled on the home screen.")
                                   .arg(serial, message)
                             : QStringLiteral("⚠  ") + serial + QStringLiteral(" was not lased: ") + message;
    slog::error("Shown to operator: %s", line);
    shell_->add_notice(line);
}

// ---------------------------------------------------------------- log and quit

void Station::open_log()
{
    _leave_fullscreen();
    const QString path = ctx_->paths().log_file;
    const QString problem = sys::open_in_viewer(path);
    if (!problem.isEmpty()) error_banner(QStringLiteral("Could not open %1: %2").arg(path, problem));
}

void Station::quit_app()
{
    if (quitting_ || !may_close()) return;
    shut_down();
    close();
}

bool Station::may_close()
{
    if (!cycle_ || !cycle_->lasing()) return true;
    // Closing now leaves the part unanswered: the next start holds it
    // until it is settled.
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(windowTitle());
    box.setText(QStringLiteral("A part is being lased. Close anyway?"));
    QPushButton* close_anyway = box.addButton(QStringLiteral("CLOSE ANYWAY"), QMessageBox::DestructiveRole);
    box.setDefaultButton(box.addButton(QStringLiteral("CANCEL"), QMessageBox::RejectRole));
    box.exec();
    const bool yes = box.clickedButton() == close_anyway;
    slog::info("Close while a part is being lased: %s", yes ? "closed anyway" : "cancelled");
    return yes;
}

void Station::shut_down()
{
    quitting_ = true;
    // LightBurn's windows come back when the station hid them.
    if (ctx_ && ctx_->lightburn().hidden()) ctx_->lightburn().show();
    if (ctx_ && ctx_->has_register()) ctx_->db().close();
}

void Station::closeEvent(QCloseEvent* e)
{
    // The close box (and the application quitting) ends the station the
    // same way as "Exit", and asks the same while a part is being lased.
    if (!quitting_) {
        bool go = true;
        bg::guarded([&] { go = may_close(); });
        if (!go) {
            e->ignore();
            return;
        }
        bg::guarded([this] { shut_down(); });
    }
    QWidget::closeEvent(e);
}
