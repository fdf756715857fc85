#pragma once
// What the tests of the LightBurn link share.

#include "common/errors.h"

#include <QByteArray>
#include <QString>

namespace link_test {

// A LightBurn job with nothing in it, for FORCELOAD to load.
inline const QByteArray GOOD_JOB =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<LightBurnProject AppVersion=\"1.7.00\" FormatVersion=\"1\" MaterialHeight=\"0\" MirrorX=\"False\" MirrorY=\"False\">\n"
    "</LightBurnProject>\n";

// The error message of what fn throws, or "" when it throws nothing.
template <class F>
QString error_of(F fn)
{
    try {
        fn();
    } catch (const StationError& e) {
        return e.message();
    }
    return QString();
}

} // namespace link_test
