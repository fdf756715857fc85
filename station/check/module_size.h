#pragma once
// The size of one module (one dark or light square) of the code a part will
// carry: the code's side over its modules per side. Below about 0.15 mm a
// common handheld scanner no longer reads a code on metal reliably; the
// confirm screen warns then (qr.min_module_mm), and never blocks.

#include "common/json_file.h"
#include "programs/program.h"

#include <QString>
#include <optional>

namespace check {

// qr.min_module_mm when it is a positive number (or such a number as text),
// else 0.15.
double min_module_mm(const json& cfg);

struct ModuleSize {
    double module_mm = 0;  // one module's side on the part
    double code_mm = 0;    // the code's side
    int modules = 0;       // modules per side
    int spot = 0;          // the saved program's spot it comes from (1 = first); 0 for Quick Serialize
    double minimum_mm = 0; // qr.min_module_mm
    bool below_minimum() const { return module_mm < minimum_mm; }

    // "Module 0.24 mm" (two decimals, a point whatever the locale).
    QString text() const;
    // Empty unless below the minimum: "Module 0.12 mm is below 0.15 mm:
    // a scanner may not read this code" (with the spot for a program).
    QString warning() const;
};

// The module size of the code the serial gets with these settings (qr.type,
// qr.error_correction, qr.size_mm): Quick Serialize without a program, else
// the smallest over the program's QR spots (side = the spot's shorter side
// under all its transforms). `scale` is the job nudge's scale when it
// applies. None for the text type and for a program without QR spots.
// Throws what qr_matrix throws for a serial that can't be encoded.
std::optional<ModuleSize> module_size(const QString& serial, const json& cfg, const Program* program = nullptr,
                                      double scale = 1);

} // namespace check
