#pragma once
// A whole file read at once.

#include "common/errors.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

// The file's bytes. Throws FileError "Could not read <file name>: <reason>".
inline QByteArray read_bytes(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Could not read %1: %2").arg(name, f.errorString()));
    QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("Could not read %1: %2").arg(name, f.errorString()));
    return data;
}
