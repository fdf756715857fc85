// The navigator: each screen by its name, with what must happen before it
// shows (sign-in and admin checks, letting the part in hand go, re-reading
// the program). The screens themselves are in app/screens/.

#include "app/station.h"

#include "app/context.h"
#include "app/part_cycle.h"
#include "app/screens/admin.h"
#include "app/screens/banner.h"
#include "app/screens/confirm.h"
#include "app/screens/delete_user.h"
#include "app/screens/export.h"
#include "app/screens/home.h"
#include "app/screens/lasing.h"
#include "app/screens/pin.h"
#include "app/screens/redlight.h"
#include "app/screens/redlight_loading.h"
#include "app/screens/result.h"
#include "app/screens/set_pin.h"
#include "app/screens/setup.h"
#include "app/screens/signin.h"
#include "app/screens/signin_new_password.h"
#include "app/screens/stop_key.h"
#include "app/screens/verify.h"
#include "common/log.h"

// ---------------------------------------------------------------- sign-in

void Station::show_login()
{
    leave_redlight();
    cycle_->drop();
    enter<SignInScreen>(pal::PANEL);
}

void Station::show_pin(const QString& name)
{
    enter<PinScreen>(pal::PANEL, name);
}

void Station::sign_in(const QString& name)
{
    Session& session = ctx_->session();
    session.sign_in(name);
    if (!session.program() && ctx_->has_saved_programs())
        show_setup();
    else
        show_home();
}

void Station::show_new_password(const QString& name)
{
    // Nobody is signed in on it: everything else stays out of reach until
    // the new password is saved.
    if (ctx_->session().operator_name()) ctx_->session().sign_out();
    enter<NewPasswordScreen>(pal::PANEL, name);
}

void Station::log_out()
{
    ctx_->session().sign_out();
    show_login();
}

void Station::retry_register()
{
    ctx_->reopen_register([this] {
        refresh_side();
        if (!ctx_->session().operator_name()) show_login();
    });
    show_login();   // "Opening the parts register…" until it is done
}

// ---------------------------------------------------------------- the part cycle

void Station::show_home()
{
    leave_redlight();
    if (!ctx_->session().operator_name()) {
        show_login();
        return;
    }
    // A serial reserved and not lased stays RESERVED in the register.
    cycle_->drop();
    ctx_->session().refresh_program();
    enter<HomeScreen>(pal::PANEL);
    take_front();
    refresh_side();
}

void Station::new_part()
{
    if (cycle_->reserve()) show_confirm();
}

void Station::show_confirm()
{
    if (!cycle_->serial()) {
        show_home();
        return;
    }
    enter<ConfirmScreen>(pal::PANEL);
}

void Station::cancel_part()
{
    cycle_->cancel();
    show_home();
}

void Station::lase(bool loaded)
{
    if (!cycle_->serial()) {
        show_home();
        return;
    }
    // The lase takes over the red light's framing; with the mode taken,
    // leaving the red light does not stop it a second time.
    if (loaded && !redlight_->job_current()) {
        // A move not yet in LightBurn: the job is written and loaded anew,
        // or the part would be marked where it was before the move.
        slog::info("Red light: the job moved since it was loaded; loading it again to lase");
        loaded = false;
    }
    const std::optional<QString> framing = redlight_->take_mode();
    leave_redlight();
    // The sending screen comes with the cycle's Sending stage.
    cycle_->lase(loaded, framing);
}

void Station::show_lasing(const QString& stage_name)
{
    if (!cycle_->serial()) return;
    enter<LasingScreen>(pal::PANEL, stage_name);
}

void Station::laser_done_no_scan()
{
    cycle_->done_without_scan();
    show_home();
}

void Station::show_verify(const std::optional<QString>& expected)
{
    enter<VerifyScreen>(pal::PANEL, expected);
}

void Station::finish(const std::optional<QString>& expected, const QString& scanned)
{
    const PartCycle::Verdict v = cycle_->judge(expected, scanned);
    show_result(v.passed, v.shown, v.why, expected);
}

void Station::show_result(bool passed, const QString& shown_serial, const QString& why,
                          const std::optional<QString>& expected)
{
    enter<ResultScreen>(passed ? pal::GREEN : pal::RED, passed, shown_serial, why, expected);
}

// ---------------------------------------------------------------- operator admin

void Station::show_admin(const QString& note, const QColor& note_color)
{
    if (!ctx_->is_admin()) {
        show_home();
        return;
    }
    leave_redlight();
    enter<AdminScreen>(pal::PANEL, note, note_color);
}

void Station::confirm_delete_user(const QString& name)
{
    if (!ctx_->is_admin()) {
        show_home();
        return;
    }
    enter<DeleteUserScreen>(pal::PANEL, name);
}

void Station::show_set_pin(const QString& name)
{
    if (!ctx_->is_admin()) {
        show_home();
        return;
    }
    enter<SetPinScreen>(pal::PANEL, name);
}

void Station::show_export()
{
    if (!ctx_->is_admin()) {
        show_home();
        return;
    }
    enter<ExportScreen>(pal::PANEL);
}

// ---------------------------------------------------------------- elsewhere

void Station::show_setup(const QString& preselect)
{
    leave_redlight();
    if (!ctx_->session().operator_name()) {
        show_login();
        return;
    }
    // A program named with a part in hand (ADJUST SETTINGS on the confirm
    // screen) returns to that part; otherwise USE THIS PROGRAM goes home.
    std::function<void()> back = [this] { show_home(); };
    if (!preselect.isEmpty() && cycle_->serial()) back = [this] { show_confirm(); };
    std::optional<QString> selected;
    if (!preselect.isNull()) selected = preselect;
    enter<SetupScreen>(pal::PANEL, selected, back);
}

void Station::start_redlight()
{
    // The screen comes once the job is loaded (RedLight::opened); a failed
    // reservation has shown the banner.
    if (redlight_->open()) enter<RedLightLoadingScreen>(pal::PANEL);
}

void Station::show_redlight(const QString& note)
{
    if (!redlight_->active()) return;
    enter<RedLightScreen>(pal::PANEL, *redlight_, note);
}

void Station::ask_frame_hotkey()
{
    if (!redlight_->active()) return;
    enter<StopKeyScreen>(pal::PANEL, *redlight_);
}

void Station::leave_redlight()
{
    redlight_->leave();
}

void Station::show_lightburn()
{
    supervisor_->show_lightburn();
}

void Station::error_banner(const QString& message)
{
    slog::error("Shown to operator: %s", message);
    enter<BannerScreen>(pal::PANEL, message);
}
