#include "common/json_file.h"

#include "common/errors.h"

#include <QFile>
#include <QSaveFile>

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

void write_file_atomic(const QString& path, const QByteArray& data)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw FileError(QStringLiteral("Could not write %1: %2").arg(path, f.errorString()));
    if (f.write(data) != data.size()) {
        QString why = f.errorString();
        f.cancelWriting();
        throw FileError(QStringLiteral("Could not write %1: %2").arg(path, why));
    }
    if (!f.commit())
        throw FileError(QStringLiteral("Could not write %1: %2").arg(path, f.errorString()));
}

void write_json_file(const QString& path, const json& j, bool pretty)
{
    write_file_atomic(path, pretty ? json_pretty(j) : json_line(j));
}

json read_json_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Could not read %1: %2").arg(path, f.errorString()));
    QByteArray data = f.readAll();
    // A UTF-8 byte order mark is not JSON, but editors add one.
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    return json::parse(data.constData(), data.constData() + data.size());
}
