#pragma once
// StationContext: what the screens and controllers share, built once at
// start in a fixed order (folders, register, LightBurn link, template,
// session): the typed settings, the parts register, the LightBurn link, the
// app folder's paths and the session. Screens get it by reference; it holds
// no widgets.

#include "app/held_parts.h"
#include "app/session.h"
#include "config/settings.h"
#include "serials/pin_throttle.h"
#include "serials/serial_db.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class JobSender;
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
    QString at_laser;      // at_laser.json: serials sent to the laser, not yet answered
    // jobs/<job file name of serial>.
    QString job(const QString& serial) const;
};

class StationContext {
public:
    // app_folder: config::app_dir() when empty. link: the LightBurn link to
    // use (tests hand in one on their stand-in's ports); none = the one made
    // from lightburn.exe_path. Opens the register that register.url names;
    // when its server can't be reached the station goes on without one
    // (register_problem() says why). Throws when the register refuses
    // otherwise (an invalid serial prefix, say).
    StationContext(Settings settings, const QString& app_folder = {}, std::shared_ptr<LightBurn> link = nullptr);
    ~StationContext();
    StationContext(const StationContext&) = delete;
    StationContext& operator=(const StationContext&) = delete;

    Settings& settings() { return settings_; }
    const Settings& settings() const { return settings_; }
    // The register; throws RegisterUnavailable with register_problem()
    // while there is none.
    SerialDB& db();
    bool has_register() const { return db_ != nullptr; }
    // Why the register could not be opened; empty when it is open.
    const QString& register_problem() const { return register_problem_; }
    bool opening_register() const { return opening_; }
    // Opens the register again on a worker (it may take seconds to find a
    // server gone); then runs on the UI thread, opened or not.
    void reopen_register(std::function<void()> then);
    // Parts sent to the laser and not answered, and those left unsettled.
    HeldParts& held() { return held_; }
    // The wait after wrong PINs, for the whole run.
    PinThrottle& pin_throttle() { return pin_throttle_; }
    const AppPaths& paths() const { return paths_; }
    LightBurn& lightburn() { return *link_; }
    // Workers hold their own reference to the link.
    std::shared_ptr<LightBurn> link() const { return link_; }
    // The one way jobs reach LightBurn (workers hold their own reference).
    std::shared_ptr<JobSender> sender() const { return sender_; }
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
    RegisterSettings register_settings() const;
    // Takes an opened register: holds what the last run left at the laser,
    // and blanks first_admin_password once the admin login exists.
    void adopt_register(std::shared_ptr<SerialDB> db);

    Settings settings_;
    AppPaths paths_;
    HeldParts held_;
    std::shared_ptr<SerialDB> db_;
    QString register_problem_;
    bool opening_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);   // for the reopening worker
    PinThrottle pin_throttle_;
    std::shared_ptr<LightBurn> link_;
    std::shared_ptr<JobSender> sender_;
    std::optional<QString> template_;
    Session session_;
};
