#pragma once
// What the fuzz targets share: a scratch folder of the process's own (in
// memory when /dev/shm is there, so the atomic writers' flushes cost
// nothing), writing an input to a file and reading a file back, and a check
// that stops the run with a message when an invariant breaks (libFuzzer then
// saves the input).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz {

inline const QString& scratch()
{
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        return std::make_unique<QTemporaryDir>(base + QStringLiteral("/station-fuzz-XXXXXX"));
    }();
    static const QString path = dir->path();
    return path;
}

inline QString in_scratch(const QString& name)
{
    return QDir(scratch()).filePath(name);
}

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

inline void write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size()) {
        std::fprintf(stderr, "fuzz: could not write %s\n", qPrintable(path));
        std::abort();
    }
}

inline QByteArray read(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fuzz: could not read %s\n", qPrintable(path));
        std::abort();
    }
    return f.readAll();
}

// An invariant of the code under test; a broken one ends the run.
inline void check(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

} // namespace fuzz
