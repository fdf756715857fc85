#pragma once
// The station-wide settings in the setup screen's left column: the code type
// with its error correction, and where LightBurn is installed.

#include "app/screens/setup_env.h"

class QVBoxLayout;
class QWidget;

namespace setup_ui {

// CODE TYPE, then (by the type) the serial format line and SERIAL FORMAT…,
// the Data Matrix note, or the error-correction selector; into col.
void code_type_controls(QWidget* parent, QVBoxLayout* col, const SetupEnv& env);
// LIGHTBURN: where it is (or "⚠ not found") and Find….
void lightburn_location(QWidget* parent, QVBoxLayout* col, const SetupEnv& env);
// Checks a LightBurn location picked by the operator and stores it
// (lightburn.exe_path, the link's exe_path). Throws ValueError with the
// reason when the pick is not a program; nothing is stored then.
void set_lightburn_location(StationContext& ctx, const QString& picked);

} // namespace setup_ui
