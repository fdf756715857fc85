#pragma once
// The platform's name as the log gives it (win32, darwin or linux), and the
// file-name rules that follow from it.

#include <QtGlobal>
#include <cstring>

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

// File names follow Windows' rules (no : * ? " < > |, no device names).
inline bool windows_file_names()
{
    return std::strcmp(platform_name(), "win32") == 0;
}
