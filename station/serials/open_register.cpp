// Which register a station opens: its own serials.db, or the shared server
// that register.url names.

#include "common/log.h"
#include "serials/pg_register.h"
#include "serials/serial_db.h"

#include <QDir>
#include <QSysInfo>

std::unique_ptr<SerialDB> open_register(const RegisterSettings& s)
{
    const QString url = s.url.trimmed();
    if (url.isEmpty()) {
        const QString file = QDir(s.app_dir).filePath(QStringLiteral("serials.db"));
        auto db = std::make_unique<SerialDB>(file, s.prefix, s.digits, s.first_admin_password);
        slog::info("Parts register: %s", file);
        return db;
    }
    const QString station = s.station.trimmed().isEmpty()
                                ? QSysInfo::machineHostName() + QLatin1Char(':') + QDir(s.app_dir).absolutePath()
                                : s.station.trimmed();
    auto db = std::make_unique<SerialDB>(
        [&] { return std::make_unique<PgRegister>(url, station, PgRegister::NAME_WAIT_MS, s.keep, s.keep_all); }, s.prefix,
                                         s.digits, s.first_admin_password);
    // The address as shown: user, server and database, never the password.
    slog::info("Parts register: %s (shared, this station is %r)", db->location(), station);
    return db;
}
