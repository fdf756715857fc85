#pragma once
// What the tests of the shared (PostgreSQL) register share.

#include "serials/pg_register.h"
#include "serials/serial_db.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace shared_register {

// A station on the register; a second run under a name in use gives up
// after half a second.
inline std::unique_ptr<SerialDB> station(const QString& url, const QString& name)
{
    return std::make_unique<SerialDB>([&] { return std::make_unique<PgRegister>(url, name, 500); },
                                      QStringLiteral("QVR"));
}

inline const QStringList LIST{QStringLiteral("V1"), QStringLiteral("V2"), QStringLiteral("V3"),
                              QStringLiteral("V4"), QStringLiteral("V5"), QStringLiteral("V6")};

// The part goes to the laser, is lased and is judged by its scan.
inline void lase(SerialDB& db, const QString& s, bool pass = true)
{
    db.hold(s);
    db.mark_lased(s);
    db.release(s);
    db.mark_result(s, pass, s);
}

// The address with another login in it ("name:password", as written there).
inline QString login_as(const QString& url, const QString& login)
{
    const qsizetype from = url.indexOf(QStringLiteral("://")) + 3;
    return url.left(from) + login + url.mid(url.indexOf(QLatin1Char('@'), from));
}

} // namespace shared_register
