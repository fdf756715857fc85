#pragma once
// The platform's name as the log gives it: win32, darwin or linux.

#include <QtGlobal>

inline const char* platform_name()
{
#if defined(Q_OS_WIN)
    return "win32";
#elif defined(Q_OS_MACOS)
    return "darwin";
#else
    return "linux";
#endif
}
