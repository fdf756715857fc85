#pragma once
// Failures of the register's database that callers tell apart. Both are
// DatabaseErrors, so the banner shows them like any other database failure.

#include "common/errors.h"

// Another connection (program, station) holds a lock on the register past the
// busy timeout. Trying again later may work.
struct RegisterBusy : DatabaseError {
    explicit RegisterBusy(const QString& m) : DatabaseError(m) {}
};

// The register's server can't be reached, or the connection to it was lost.
// Each operation is one transaction on the server, so a failed one happened
// whole or not at all; the next operation connects again.
struct RegisterUnavailable : DatabaseError {
    explicit RegisterUnavailable(const QString& m) : DatabaseError(m) {}
};
