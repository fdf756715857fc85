#include "programs/client_list.h"

#include "common/errors.h"
#include "common/read_bytes.h"
#include "programs/csv_list.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <optional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

// ---------------------------------------------------------------- one reading

ClientList::ClientList(QStringView text, int column, bool header, const QString& file)
    : column_(column), header_(header)
{
    slots_.assign(1024, 0);
    mask_ = slots_.size() - 1;
    bool skip = header;
    scan_csv_rows_numbered(text, [&](const CsvRowView& row, qsizetype number) {
        if (rows_ == 0) first_row_ = to_row(row);
        ++rows_;
        width_ = std::max(width_, qsizetype(row.size()));
        if (skip) {
            skip = false;
            return;
        }
        if (column < 0 || size_t(column) >= row.size()) return; // a short row gives nothing
        QStringView v = row[size_t(column)].trimmed();
        if (v.isEmpty()) return;
        const QString why = list_value_problem(v);
        if (!why.isEmpty())
            throw ValueError(QStringLiteral("Row %1 of %2 can't be a serial: %3").arg(number).arg(file, why));
        if (!insert(v)) ++repeats_;
    });
}

namespace {

std::uint64_t hash_of(QStringView v)
{
    static const size_t seed = QHashSeed::globalSeed();
    return std::uint64_t(qHash(v, seed));
}

} // namespace

bool ClientList::insert(QStringView v)
{
    const std::uint64_t h = hash_of(v);
    const std::uint32_t tag = std::uint32_t(h >> 32);
    std::uint64_t i = h & mask_;
    while (std::uint32_t s = slots_[i]) {
        if (tags_[s - 1] == tag && serials_[s - 1] == v) return false;
        i = (i + 1) & mask_;
    }
    serials_.append(v.toString());
    tags_.push_back(tag);
    slots_[i] = std::uint32_t(serials_.size());
    if (std::uint64_t(serials_.size()) * 2 > slots_.size()) {
        // Half full: twice the slots, every value placed again by its hash.
        slots_.assign(slots_.size() * 2, 0);
        mask_ = slots_.size() - 1;
        for (qsizetype k = 0; k < serials_.size(); ++k) {
            std::uint64_t j = hash_of(serials_[k]) & mask_;
            while (slots_[j]) j = (j + 1) & mask_;
            slots_[j] = std::uint32_t(k + 1);
        }
    }
    return true;
}

qsizetype ClientList::index_of(QStringView v) const
{
    if (serials_.isEmpty()) return -1;
    const std::uint64_t h = hash_of(v);
    const std::uint32_t tag = std::uint32_t(h >> 32);
    std::uint64_t i = h & mask_;
    while (std::uint32_t s = slots_[i]) {
        if (tags_[s - 1] == tag && serials_[s - 1] == v) return qsizetype(s - 1);
        i = (i + 1) & mask_;
    }
    return -1;
}

// ---------------------------------------------------------------- kept readings

namespace client_lists {

namespace {

constexpr qint64 EDGE_BYTES = 4096;
// Lists kept at once: a million-line list takes some 100 MB.
constexpr std::size_t KEPT_MAX = 3;

// What tells one state of a file from another without reading it whole.
struct Fingerprint {
    qint64 size = -1;
    qint64 modified_ns = 0;
    qint64 changed_ns = 0;   // the status change (POSIX ctime): any write moves it
    std::uint64_t file_id = 0;
    QByteArray head, tail;

