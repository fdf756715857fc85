#pragma once
// Failures of the register that callers tell apart. RegisterBusy and
// RegisterUnavailable are DatabaseErrors, so the banner shows them like any
// other database failure; HoldRefused is the register's own answer.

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

// The register's definite answer that a serial is not this station's to
// hold: another station has it, or it is on a good part already. Unlike a
// failure of the database, trying again gives the same answer, so a station
// settling its holds may let the serial go on it, and on nothing else.
struct HoldRefused : RuntimeError {
    explicit HoldRefused(const QString& m) : RuntimeError(m) {}
};
