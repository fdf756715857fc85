#pragma once
// The pre-lase self-check. A part whose code does not scan is scrap, found
// only after the laser ran; so before a job is sent, each code in it is drawn
// from the job's shapes as the laser will mark them (only the area of that
// code, with every mark that reaches into it and nothing on a layer whose
// output is off; turned and mirrored upright, stretched as marked) and read
// back with ZXing. Each must read as exactly the serial, in the chosen code
// type; text jobs must carry the serial in their text shapes. Where the
// reason a code would not read is known (its layer's output is off, it is on
// a line layer, it is stretched, other marks reach into its quiet zone) the
// refusal says so.
//
// Where the codes are: a Quick Serialize job holds one shape, the code (or
// text) centred on the bed at qr.size_mm; a saved program's job holds, in
// place of each QR spot, the code at the spot's size and transform (see
// Program::build). The check walks the program and the job side by side, so
// spot N of the job is spot N of the program however deep in groups, and
// the job's own transforms (nudge included) say where it is marked.
//
// On the worker that writes the job, once the file is written and before it
// is loaded into LightBurn:
//   check::check_job_file(path, serial, check::Expectation::from_settings(cfg, program_or_null));
// A CheckError then means: send nothing, the part stays as it is, show
// the message. Reads only its arguments. Costs under a millisecond for
// Quick Serialize, some 20 ms of CPU for 50 spots (bench/bench_check.cpp).

#include "common/errors.h"
#include "common/json_file.h"
#include "programs/program.h"

#include <QPointF>
#include <QString>
#include <optional>

namespace check {

// A job that must not be marked; the message names the code and why
// ("The code at spot 2 on layer QR reads 'QVR1…' instead of 'QVR123456789'").
struct CheckError : StationError {
    explicit CheckError(const QString& m) : StationError("CheckError", m) {}
};

// What the job must carry.
struct Expectation {
    QString kind = "qr"; // qr, micro, datamatrix or text (anything else is read as qr)
    QString ecc = "M";
    std::optional<Program> program; // none: Quick Serialize
    // Quick Serialize: the code's side and centre as written, before the nudge.
    double size_mm = 5;
    QPointF centre;

    // From the settings the job was built with (qr.type, qr.error_correction,
    // qr.size_mm, the bed centre) and the program it was built from (none =
    // Quick Serialize), read as the job writers read them.
    static Expectation from_settings(const json& cfg, const Program* program = nullptr);
};

// Returns when every code of the job reads as the serial and every serial
// text holds it; otherwise throws CheckError naming the first that does not.
void check_job(const QString& job_text, const QString& serial, const Expectation& expect);
// The same for the job file as written (UTF-8), what LightBurn will load.
void check_job_file(const QString& path, const QString& serial, const Expectation& expect);

} // namespace check
