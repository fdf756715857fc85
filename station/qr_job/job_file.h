#pragma once
// The job file of a serial: its name in the jobs folder and its writer.
// Writing runs on workers, from a JobContext taken on the UI thread.

#include "config/settings.h"
#include "programs/program.h"
#include "qr_job/nudge.h"

#include <QString>
#include <optional>

// Everything a job-writing worker reads, copied on the UI thread when the
// job is asked for: the settings, the Quick Serialize template, the nudge
// and the program (none = Quick Serialize).
struct JobContext {
    Settings settings;
    std::optional<QString> template_;
    Nudge nudge;
    std::optional<Program> program;
};

// The job file's name for a serial, one name per serial: characters that
// can't stand in a plain file name become "_", and under Windows' rules a
// name that would open a device (CON, NUL, COM1, LPT1.x …) gets a leading
// "_". A name that was altered so, or that a file system could take for
// another (lower case, letters beyond ASCII, which folders that ignore case
// or normalise names fold together), gets "~" and eight hex digits of the
// serial's SHA-256 before ".lbrn2": "A:1" and "A_1", "abc" and "ABC" never
// share a file. Names without "~" are exactly their serial.
QString job_file_name(const QString& serial);
QString job_file_name(const QString& serial, bool windows_names);

// Builds the job of serial (the context's saved program's, or Quick
// Serialize), applies the nudge about the bed centre, writes it to path and
// checks it: every code must read back as the serial (check/job_check.h).
// A job that fails throws check::CheckError, whose message is the operator's
// sentence naming the code and why; the file then stays written but must not
// be sent. Costs a few to some tens of milliseconds: workers only.
void write_job(const QString& serial, const QString& path, const JobContext& ctx);
