#include "app/held_parts.h"

#include "common/json_file.h"
#include "common/log.h"
#include "serials/serial_db.h"

#include <QFileInfo>

HeldParts::HeldParts(QString file) : file_(std::move(file)) {}

std::set<QString> HeldParts::in_file() const
{
    std::set<QString> out;
    if (!QFileInfo::exists(file_)) return out;
    try {
        const json j = read_json_file(file_);
        const json* list = j.is_object() && j.contains("at_laser") ? &j["at_laser"] : nullptr;
        if (list && list->is_array())
            for (const json& v : *list)
                if (v.is_string() && !v.get_ref<const std::string&>().empty())
                    out.insert(QString::fromStdString(v.get<std::string>()));
    } catch (const std::exception& e) {
        // Nothing can be done with a damaged file but to say so: the parts
        // it named are no longer known.
        slog::exception(e, "Could not read %s", file_);
    }
    return out;
}

void HeldParts::recover(SerialDB& db)
{
    unsettled_.clear();
    for (const QString& s : in_file()) {
        const std::optional<PartRow> row = db.get(s);
        if (!row) {
            slog::warning("Part %s was at the laser when the station closed, but it is not in the register", s);
            continue;
        }
        if (row->lased_at) {
            slog::info("Part %s was at the laser when the station closed and is recorded as lased", s);
            continue;
        }
        try {
            db.hold(s);
        } catch (const StationError& e) {
            // A shared register: another station has the value, or it is on
            // a good part by now. Either way it is no longer this station's.
            slog::warning("Part %s was at the laser when the station closed: %s", s, e.message());
            continue;
        }
        slog::warning("Part %s was at the laser when the station closed: held until it is settled", s);
        unsettled_ << s;
    }
    write();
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

void HeldParts::unrecorded(const QString& serial)
{
    if (!unsettled_.contains(serial)) unsettled_ << serial;
    answered(serial);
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
    std::set<QString> all(unsettled_.begin(), unsettled_.end());
    for (const auto& [s, n] : jobs_) all.insert(s);
    json list = json::array();
    for (const QString& s : all) list.push_back(s.toStdString());
    write_json_file(file_, json{{"at_laser", list}}, false);
}
