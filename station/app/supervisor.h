#pragma once
// LightBurn beside the station, without widgets: started hidden at start-up,
// watched by a ping every 5 s (skipped while a job holds the link), its
// laser field read from its preferences, and brought out front on request
// (SHOW LIGHTBURN) with the station stepping aside until the operator clicks
// it back. What it needs of the station's window goes through StationFront.

#include "app/shared_flag.h"
#include "lightburn/prefs.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class LightBurn;
class QTimer;
class StationContext;

// The station's window as supervision sees it. The shell gives its own;
// tests give a double.
class StationFront {
public:
    virtual ~StationFront() = default;
    virtual bool full_screen() const = 0;
    virtual void end_full_screen() = 0;
    virtual void minimize() = 0;
    virtual bool minimized() const = 0;
    virtual void take_front() = 0;
};

class Supervisor : public QObject {
    Q_OBJECT
public:
    // link_busy: a job holds the LightBurn link (START waits until the job
    // has run), so a ping now would only wait behind it.
    Supervisor(StationContext& ctx, StationFront& front, std::function<bool()> link_busy, QObject* parent = nullptr);

    // Start-up: finds and starts LightBurn hidden on a worker and starts the
    // 5 s heartbeat (neither in simulate mode).
    void start();
    // One heartbeat: a ping on a worker, unless a job runs.
    void heartbeat();
    QTimer* heartbeat_timer() const { return heartbeat_; }
    // SHOW LIGHTBURN: LightBurn out front, the station minimised until the
    // operator clicks it back.
    void show_lightburn();

    // The last known state: none (undecided), answering or not.
    std::optional<bool> online() const { return online_; }
    void set_status(std::optional<bool> online);
    bool simulate() const;
    // The start-up attempt has ended, however it ended (the splash waits for it).
    bool up() const { return up_; }
    // LightBurn is out front and the station stepped aside.
    bool shown() const { return shown_; }
    // The device found at start, with its field size.
    const std::optional<prefs::DeviceSize>& device() const { return device_; }

    // The header pill's text and colour for the current state.
    struct Pill {
        QString text;
        QColor color;
    };
    Pill pill() const;

    // Runs on a worker: the active device and its field size, or nullopt.
    static std::optional<prefs::DeviceSize> detect_field(LightBurn& link);

signals:
    void status_changed();
    // The start-up attempt ended and the station took the front again.
    void started(bool up);
    // SHOW LIGHTBURN could not bring LightBurn up: the message for the banner.
    void problem(const QString& message);

private:
    void started_up(bool up);
    void field_detected(const std::optional<prefs::DeviceSize>& found);
    void step_aside();
    void watch_restore(bool seen_minimized);
    void back_from_lightburn();
    void after(int ms, std::function<void()> fn);

    StationContext& ctx_;
    StationFront& front_;
    std::function<bool()> link_busy_;
    SharedFlag up_;   // written by the start worker
    std::optional<bool> online_;
    std::optional<prefs::DeviceSize> device_;
    bool shown_ = false;
    QTimer* heartbeat_ = nullptr;
};
