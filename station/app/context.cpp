#include "app/context.h"

#include "common/errors.h"
#include "common/log.h"
#include "common/run_bg.h"
#include "config/config.h"
#include "lightburn/job_sender.h"
#include "lightburn/lightburn.h"
#include "qr_job/job_file.h"

#include <QDir>

AppPaths::AppPaths(const QString& folder)
{
    base = folder.isEmpty() ? config::app_dir() : QDir(folder).absolutePath();
    QDir dir(base);
    dir.mkpath(QStringLiteral("."));
    dir.mkpath(QStringLiteral("jobs"));
    dir.mkpath(QStringLiteral("programs"));
    jobs = dir.filePath(QStringLiteral("jobs"));
    programs = dir.filePath(QStringLiteral("programs"));
    client_logo = dir.filePath(QStringLiteral("client_logo.png"));
    state_file = dir.filePath(QStringLiteral("station_state.json"));
    config_file = dir.filePath(QStringLiteral("config.json"));
    log_file = dir.filePath(QStringLiteral("station.log"));
    at_laser = dir.filePath(QStringLiteral("at_laser.json"));
}

QString AppPaths::job(const QString& serial) const
{
    return QDir(jobs).filePath(job_file_name(serial));
}

StationContext::StationContext(Settings settings, const QString& app_folder, std::shared_ptr<LightBurn> link)
    : settings_(std::move(settings)), paths_(app_folder), held_(paths_.at_laser),
      session_(paths_.state_file, paths_.programs)
{
    settings_.set_file(paths_.config_file);
    held_.load();
    // A register away or busy, or any failure while the holds of the last
    // run are settled, leaves the station without one: the sign-in screen
    // says why and offers TRY AGAIN. The file of parts at the laser and the
    // register's holds stay as they are until an open goes through.
    std::shared_ptr<SerialDB> db;
    try {
        db = std::shared_ptr<SerialDB>(open_register(register_settings()));
    } catch (const DatabaseError& e) {
        if (!dynamic_cast<const RegisterUnavailable*>(&e) && !dynamic_cast<const RegisterBusy*>(&e)) throw;
        register_problem_ = e.message();
        slog::exception(e, "Could not open the parts register");
    }
    if (db) {
        try {
            adopt_register(std::move(db));
        } catch (const DatabaseError& e) {
            register_problem_ = e.message();
            slog::exception(e, "Could not open the parts register");
        }
    }

    // The link knows lightburn.exe_path; no traffic goes to LightBurn yet.
    link_ = link ? std::move(link)
                 : std::make_shared<LightBurn>(QStringLiteral("127.0.0.1"), 3.0, settings_.lightburn_exe_path());
    sender_ = std::make_shared<JobSender>(link_);

    const QString tmpl = settings_.lightburn_template();
    if (!tmpl.isEmpty()) template_ = QDir::isAbsolutePath(tmpl) ? tmpl : QDir(paths_.base).filePath(tmpl);

    session_.load_state();
}

StationContext::~StationContext() = default;

RegisterSettings StationContext::register_settings() const
{
    RegisterSettings r;
    const json url = settings_.value("register.url");
    if (url.is_string()) r.url = QString::fromStdString(url.get<std::string>());
    r.app_dir = paths_.base;
    r.prefix = settings_.serial_prefix();
    if (const auto first_pw = settings_.first_admin_password()) r.first_admin_password = *first_pw;
    r.keep = held_.in_file();
    r.keep_all = !held_.damaged().isEmpty();
    return r;
}

void StationContext::adopt_register(std::shared_ptr<SerialDB> db)
{
    held_.recover(*db);
    // The admin login exists from here on: its first password need not stay
    // in the settings file. A file that can't be written is no reason to stop.
    try {
        json tree = settings_.tree();
        if (config::forget_first_admin_password(tree, db->is_admin(ADMIN), settings_.file()))
            settings_.put("first_admin_password", "");
    } catch (const std::exception& e) {
        slog::exception(e, "Could not remove first_admin_password from %s", settings_.file());
    }
    db_ = std::move(db);
    register_problem_.clear();
}

SerialDB& StationContext::db()
{
    if (!db_) throw RegisterUnavailable(register_problem_);
    return *db_;
}

void StationContext::reopen_register(std::function<void()> then)
{
    if (db_ || opening_) return;
    opening_ = true;
    const RegisterSettings rs = register_settings();
    const std::weak_ptr<int> alive = alive_;
    bg::run_bg([rs] { return std::shared_ptr<SerialDB>(open_register(rs)); },
               [this, alive, then](std::shared_ptr<SerialDB> db) {
                   if (alive.expired()) return;
                   opening_ = false;
                   try {
                       adopt_register(std::move(db));
                   } catch (...) {
                       register_problem_ = error_message(std::current_exception());
                       slog::exception(std::current_exception(), "Could not open the parts register");
                   }
                   if (then) then();
               },
               [this, alive, then](std::exception_ptr e) {
                   if (alive.expired()) return;
                   opening_ = false;
                   // The worker has logged it ("Background task failed").
                   register_problem_ = error_message(e);
                   if (then) then();
               });
}

bool StationContext::is_admin()
{
    return session_.operator_name().has_value() && db_ && db_->is_admin(session_.operator_name());
}

bool StationContext::has_saved_programs() const
{
    return !QDir(paths_.programs).entryList({QStringLiteral("*.lbrn2")}, QDir::Files).isEmpty();
}
