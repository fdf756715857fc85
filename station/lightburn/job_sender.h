#pragma once
// The job sender: the only code that writes a job file, selects LightBurn's
// device, loads a job and starts it. The part cycle and the red light both
// send through it, on their workers; it holds no widgets.
//
// One job holds the laser at a time: everything from writing its file to
// START's answer runs under one lock. Another part's FORCELOAD between this
// job's FORCELOAD and START would have START mark that part's job on this
// part; a file written again while LightBurn reads or runs it would change
// what is marked.
//
// It also knows which job file LightBurn holds as written: the one it last
// loaded, until that file is written again or a load fails. A lase of a job
// said to be loaded already (the red light's) that LightBurn does not hold so
// is written and loaded first; if that load fails, no START is sent.

#include "qr_job/job_file.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>

class LightBurn;

class JobSender {
public:
    // A job: the serial, its file, and what it is written from.
    struct Job {
        QString serial;
        QString path;
        JobContext context;
    };
    // How a job is loaded.
    struct Load {
        // Make sure LightBurn runs (ensure_running with uncheck_selected) and
        // select the program's device before loading.
        bool prepare = true;
        bool uncheck_selected = true;
        // A refused load is tried again 1 s later, up to this many loads.
        int tries = 1;
        // Runs once the file is written, before LightBurn is asked (the red
        // light stops its framing here).
        std::function<void()> before;
        // Asked before each load: false stops there, nothing loaded.
        std::function<bool()> wanted;
    };

    explicit JobSender(std::shared_ptr<LightBurn> link);

    // Each of these blocks and is meant for workers; they wait while another
    // job holds the laser.
    //
    // Writes and checks the job file, nothing sent (simulation).
    void write(const Job& job);
    // Writes the job and has LightBurn load it. False when `wanted` stopped it.
    bool load(const Job& job, const Load& how);
    // Sends a part's job and runs it: writes and loads it, unless `loaded`
    // and LightBurn holds this job as written; then calls started() and
    // sends START, which is answered when the job has run.
    void lase(const Job& job, bool loaded, const Load& how, const std::function<void()>& started);

    // LightBurn holds the job file at path as it was last written.
    bool holds(const QString& path) const;

private:
    void write_locked(const Job& job);
    bool load_locked(const Job& job, const Load& how);
    void ensure_running(bool uncheck_selected);
    void set_held(const QString& path);

    std::shared_ptr<LightBurn> link_;
    std::mutex one_job_;      // from writing a job to its START's answer
    mutable std::mutex held_lock_;
    QString held_;            // the job file LightBurn holds as written; empty when unknown
};
