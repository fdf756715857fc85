#include "app/held_parts.h"

#include "common/errors.h"
#include "common/folder_sync.h"
#include "common/json_file.h"
#include "common/log.h"
#include "serials/serial_db.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <utility>

namespace {

// The serials of a file of parts at the laser, or false when the tree is
// not one: anything but a list of serials could have named any part.
bool serials_of(const json& j, std::set<QString>& out)
{
    if (!j.is_object() || !j.contains("at_laser") || !j["at_laser"].is_array()) return false;
    for (const json& v : j["at_laser"]) {
        if (!v.is_string() || v.get_ref<const std::string&>().empty()) return false;
        out.insert(QString::fromStdString(v.get<std::string>()));
    }
    return true;
}

const char* const CHECKED = ".checked";

} // namespace

HeldParts::HeldParts(QString file) : file_(std::move(file)) {}

void HeldParts::load()
{
    in_file_.clear();
    keep_damaged_ = false;
    if (QFileInfo::exists(file_)) {
        QString why;
        try {
            if (!serials_of(read_json_file(file_), in_file_)) why = QStringLiteral("not a list of parts");
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what());
        }
        if (!why.isEmpty()) {
            in_file_.clear();
            move_aside(why);
        }
    }
    find_damaged();
}

bool HeldParts::move_aside(const QString& why)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = file_ + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo::exists(aside + CHECKED); ++n)
        aside = file_ + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    QFile f(file_);
    if (!f.rename(aside)) {
        // Written over, it would be lost for good: it stays as it is.
        keep_damaged_ = true;
        slog::error("%s is damaged (%s) and could not be moved aside: %s. List and counting claims wait until the "
                    "admin has checked the last parts",
                    file_, why, f.errorString());
        return false;
    }
    sync_folder(aside);
    slog::error("%s is damaged (%s): moved aside as %s. List and counting claims wait until the admin has checked "
                "the last parts",
                file_, why, aside);
    return true;
}

void HeldParts::find_damaged()
{
    damaged_.clear();
    if (keep_damaged_) damaged_ << file_;
    const QFileInfo info(file_);
    const QDir dir = info.absoluteDir();
    for (const QString& name :
         dir.entryList({info.fileName() + QStringLiteral(".damaged-*")}, QDir::Files, QDir::Name))
        if (!name.endsWith(QLatin1String(CHECKED))) damaged_ << dir.filePath(name);
}

void HeldParts::checked(const QString& by)
{
    if (damaged_.isEmpty()) return;
    QStringList failed;
    for (const QString& path : std::as_const(damaged_)) {
        if (path == file_) continue;   // written over below
        QFile f(path);
        if (f.rename(path + CHECKED)) {
            sync_folder(path);
        } else {
            failed << path + QStringLiteral(": ") + f.errorString();
        }
    }
    if (!failed.isEmpty()) {
        find_damaged();
        emit changed();
        throw FileError(QStringLiteral("Could not mark as checked: %1").arg(failed.join(QStringLiteral("; "))));
    }
    slog::warning("Parts at the laser checked by %s after %s: list and counting claims go on", by,
                  damaged_.join(QStringLiteral(", ")));
    keep_damaged_ = false;
    damaged_.clear();
    try {
        write();
    } catch (const std::exception& e) {
        slog::exception(e, "Could not write %s", file_);
    }
    emit changed();
}

void HeldParts::recover(SerialDB& db)
{
    QStringList waiting;
    std::set<QString> gone;
    // After a damaged file, a shared register still knows what this
    // station held: each of those values may be on a part.
    std::set<QString> look = in_file_;
    if (!damaged_.isEmpty())
        for (const QString& s : db.leases()) look.insert(s);
    for (const QString& s : look) {
        const std::optional<PartRow> row = db.get(s);
        if (!row) {
            slog::warning("Part %s was at the laser when the station closed, but it is not in the register", s);
            gone.insert(s);
            continue;
        }
        if (row->lased_at) {
            slog::info("Part %s was at the laser when the station closed and is recorded as lased", s);
            gone.insert(s);
            continue;
        }
        try {
            db.hold(s);
        } catch (const HoldRefused& e) {
            // A shared register says for sure: another station has the
            // value, or it is on a good part by now. It is no longer this
            // station's. Anything else (a register away or busy) is thrown
            // on: the part stays in the file and is held at the next open.
            slog::warning("Part %s was at the laser when the station closed: %s", s, e.message());
            gone.insert(s);
            continue;
        }
        slog::warning("Part %s was at the laser when the station closed: held until it is settled", s);
        waiting << s;
    }
    unsettled_ = waiting;
    for (const QString& s : gone) in_file_.erase(s);
    try {
        write();
    } catch (const std::exception& e) {
        // The file keeps more than it needs: the safe side.
        slog::exception(e, "Could not write %s", file_);
    }
    emit changed();
}

void HeldParts::sent(const QString& serial)
{
    ++jobs_[serial];
    try {
        write();
    } catch (...) {
        if (--jobs_[serial] == 0) jobs_.erase(serial);
        throw;
    }
}

void HeldParts::answered(const QString& serial)
{
    auto it = jobs_.find(serial);
    if (it == jobs_.end()) return;
    if (--it->second > 0) return;
    jobs_.erase(it);
    try {
        write();
    } catch (const std::exception& e) {
        // The serial stays in the file: the next start holds it until it
        // is settled, which is the safe side.
        slog::exception(e, "Could not write %s", file_);
    }
}

void HeldParts::in_doubt(const QString& serial)
{
    if (!unsettled_.contains(serial)) unsettled_ << serial;
    answered(serial);
    emit changed();
}

void HeldParts::lased(const QString& serial)
{
    if (!unsettled_.contains(serial)) return;
    unsettled_.removeAll(serial);
    slog::info("Settled %s: LightBurn answered its job, so it is marked", serial);
    emit changed();
}

void HeldParts::settle(SerialDB& db, const QString& serial, How how, const QString& by)
{
    if (!unsettled_.contains(serial)) return;
    switch (how) {
    case How::Scanned:
        db.mark_lased(serial);
        db.release(serial);
        slog::info("Settled %s: its code was scanned, so it is marked (by %s)", serial, by);
        break;
    case How::Marked:
        db.mark_lased(serial);
        db.release(serial);
        slog::info("Settled %s: marked as lased (by %s)", serial, by);
        break;
    case How::Released:
        // Recorded first: should the register refuse, the part stays held.
        db.mark_cancelled(serial);
        db.release(serial);
        slog::info("Settled %s: not marked, released (by %s)", serial, by);
        break;
    }
    unsettled_.removeAll(serial);
    try {
        write();
    } catch (const std::exception& e) {
        slog::exception(e, "Could not write %s", file_);
    }
    emit changed();
}

void HeldParts::write() const
{
    if (keep_damaged_)
        throw FileError(QStringLiteral("Could not write %1: it is damaged and could not be moved aside; the admin "
                                       "must check the last parts first")
                            .arg(file_));
    std::set<QString> all(unsettled_.begin(), unsettled_.end());
    for (const auto& [s, n] : jobs_) all.insert(s);
    json list = json::array();
    for (const QString& s : all) list.push_back(s.toStdString());
    write_json_file(file_, json{{"at_laser", list}}, false);
}
