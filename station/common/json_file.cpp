#include "common/json_file.h"

#include "common/errors.h"
#include "common/folder_sync.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

QByteArray json_pretty(const json& j)
{
    return QByteArray::fromStdString(j.dump(2, ' ', true));
}

namespace {
void line_into(const json& j, std::string& out)
{
    if (j.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            out += json(it.key()).dump(-1, ' ', true);
            out += ": ";
            line_into(it.value(), out);
        }
        out += '}';
    } else if (j.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& v : j) {
            if (!first) out += ", ";
            first = false;
            line_into(v, out);
        }
        out += ']';
    } else {
        out += j.dump(-1, ' ', true);
    }
}
} // namespace

QByteArray json_line(const json& j)
{
    std::string out;
    line_into(j, out);
    return QByteArray::fromStdString(out);
}

void write_file_atomic(const QString& path, const QByteArray& data, Access access)
{
    QSaveFile f(path);
    // Unbuffered, so a write the disk has no room for fails below with the
    // system's reason; buffered, it failed only in commit(), whose message
    // then was "Unknown error".
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw FileError(QStringLiteral("Could not write %1: %2").arg(path, f.errorString()));
    // Acts on the temporary file, which the rename below makes the file.
    if (access == Access::OwnerOnly && !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        QString why = f.errorString();
        f.cancelWriting();
        throw FileError(QStringLiteral("Could not write %1: %2").arg(path, why));
    }
    // A disk that fills up takes part of a write without complaint; the
    // write of the rest then fails with the reason.
    for (qsizetype done = 0; done < data.size();) {
        const qint64 n = f.write(data.constData() + done, data.size() - done);
        if (n <= 0) {
            QString why = f.errorString();
            f.cancelWriting();
            throw FileError(QStringLiteral("Could not write %1: %2").arg(path, why));
        }
        done += qsizetype(n);
    }
    if (!f.commit())
        throw FileError(QStringLiteral("Could not write %1: %2").arg(path, f.errorString()));
    // The rename is only an entry in the folder until the folder is on disk:
    // a power cut right after it could bring back the old file.
    const QString why = sync_folder(path);
    if (!why.isEmpty()) throw FileError(QStringLiteral("Could not write %1: %2").arg(path, why));
}

QString sync_folder(const QString& path)
{
#ifdef Q_OS_WIN
    (void)path;
    return {};
#else
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
    QString why;
    // A file system that can't flush a folder (EINVAL) has nothing to flush.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) why = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return why;
#endif
}

void write_json_file(const QString& path, const json& j, bool pretty, Access access)
{
    write_file_atomic(path, pretty ? json_pretty(j) : json_line(j), access);
}

int json_depth(const QByteArray& text, int stop_after)
{
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (qsizetype i = 0, n = text.size(); i < n; ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i; // the escaped character can't end the string
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > stop_after) break;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

json read_json_file(const QString& path, int max_depth)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Could not read %1: %2").arg(path, f.errorString()));
    QByteArray data = f.readAll();
    // A UTF-8 byte order mark is not JSON, but editors add one.
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    // Refused before parsing: the parser itself copes, but the tree it would
    // build can't be copied, merged or written without deep recursion.
    if (json_depth(data, max_depth) > max_depth)
        throw ValueError(QStringLiteral("%1 is nested too deeply (more than %2 levels)")
                             .arg(QFileInfo(path).fileName())
                             .arg(max_depth));
    return json::parse(data.constData(), data.constData() + data.size());
}
