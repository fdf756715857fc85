/*
 * Holds the operator, the current program and the RECENT PARTS mark, and keeps the last two in a
 * small JSON file. Setting the program or the mark stores the value, writes the file and only then
 * emits the signal. Signing in or out leaves the file alone. load_state and refresh_program emit
 * nothing, so a change they make is not announced to listeners.
 */
#include "app/session.h"

#include "common/json_file.h"
#include "common/log.h"
#include "serials/formats.h"

#include <QDir>
#include <QFileInfo>

Session::Session(QString state_file, QString programs_dir)
    : state_file_(std::move(state_file)), programs_dir_(std::move(programs_dir))
{
}

void Session::sign_in(const QString& name)
{
    operator_ = name;
    slog::info("Signed in: %s", name);
    emit operator_changed();
}

void Session::sign_out()
{
    // Logged before the reset, which drops the name.
    slog::info("Log out: %s", operator_);
    operator_.reset();
    emit operator_changed();
}

void Session::set_program(std::optional<Program> p)
{
    program_ = std::move(p);
    save_state();
    emit program_changed();
}

void Session::refresh_program()
{
    if (!program_) return;
    const QString path = program_->path();
    try {
        // The new Program is built before the assignment, so if opening throws, the held one is
        // untouched.
        program_ = Program(path);
    } catch (const std::exception& e) {
        slog::exception(e, "Could not reload program %s", path);
    }
}

void Session::set_recent_after(std::int64_t id)
{
    recent_after_ = id;
    save_state();
    emit recent_after_changed();
}

void Session::load_state()
{
    json st = json::object();
    try {
        if (QFileInfo::exists(state_file_)) st = read_json_file(state_file_);
    } catch (const std::exception&) {
        st = json::object();
    }
    // Valid JSON of another kind, such as a list, can't be looked up by key below.
    if (!st.is_object()) st = json::object();

    recent_after_ = 0;
    if (st.contains("recent_after")) {
        try {
            // A mark that can't be converted costs only itself: it becomes 0 and the program is
            // still restored.
            recent_after_ = json_to_int(st["recent_after"]);
        } catch (const std::exception&) {
            recent_after_ = 0;
        }
    }

    program_.reset();
    if (st.contains("program") && st["program"].is_string()) {
        const QString name = QString::fromStdString(st["program"].get<std::string>());
        const QString path = QDir(programs_dir_).filePath(name);
        // Only a file in the programs folder itself.
        const bool plain_name = !name.isEmpty() && QFileInfo(name).fileName() == name && name != QLatin1String("..");
        if (plain_name && QFileInfo(path).isFile()) {
            try {
                program_ = Program(path);
            } catch (const std::exception& e) {
                slog::exception(e, "Could not open program %s", path);
            }
        }
    }
}

void Session::save_state() const
{
    json st = json::object();
    // Stored without its folder, as load_state accepts only a plain name. No program becomes an
    // empty string, which load_state skips.
    st["program"] = program_ ? QFileInfo(program_->path()).fileName().toStdString() : std::string();
    st["recent_after"] = recent_after_;
    write_json_file(state_file_, st, false);
}
