// A program's serial source: the station's generator, or a client's list
// copied beside the program as <name>.serials.csv and used in file order.
// The copy's reading is kept while the copy is unchanged (client_lists), so
// an edit of it counts at the next use and an unchanged one is not read again.

#include "programs/client_list.h"
#include "programs/csv_list.h"
#include "programs/program.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "common/read_bytes.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <climits>

namespace {

bool same_file(const QString& a, const QString& b)
{
    QFileInfo fa(a), fb(b);
    if (fa.exists() && fb.exists()) return fa.canonicalFilePath() == fb.canonicalFilePath();
    return fa.absoluteFilePath() == fb.absoluteFilePath();
}

// Writes the bytes over dest at once and gives it the source's times.
void copy_keeping_times(const QString& source, const QByteArray& data, const QString& dest)
{
    const QFileInfo src(source);
    const QDateTime modified = src.lastModified(), accessed = src.lastRead();
    write_file_atomic(dest, data);
    QFile f(dest);
    bool ok = f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly);
    if (ok && modified.isValid()) ok = f.setFileTime(modified, QFileDevice::FileModificationTime);
    if (ok && accessed.isValid()) ok = f.setFileTime(accessed, QFileDevice::FileAccessTime);
    if (!ok)
        throw FileError(QStringLiteral("Could not keep the times of %1: %2").arg(QFileInfo(dest).fileName(), f.errorString()));
}

// A cell as an example on a label: on one line and of a length a label can
// show, whatever the list holds.
QString sample_of(const QString& cell)
{
    QString s = cell.trimmed();
    for (QChar& c : s)
        if (!list_value_problem(QStringView(&c, 1)).isEmpty()) c = u' ';
    if (s.size() > LIST_VALUE_MAX_CHARS) s = s.left(LIST_VALUE_MAX_CHARS) + QChar(0x2026);
    return s;
}

} // namespace

const json& Program::serial_source() const
{
    static const json random = {{"source", "random"}};
    auto it = state_.find("serials");
    return it != state_.end() && it->is_object() ? *it : random;
}

int Program::csv_column() const
{
    const json& s = serial_source();
    auto it = s.find("column");
    if (it == s.end()) return 0;
    // A hand-edited column out of any row's reach simply gives no serials.
    if (it->is_number()) return int(std::clamp(it->get<double>(), -1.0, double(INT_MAX)));
    if (!it->is_string()) return 0;
    const std::optional<long long> v = num::parse_integer(it->get_ref<const std::string&>());
    return v && *v >= INT_MIN && *v <= INT_MAX ? int(*v) : 0;
}

bool Program::csv_header() const
{
    const json& s = serial_source();
    auto it = s.find("header");
    return it != s.end() && it->is_boolean() && it->get<bool>();
}

bool Program::uses_csv() const
{
    const json& s = serial_source();
    auto it = s.find("source");
    return it != s.end() && *it == "csv" && QFileInfo::exists(csv_path());
}

void Program::set_csv(const QString& source_path)
{
    const QString file = QFileInfo(source_path).fileName();
    const QByteArray data = read_bytes(source_path);
    const QString text = decode_utf8_text(data, file);
    // The header guess looks at the first 20 rows only.
    const CsvRows head = client_lists::head_rows(text, 20);
    if (head.empty()) throw ValueError("That CSV file is empty");
    const bool header = guess_header(head);
    int column = 0;
    if (header) {
        const QStringList& first = head.front();
        for (qsizetype i = 0; i < first.size(); ++i)
            if (is_serial_header(first[i])) { column = int(i); break; }
    }
    // Checked before anything is copied or saved: a list that can't be used
    // leaves the program as it was.
    auto list = std::make_shared<const ClientList>(text, column, header, file);
    // Choosing the copy itself stores the choice again without copying.
    if (!same_file(source_path, csv_path())) {
        client_lists::forget(csv_path());
        copy_keeping_times(source_path, data, csv_path());
    }
    json next = state_;
    next["serials"] = json{{"source", "csv"}, {"file", file.toStdString()}, {"column", column}, {"header", header}};
    commit(std::move(next));
    client_lists::keep(csv_path(), std::move(list));
}

void Program::set_serial_source_random()
{
    json next = state_;
    next["serials"] = json{{"source", "random"}};
    commit(std::move(next));
}

void Program::set_csv_column(int column, std::optional<bool> header)
{
    if (column < 0) throw ValueError("A column number can't be negative");
    // The column chosen must be there and hold serials the station can use.
    if (QFileInfo::exists(csv_path())) {
        const QString file = list_file_name();
        const ClientListPtr list = client_lists::read(csv_path(), column, header.value_or(csv_header()), file);
        if (column >= list->width())
            throw ValueError(QStringLiteral("%1 has no column %2: its rows have at most %3")
                                 .arg(file)
                                 .arg(column + 1)
                                 .arg(list->width()));
        if (list->serials().isEmpty())
            throw ValueError(QStringLiteral("Column %1 of %2 holds no serial numbers").arg(column + 1).arg(file));
    }
    json next = state_;
    json& s = next["serials"];
    if (!s.is_object()) s = json{{"source", "random"}};
    s["column"] = column;
    if (header) s["header"] = *header;
    commit(std::move(next));
}

QStringList Program::csv_columns() const
{
    if (!QFileInfo::exists(csv_path())) return {};
    qsizetype width = 0;
    QStringList first;
    try {
        const ClientListPtr list = csv_list();
        width = list->width();
        first = list->first_row();
    } catch (const ValueError&) {
        // The chosen column holds a value that can't be a serial; the labels
        // still name every column.
        const CsvRows rows = read_csv_rows(csv_path());
        for (const QStringList& r : rows) width = std::max(width, r.size());
        if (!rows.empty()) first = rows.front();
    }
    const bool header = csv_header();
    QStringList labels;
    for (qsizetype i = 0; i < width; ++i) {
        const QString plain = QStringLiteral("Column %1").arg(i + 1);
        if (header) {
            QString cell = i < first.size() ? sample_of(first[i]) : QString();
            labels << (cell.isEmpty() ? plain : cell);
        } else {
            labels << (i < first.size() ? plain + QStringLiteral("  (e.g. ") + sample_of(first[i]) + u')' : plain);
        }
    }
    return labels;
}

QString Program::list_file_name() const
{
    const json& s = serial_source();
    auto it = s.find("file");
    if (it != s.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return QString::fromStdString(it->get<std::string>());
    return QFileInfo(csv_path()).fileName();
}

ClientListPtr Program::csv_list() const
{
    if (!QFileInfo::exists(csv_path())) return nullptr;
    return client_lists::read(csv_path(), csv_column(), csv_header(), list_file_name());
}

QStringList Program::csv_serials() const
{
    const ClientListPtr list = csv_list();
    return list ? list->serials() : QStringList();
}

int Program::csv_repeats() const
{
    const ClientListPtr list = csv_list();
    return list ? list->repeats() : 0;
}

QStringList Program::csv_preview(int column, int count) const
{
    if (!QFileInfo::exists(csv_path())) return {};
    return client_lists::preview(csv_path(), column, csv_header(), count);
}
