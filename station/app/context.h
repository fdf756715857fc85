#pragma once
// StationContext: what the screens and controllers share, built once at
// start in a fixed order (folders, register, LightBurn link, template,
// session): the typed settings, the parts register, the LightBurn link, the
// app folder's paths and the session. Screens get it by reference; it holds
// no widgets.

#include "app/session.h"
#include "config/settings.h"
#include "serials/serial_db.h"

#include <QString>
#include <memory>
#include <optional>

class LightBurn;

// The app folder and what lives in it. Making it creates jobs/ and programs/.
struct AppPaths {
    explicit AppPaths(const QString& folder);
    QString base;
    QString jobs;
    QString programs;
    QString client_logo;   // client_logo.png
    QString state_file;    // station_state.json
    QString config_file;   // config.json
    QString log_file;      // station.log
    // jobs/<job file name of serial>.
    QString job(const QString& serial) const;
};

class StationContext {
public:
    // app_folder: config::app_dir() when empty. link: the LightBurn link to
    // use (tests hand in one on their stand-in's ports); none = the one made
    // from lightburn.exe_path. Throws when the register can't be opened
    // (an invalid serial prefix, say).
    StationContext(Settings settings, const QString& app_folder = {}, std::shared_ptr<LightBurn> link = nullptr);
    ~StationContext();
    StationContext(const StationContext&) = delete;
    StationContext& operator=(const StationContext&) = delete;

    Settings& settings() { return settings_; }
    const Settings& settings() const { return settings_; }
    SerialDB& db() { return *db_; }
    const AppPaths& paths() const { return paths_; }
    LightBurn& lightburn() { return *link_; }
    // Workers hold their own reference to the link.
    std::shared_ptr<LightBurn> link() const { return link_; }
    Session& session() { return session_; }
    const Session& session() const { return session_; }
    // The Quick Serialize template (lightburn_template, from the app folder
    // when relative); none when the setting is empty.
    const std::optional<QString>& job_template() const { return template_; }

    // An operator is signed in and is the admin login.
    bool is_admin();
    // The programs folder holds a saved program.
    bool has_saved_programs() const;

private:
    Settings settings_;
    AppPaths paths_;
    std::unique_ptr<SerialDB> db_;
    std::shared_ptr<LightBurn> link_;
    std::optional<QString> template_;
    Session session_;
};
