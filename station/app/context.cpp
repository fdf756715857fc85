#include "app/context.h"

#include "app/job_file.h"
#include "common/log.h"
#include "config/config.h"
#include "lightburn/lightburn.h"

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
}

QString AppPaths::job(const QString& serial) const
{
    return QDir(jobs).filePath(job_file_name(serial));
}

StationContext::StationContext(Settings settings, const QString& app_folder, std::shared_ptr<LightBurn> link)
    : settings_(std::move(settings)), paths_(app_folder), session_(paths_.state_file, paths_.programs)
{
    settings_.set_file(paths_.config_file);
    const QString db_path = QDir(paths_.base).filePath(QStringLiteral("serials.db"));
    if (const auto first_pw = settings_.first_admin_password())
        db_ = std::make_unique<SerialDB>(db_path, settings_.serial_prefix(), random_digits, *first_pw);
    else
        db_ = std::make_unique<SerialDB>(db_path, settings_.serial_prefix());
    // The first admin password only makes the admin login: once the register
    // holds that login, it leaves config.json. A file that can't be written
    // now keeps it until a later start.
    try {
        json tree = settings_.tree();
        if (config::forget_first_admin_password(tree, db_->is_admin(ADMIN), paths_.config_file))
            settings_.put("first_admin_password", "");
    } catch (const std::exception& e) {
        slog::exception(e, "Could not remove first_admin_password from %s", paths_.config_file);
    }

    // The link knows lightburn.exe_path; no traffic goes to LightBurn yet.
    link_ = link ? std::move(link)
                 : std::make_shared<LightBurn>(QStringLiteral("127.0.0.1"), 3.0, settings_.lightburn_exe_path());

    const QString tmpl = settings_.lightburn_template();
    if (!tmpl.isEmpty()) template_ = QDir::isAbsolutePath(tmpl) ? tmpl : QDir(paths_.base).filePath(tmpl);

    session_.load_state();
}

StationContext::~StationContext() = default;

bool StationContext::is_admin()
{
    return session_.operator_name().has_value() && db_->is_admin(session_.operator_name());
}

bool StationContext::has_saved_programs() const
{
    return !QDir(paths_.programs).entryList({QStringLiteral("*.lbrn2")}, QDir::Files).isEmpty();
}