    bool operator==(const Fingerprint& o) const
    {
        return size == o.size && modified_ns == o.modified_ns && changed_ns == o.changed_ns &&
               file_id == o.file_id && head == o.head && tail == o.tail;
    }
};

// The file's size, times and identity; nullopt when it can't be looked at.
std::optional<Fingerprint> stat_of(const QString& path)
{
    Fingerprint f;
#ifdef Q_OS_WIN
    QFileInfo fi(path);
    fi.setCaching(false);
    if (!fi.exists()) return std::nullopt;
    f.size = fi.size();
    f.modified_ns = fi.lastModified().toMSecsSinceEpoch() * 1000000;
    f.changed_ns = fi.metadataChangeTime().toMSecsSinceEpoch() * 1000000;
#else
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    f.size = qint64(st.st_size);
#if defined(Q_OS_MACOS)
    f.modified_ns = qint64(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
    f.changed_ns = qint64(st.st_ctimespec.tv_sec) * 1000000000 + st.st_ctimespec.tv_nsec;
#else
    f.modified_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    f.changed_ns = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#endif
    f.file_id = (std::uint64_t(st.st_dev) << 40) ^ std::uint64_t(st.st_ino);
#endif
    return f;
}

// The fingerprint of the file as it is now, its edges read from disk.
std::optional<Fingerprint> fingerprint_now(const QString& path)
{
    std::optional<Fingerprint> f = stat_of(path);
    if (!f) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    f->head = file.read(EDGE_BYTES);
    if (f->size > EDGE_BYTES) {
        file.seek(std::max(EDGE_BYTES, f->size - EDGE_BYTES));
        f->tail = file.read(EDGE_BYTES);
    }
    return f;
}

struct Kept {
    QString path;
    Fingerprint print;
    ClientListPtr list;
};

std::mutex lock;
std::list<Kept> kept_lists;   // most recently used first
std::atomic<std::uint64_t> reads{0};

// One name per file, however the caller wrote its path.
QString key_of(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

void remember(const QString& path, Fingerprint print, ClientListPtr list)
{
    std::lock_guard<std::mutex> g(lock);
    kept_lists.remove_if([&](const Kept& k) { return k.path == path; });
    kept_lists.push_front(Kept{path, std::move(print), std::move(list)});
    while (kept_lists.size() > KEPT_MAX) kept_lists.pop_back();
}

} // namespace

ClientListPtr read(const QString& path, int column, bool header, const QString& file)
{
    const QString key = key_of(path);
    const std::optional<Fingerprint> now = fingerprint_now(path);
    if (now) {
        std::lock_guard<std::mutex> g(lock);
        for (auto it = kept_lists.begin(); it != kept_lists.end(); ++it) {
            if (it->path != key || !(it->print == *now) || it->list->column() != column ||
                it->list->header() != header)
                continue;
            kept_lists.splice(kept_lists.begin(), kept_lists, it);
            return kept_lists.front().list;
        }
    }
    // Looked at before the read: a file that changes during it differs from
    // this print next time, and is read again then.
    const QByteArray data = read_bytes(path);
    ++reads;
    auto list = std::make_shared<const ClientList>(decode_utf8_text(data, QFileInfo(path).fileName()), column,
                                                   header, file);
    if (now) remember(key, *now, list);
    return list;
}

void keep(const QString& path, ClientListPtr list)
{
    if (const std::optional<Fingerprint> now = fingerprint_now(path))
        remember(key_of(path), *now, std::move(list));
    else
        forget(path);
}

void forget(const QString& path)
{
    const QString key = key_of(path);
    std::lock_guard<std::mutex> g(lock);
    kept_lists.remove_if([&](const Kept& k) { return k.path == key; });
}

int kept()
{
    std::lock_guard<std::mutex> g(lock);
    return int(kept_lists.size());
}

std::uint64_t full_reads()
{
    return reads.load();
}

// ---------------------------------------------------------------- the start of a list

std::vector<QStringList> head_rows(QStringView text, int count)
{
    // A growing piece of the text: the last row of a piece may be cut short,
    // so a piece counts only when it holds more rows than asked for or is
    // the whole text.
    std::vector<QStringList> rows;
    for (qsizetype piece = std::max<qsizetype>(CSV_SAMPLE_CHARS * 4, 64 * count);; piece *= 4) {
        const bool whole = piece >= text.size();
        rows.clear();
        scan_csv_rows(text.left(piece), [&](const CsvRowView& row) {
            if (int(rows.size()) <= count) rows.push_back(to_row(row));
        });
        if (whole || int(rows.size()) > count) break;
    }
    if (int(rows.size()) > count) rows.resize(size_t(count));
    return rows;
}

QStringList preview(const QString& path, int column, bool header, int count)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Could not read %1: %2").arg(QFileInfo(path).fileName(), f.errorString()));
    const qint64 size = f.size();
    QStringList out;
    for (qint64 want = 64 * 1024;; want *= 4) {
        f.seek(0);
        QByteArray bytes = f.read(want);
        const bool whole = bytes.size() >= size;
        // A piece ends after its last full line, so no row (and no
        // character) is cut short.
        if (!whole) bytes.truncate(bytes.lastIndexOf('\n') + 1);
        QByteArrayView view(bytes);
        if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(view);
        const int rows_needed = count + (header ? 1 : 0);
        // Rows that give no value in this column are skipped, so more rows
        // are split than values are shown.
        const std::vector<QStringList> rows = head_rows(text, std::max(rows_needed * 4, rows_needed + 20));
        out.clear();
        bool skip = header;
        for (const QStringList& row : rows) {
            if (skip) {
                skip = false;
                continue;
            }
            if (column < 0 || column >= row.size()) continue;
            const QString v = row[column].trimmed();
            if (!v.isEmpty() && !out.contains(v)) out << v;
            if (out.size() == count) return out;
        }
        if (whole || want > size) return out;
    }
}

} // namespace client_lists
