#pragma once
// The current program as the screens ask about it: its label, its one-line
// summary, whether parts are scanned, whether it takes client-list serials,
// and copying a program file into the programs folder.

#include "programs/program.h"
#include "serials/serial_db.h"

#include <QString>
#include <optional>

class StationContext;

// The current program's name, or "Quick Serialize (built-in)".
QString program_label(const StationContext& ctx);
// The one-line summary of p (Quick Serialize when none); without extras
// (the confirm screen) only the layers and ADJUSTED.
QString program_detail(StationContext& ctx, const std::optional<Program>& p, bool extras = true);
// A part is scanned after lasing: never for text codes, else the program's
// own switch, else verify.scan_test.
bool scan_test_on(const StationContext& ctx);
// The current program takes its serials from a client list.
bool uses_client_list(const StationContext& ctx);
// How far a client list has got in the register (its values on good
// parts, and the first one that is not).
SerialDB::ListUse list_use(SerialDB& db, const ClientList& list);
// Copies picked (proved a LightBurn project first) into programs_dir with
// its file times, replacing a program of that name; returns the new path.
// Throws with the reason when it can't.
QString add_program_file(const QString& picked, const QString& programs_dir);
