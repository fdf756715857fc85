#include "app/part_cycle.h"

#include "app/context.h"
#include "app/program_info.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/run_bg.h"
#include "lightburn/job_sender.h"
#include "lightburn/lightburn.h"

#include <QPointer>

PartCycle::PartCycle(StationContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {}

// ---------------------------------------------------------------- the part in hand

bool PartCycle::reserve()
{
    Session& session = ctx_.session();
    session.refresh_program();
    const std::optional<Program>& program = session.program();
    const QString program_name = program ? program->name() : QStringLiteral("Quick Serialize");
    const std::optional<QString>& who = session.operator_name();
    const Settings& settings = ctx_.settings();
    SerialDB& db = ctx_.db();
    try {
        refuse_reuse_while_damaged(program && program->uses_csv());
        if (program && program->uses_csv()) {
            // The list's reading is kept while its copy is unchanged.
            const ClientListPtr list = program->csv_list();
            const QStringList& values = list->serials();
            const ListClaim claim = db.next_from_list(values, who, program_name);
            serial_ = claim.value;
            const qint64 left = qint64(values.size()) - list_use(db, *list).used;
            QString head;
            if (claim.retry) {
                head = QStringLiteral("↻  Same number again (its last part failed)  ·  ");
            } else {
                const json source = program->serial_source();
                QString file;
                if (source.contains("file") && source["file"].is_string())
                    file = QString::fromStdString(source["file"].get<std::string>());
                if (file.isEmpty()) file = QStringLiteral("the list");
                head = QStringLiteral("✓  Next number from ") + file + QStringLiteral("  ·  ");
            }
            note_ = head + QStringLiteral("#%1 of %2  ·  %3 left").arg(claim.row).arg(values.size()).arg(left);
        } else if (settings.is_text()) {
            const Pattern pattern = settings.serial_pattern();
            const FormatClaim claim =
                db.new_from_format(pattern, settings.serial_vary(), settings.serial_start(), who, program_name);
            serial_ = claim.serial;
            note_ = QStringLiteral("✓  Format ") + format_label(pattern) + QStringLiteral("  ·  ") + claim.note +
                    QStringLiteral("  ·  checked against database");
        } else {
            serial_ = db.new_serial(1000, who, program_name);
            note_ = QStringLiteral("✓  Checked against database — never used before");
        }
    } catch (const std::exception& e) {
        serial_.reset();
        emit failed(QString::fromUtf8(e.what()));
        return false;
    }
    program_ = program_name;
    slog::info("New serial %s", *serial_);
    emit parts_changed();
    return true;
}

void PartCycle::refuse_reuse_while_damaged(bool from_list) const
{
    const QStringList& damaged = ctx_.held().damaged();
    if (damaged.isEmpty()) return;
    const json vary = ctx_.settings().serial_vary();
    const bool counting = ctx_.settings().is_text() &&
                          !(vary.is_string() && QString::fromStdString(vary.get<std::string>()).toLower() == "random");
    // A list or count hands unlased values out again, and the damaged file
    // no longer says which of them may be on a part already. A generated
    // serial never repeats.
    if (!from_list && !counting) return;
    throw RuntimeError(tr("The file of parts at the laser was damaged and has been moved aside as %1. Until the "
                          "admin has checked the last parts and pressed \"I have checked these parts\" on the admin "
                          "screen, no serial is taken from a client list or a counting format.")
                           .arg(damaged.join(QStringLiteral(", "))));
}

void PartCycle::cancel()
{
    // A part in doubt may carry its serial: only settling lets it go.
    if (serial_ && !ctx_.held().is_unsettled(*serial_)) ctx_.db().mark_cancelled(*serial_);
    serial_.reset();
}

void PartCycle::drop()
{
    serial_.reset();
}

// ---------------------------------------------------------------- lasing

JobContext PartCycle::job_context()
{
    JobContext job;
    job.settings = ctx_.settings();
    job.template_ = ctx_.job_template();
    job.program = ctx_.session().program();
    job.nudge = nudge();
    return job;
}

void PartCycle::lase(bool loaded, const std::optional<QString>& framing)
{
    if (!serial_) return;
    const QString s = *serial_;
    const QString path = ctx_.paths().job(s);
    lase_t0_ = now_seconds();
    if (!loaded) ctx_.session().refresh_program();
    const JobContext job = job_context();
    const bool sim = ctx_.settings().simulate();
    const bool uncheck = ctx_.settings().uncheck_mark_selected();
    const bool hide = ctx_.settings().hide_window();
    // The red light's stop key: the desktop's stop alone presses nothing
    // where LightBurn has no framing window to close (macOS).
    const QString stop_key = framing_keys(ctx_.settings().tree()).stop;
    std::shared_ptr<LightBurn> link = ctx_.link();

    // A program chosen again since the claim (ADJUST SETTINGS): the register
    // names the one the part is lased with.
    const QString program_name = job.program ? job.program->name() : QStringLiteral("Quick Serialize");
    if (program_name != program_) {
        try {
            ctx_.db().set_program(s, program_name);
        } catch (const std::exception& e) {
            slog::exception(e, "Could not lase %s", s);
            emit failed(QString::fromUtf8(e.what()));
            return;
        }
        slog::info("Part %s is lased with program %s", s, program_name);
        program_ = program_name;
    }

    // Until LightBurn answers, no list or counting claim may hand this serial
    // out again, even if its row looks unlased (an early scan may fail it),
    // and the file of parts at the laser names it in case the station
    // closes first. A shared register refuses the hold when another station
    // has the serial: then nothing is sent and nothing is recorded.
    try {
        ctx_.db().hold(s);
        try {
            ctx_.held().sent(s);
        } catch (...) {
            if (stage_of(s) == Stage::Done) ctx_.db().release(s);
            throw;
        }
    } catch (const std::exception& e) {
        slog::exception(e, "Could not lase %s", s);
        emit failed(QString::fromUtf8(e.what()));
        return;
    }
    const int id = ++next_job_;
    jobs_[id] = Job{s, Stage::Sending};
    // The sending screen is drawn before the worker starts.
    emit stage_changed(s, Stage::Sending);
    QPointer<PartCycle> self(this);
    std::shared_ptr<JobSender> sender = ctx_.sender();

    auto send = [=]() {
        if (framing && !sim) {
            link->stop_framing(stop_key);
            sleep_seconds(0.5);
        }
        const JobSender::Job sent{s, path, job};
        if (sim) {
            if (!loaded) sender->write(sent);
            sleep_seconds(1.0);
            return;
        }
        JobSender::Load how;
        how.uncheck_selected = uncheck;
        sender->lase(sent, loaded, how, [self, id] {
            bg::post([self, id] {
                if (self) self->job_lasing(id);
            });
        });
        if (hide) link->keep_hidden(3.0);
    };
    bg::run_bg(
        std::move(send),
        [self, id, path] {
            if (self) self->job_done(id, path);
        },
        [self, id](std::exception_ptr e) {
            if (self) self->job_failed(id, error_message(e));
        });
}

PartCycle::Stage PartCycle::stage_of(const QString& serial) const
{
    std::optional<Stage> found;
    for (const auto& [id, job] : jobs_)
        if (job.serial == serial && (!found || job.stage == Stage::Lasing)) found = job.stage;
    return found.value_or(Stage::Done);
}

void PartCycle::done_without_scan() const
{
    slog::info("Done (no scan test): %s", serial_);
}

void PartCycle::job_lasing(int id)
{
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    it->second.stage = Stage::Lasing;
    emit stage_changed(it->second.serial, Stage::Lasing);
}

QString PartCycle::end_job(int id, bool recorded)
{
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return {};
    const QString s = it->second.serial;
    jobs_.erase(it);
    if (!recorded) {
        // Marked or maybe marked, and the register does not say so: it
        // stays held until someone settles it.
        ctx_.held().in_doubt(s);
        return s;
    }
    ctx_.held().answered(s);
    // A part in doubt stays held whatever a later job of it does, until it
    // is lased or settled.
    if (stage_of(s) == Stage::Done && !ctx_.held().is_unsettled(s)) ctx_.db().release(s);
    return s;
}

void PartCycle::job_done(int id, const QString& path)
{
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    const QString s = it->second.serial;
    slog::info("Lased %s (job %s)", s, path);
    // Recorded before the part leaves the file of parts at the laser: a
    // close in between leaves it held, never free.
    std::exception_ptr failure;
    try {
        ctx_.db().mark_lased(s);
        ctx_.held().lased(s);
    } catch (...) {
        failure = std::current_exception();
    }
    end_job(id, !failure);
    if (failure) std::rethrow_exception(failure);
    emit parts_changed();
    emit stage_changed(s, Stage::Done);
}

void PartCycle::job_failed(int id, const QString& message)
{
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    // Once START has gone out, nothing says the laser did not mark the part
    // (LightBurn closed or crashed mid-job, START unanswered, the link
    // lost): it is in doubt, and stays held until it is settled. Before
    // START (nothing sent, the load or the self-check refused) it is not
    // marked and its serial goes back as ever.
    const bool doubt = it->second.stage == Stage::Lasing;
    const QString s = end_job(id, !doubt);
    if (doubt) slog::warning("Part %s is in doubt (START was sent): held until it is settled", s);
    // The banner's TRY AGAIN lases the part in hand: only a failure of that
    // part may offer it. Any other part's failure is only told.
    if (serial_ == s)
        emit failed(message);
    else
        emit late_failure(s, message);
}

// ---------------------------------------------------------------- the scan

PartCycle::Verdict PartCycle::judge(const std::optional<QString>& expected, const QString& scanned)
{
    SerialDB& db = ctx_.db();
    Verdict v;
    if (expected) {
        v.passed = scanned == *expected;
        v.shown = *expected;
        if (v.passed)
            v.why = QStringLiteral("Code read and matches");
        else if (scanned.isEmpty())
            v.why = QStringLiteral("No read from the scanner");
        else
            v.why = QStringLiteral("Scanner read  ") + scanned;
    } else {
        // A part left at the laser unanswered: its code read back shows it
        // was marked.
        if (!scanned.isEmpty() && ctx_.held().is_unsettled(scanned))
            ctx_.held().settle(db, scanned, HeldParts::How::Scanned, ctx_.session().operator_name().value_or(QString()));
        std::optional<PartRow> row;
        if (!scanned.isEmpty()) row = db.get(scanned);
        v.passed = row && (row->status == QLatin1String("LASED") || row->status == QLatin1String("PASS") ||
                           row->status == QLatin1String("FAIL"));
        v.shown = scanned.isEmpty() ? QStringLiteral("—") : scanned;
        v.why = v.passed ? QStringLiteral("Valid serial in database") : QStringLiteral("Not a serial from this station");
    }
    slog::info("Verify %s: %s (scanned %r)", v.shown, v.passed ? "PASS" : "FAIL", scanned);
    const QString key = expected ? *expected : scanned;
    if (!key.isEmpty() && db.exists(key)) db.mark_result(key, v.passed, scanned);
    emit parts_changed();
    return v;
}
