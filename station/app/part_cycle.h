#pragma once
// The part cycle without its screens: the part in hand (its serial and the
// note on how it was chosen), reserving it in the register, cancelling it,
// lasing it through LightBurn on a worker, and judging its scan.
//
// Lases are tracked one by one, by serial: the operator may move on while a
// job still runs (LASER DONE early, scan, NEXT PART) and start the next
// part's lase, which then waits for the link. Each job's stage changes and
// its end are signalled with its serial, so a screen follows only its own
// part and one job's end never clears another's. While a job is under way
// its serial is held in the register (no list or counting claim hands it
// out again) and named in the file of parts at the laser (HeldParts); the
// hold ends with the job.
//
// A lase that fails once START was sent leaves the part in doubt: it stays
// held and named at the laser until it is settled (see HeldParts). One that
// fails before START lets the hold go: the row stays RESERVED and unlased,
// so a list or count hands the value out again.
//
// A lase that fails for the part in hand is reported through failed(), and
// the banner offers TRY AGAIN for it. A lase that fails for any other part
// (the operator moved on, went home or signed out) is reported through
// late_failure(): the part in hand is never touched by it.

#include "qr_job/job_file.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class StationContext;

class PartCycle : public QObject {
    Q_OBJECT
public:
    // Where a part's job is: sent to LightBurn (writing, loading), run by
    // LightBurn (START sent), or answered.
    enum class Stage { Sending, Lasing, Done };
    Q_ENUM(Stage)

    // The outcome of a scan check.
    struct Verdict {
        bool passed = false;
        QString shown;   // the serial shown on the result screen
        QString why;     // the reason line
    };

    explicit PartCycle(StationContext& ctx, QObject* parent = nullptr);

    // ------------------------------------------------------------ the part in hand
    const std::optional<QString>& serial() const { return serial_; }
    // The line shown under a new serial.
    const QString& note() const { return note_; }
    // Reserves the next serial (client list, serial format or generator)
    // as the part in hand. False when none can be had; failed() then says why.
    bool reserve();
    // Marks the part in hand CANCELLED and lets it go.
    void cancel();
    // Lets the part in hand go; its row stays as it is (RESERVED if unlased).
    void drop();

    // ------------------------------------------------------------ lasing
    // Writes (unless loaded) and sends the job of the part in hand on a
    // worker. loaded: the job is already in LightBurn (the red light);
    // framing: the red light's framing mode, stopped first with the stop key.
    void lase(bool loaded = false, const std::optional<QString>& framing = std::nullopt);
    // A job is under way (sending or lasing): the heartbeat waits.
    bool lasing() const { return !jobs_.empty(); }
    // The stage of serial's job: Sending or Lasing while one runs, else Done.
    Stage stage_of(const QString& serial) const;
    // When the last lase began (seconds since the epoch); none before any.
    std::optional<double> lase_started() const { return lase_t0_; }
    // What a job-writing worker needs, taken now on the UI thread.
    JobContext job_context();
    // Where jobs get their nudge (the red light's record of the current
    // program); without one, jobs are not nudged.
    void set_nudge_source(std::function<Nudge()> source) { nudge_source_ = std::move(source); }
    // The nudge the next job is written with.
    Nudge nudge() const { return nudge_source_ ? nudge_source_() : Nudge{}; }
    // Logs "Done (no scan test): %s" for the part in hand.
    void done_without_scan() const;

    // ------------------------------------------------------------ the scan
    // Judges scanned against expected (or, with none, against the register),
    // logs it and records the result when the serial is in the register.
    Verdict judge(const std::optional<QString>& expected, const QString& scanned);

signals:
    // A job's stage changed: Sending as the lase begins (before its worker
    // starts), Lasing once START is sent, Done once LightBurn answered and
    // the part is LASED.
    void stage_changed(const QString& serial, PartCycle::Stage stage);
    // Reserving failed, or the lase of the part in hand failed: the message.
    void failed(const QString& message);
    // The lase of a part that is no longer in hand failed.
    void late_failure(const QString& serial, const QString& message);
    // Parts changed in the register (RECENT PARTS and the day's counts).
    void parts_changed();

private:
    struct Job {
        QString serial;
        Stage stage = Stage::Sending;
    };
    void job_lasing(int id);
    void job_done(int id, const QString& path);
    void job_failed(int id, const QString& message);
    // Forgets job id; the serial's hold ends with its last job, unless
    // the part is in doubt or the register could not record the answer
    // (!recorded: then it waits to be settled).
    QString end_job(int id, bool recorded = true);
    // Throws when list and counting claims wait for the admin (a damaged
    // file of parts at the laser) and this claim would be one.
    void refuse_reuse_while_damaged(bool from_list) const;

    StationContext& ctx_;
    std::optional<QString> serial_;
    QString note_;
    QString program_;   // the program the register names for the part in hand
    std::optional<double> lase_t0_;
    std::map<int, Job> jobs_;
    int next_job_ = 0;
    std::function<Nudge()> nudge_source_;
};
