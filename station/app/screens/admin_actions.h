#pragma once
// What the admin screens share: the admin check of every action, and how a
// refusal of the operator store is told apart from a failing database.

#include "common/errors.h"

#include <QString>

// A refusal of the operator store carries its text for the screen; failures
// of the database itself go on to the screen-error path.
inline bool is_refusal(const StationError& e)
{
    return e.kind() != "DatabaseError" && e.kind() != "OSError";
}

inline const QString CHECK = QStringLiteral("✓  ");
