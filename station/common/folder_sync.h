#pragma once
// A rename or a new file is only an entry in its folder until the folder
// itself is on disk: the atomic writer (json_file.h) and whoever moves a
// file the station must not lose flush the folder after.

#include <QString>

// Flushes the folder that holds path to disk. Empty when done, else the
// system's reason. Windows has no such flush; there it does nothing.
QString sync_folder(const QString& path);
