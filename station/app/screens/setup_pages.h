#pragma once
// The pages of the setup screen's stack, each built from what it shows and
// saving each change at once: Quick Serialize's settings, a saved program's
// settings (with its serial source box), and the confirmation before a
// program is deleted.

#include "app/screens/setup_env.h"
#include "programs/program.h"

#include <cmath>
#include <memory>

class QVBoxLayout;
class QWidget;

// Code size or text height, bed centre, scan test, USE THIS PROGRAM.
QWidget* quick_serialize_page(QWidget* parent, const SetupEnv& env);
// The bed centre box into col: X and Y typed, SAVE CENTER, AUTO.
void bed_center_box(QWidget* parent, QVBoxLayout* col, const SetupEnv& env);
// QR spots and {SERIAL} texts, device, scan test, serial source, one card
// of adjusters per layer, USE THIS PROGRAM, RESET TO PROGRAM, delete.
QWidget* program_page(QWidget* parent, const SetupEnv& env, Program prog);
// The serial source box of a program into col (generated or a client list).
// prog is the page's own object: every change on the page goes through the
// one object, so none writes back a state another has changed since.
void serial_source_box(QWidget* parent, QVBoxLayout* col, const SetupEnv& env, const std::shared_ptr<Program>& prog);
// "Delete “name”?" with YES, DELETE and KEEP IT.
QWidget* delete_program_page(QWidget* parent, const SetupEnv& env, Program prog);

namespace setup_ui {
// v rounded to `decimals` decimals, halves to even (0.125 → 0.12).
inline double round_even(double v, int decimals)
{
    const double f = std::pow(10.0, decimals);
    return std::nearbyint(v * f) / f;
}
} // namespace setup_ui
