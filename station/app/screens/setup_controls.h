#pragma once
// The station-wide settings in the setup screen's left column: the code type
// with its error correction, and where LightBurn is installed.

#include "app/screens/setup_env.h"

#include <QString>
#include <optional>

class QVBoxLayout;
class QWidget;

namespace setup_ui {

// CODE TYPE, then (by the type) the serial format line and SERIAL FORMAT…,
// the Data Matrix note, or the error-correction selector; into col.
void code_type_controls(QWidget* parent, QVBoxLayout* col, const SetupEnv& env);
// LIGHTBURN: where it is (or "⚠ not found") and Find….
void lightburn_location(QWidget* parent, QVBoxLayout* col, const SetupEnv& env);
// The rules of which system a LightBurn location is checked by.
enum class System { Windows, Mac, Other };
// The location as it is kept, or none when the pick is not LightBurn's
// program on that system: an existing .exe on Windows, an executable file
// elsewhere, an ".app" folder on macOS (a trailing "/" dropped).
std::optional<QString> lightburn_program(const QString& picked, System system);
// Checks a LightBurn location picked by the operator and stores it
// (lightburn.exe_path, the link's exe_path). Throws ValueError with the
// reason when the pick is not a program; nothing is stored then.
void set_lightburn_location(StationContext& ctx, const QString& picked);

} // namespace setup_ui
