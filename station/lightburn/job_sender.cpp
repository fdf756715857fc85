/*
 * Each public call takes one_job_ once and does its work through the _locked helpers, because a
 * std::mutex must not be locked twice by one thread. load_locked writes the file, prepares
 * LightBurn and loads, and lase adds START. held_ links the calls: it is cleared before its file
 * is rewritten and before each load attempt, set once a load succeeds, and read by lase to skip a
 * needless load.
 */
#include "lightburn/job_sender.h"

#include "common/clock.h"
#include "common/log.h"
#include "lightburn/lightburn.h"

JobSender::JobSender(std::shared_ptr<LightBurn> link) : link_(std::move(link)) {}

void JobSender::write(const Job& job)
{
    std::lock_guard<std::mutex> one(one_job_);
    write_locked(job);
}

bool JobSender::load(const Job& job, const Load& how)
{
    std::lock_guard<std::mutex> one(one_job_);
    return load_locked(job, how);
}

void JobSender::lase(const Job& job, bool loaded, const Load& how, const std::function<void()>& started)
{
    std::lock_guard<std::mutex> one(one_job_);
    if (loaded && holds(job.path)) {
        ensure_running(how.uncheck_selected);
    } else {
        // A job moved after it was loaded, or whose last load was refused,
        // would be marked where LightBurn still has it: load it as it is now.
        if (loaded) slog::info("LightBurn does not hold the job of %s as written; loading it again", job.serial);
        // The caller's wanted is dropped because load_locked's result is ignored here: a false
        // from it would lead to START with nothing loaded.
        Load again = how;
        again.prepare = true;
        again.wanted = nullptr;
        load_locked(job, again);
    }
    if (started) started();
    link_->start();
}

bool JobSender::holds(const QString& path) const
{
    // A lock apart from one_job_ lets this answer while another thread sits in a long START.
    std::lock_guard<std::mutex> l(held_lock_);
    return !held_.isEmpty() && held_ == path;
}

void JobSender::write_locked(const Job& job)
{
    // Whatever LightBurn read from this file before is no longer what it holds.
    if (holds(job.path)) set_held({});
    write_job(job.serial, job.path, job.context);
}

bool JobSender::load_locked(const Job& job, const Load& how)
{
    write_locked(job);
    if (how.before) how.before();
    if (how.prepare) {
        ensure_running(how.uncheck_selected);
        // Without a program or a device name, LightBurn's current device selection stays.
        const QString device = job.context.program ? job.context.program->device() : QString();
        if (!device.isEmpty()) {
            const QString reply = link_->send(QStringLiteral("LASER:") + device, 5.0);
            slog::info("Selected LightBurn device %r: %s", device, reply);
        }
    }
    // Left only by return, break or rethrow. With tries at 3, two failures pause and the third is
    // thrown; wanted is asked again after each pause.
    for (int load = 1;; ++load) {
        if (how.wanted && !how.wanted()) return false;
        // A refused or unanswered load leaves LightBurn holding who knows what.
        set_held({});
        try {
            link_->load(job.path);
            break;
        } catch (const std::exception& e) {
            if (load >= how.tries) throw;
            slog::warning("Loading the job %s failed (%s); once more in 1 s", job.path, e.what());
            sleep_seconds(1.0);
        }
    }
    set_held(job.path);
    return true;
}

void JobSender::ensure_running(bool uncheck_selected)
{
    if (link_->ensure_running(45.0, uncheck_selected)) return;
    QString why = link_->problem();
    if (why.isEmpty()) why = QStringLiteral("LightBurn is not running and could not be started.");
    throw LightBurnError(why);
}

void JobSender::set_held(const QString& path)
{
    std::lock_guard<std::mutex> l(held_lock_);
    held_ = path;
}
