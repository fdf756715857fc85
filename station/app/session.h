#pragma once
// The session: who is signed in, the current program, the RECENT PARTS mark
// and the small state file that keeps the last two across restarts. Screens
// and the shell follow its changes through its signals.

#include "programs/program.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

class Session : public QObject {
    Q_OBJECT
public:
    // state_file: station_state.json; programs_dir: where programs live.
    Session(QString state_file, QString programs_dir);

    // ------------------------------------------------------------ operator
    const std::optional<QString>& operator_name() const { return operator_; }
    // Logs "Signed in: %s".
    void sign_in(const QString& name);
    // Logs "Log out: %s".
    void sign_out();

    // ------------------------------------------------------------ program
    // The current saved program; none = Quick Serialize.
    const std::optional<Program>& program() const { return program_; }
    // Makes p the current program and writes the state file.
    void set_program(std::optional<Program> p);
    // Re-opens the current program from its file, so settings saved on the
    // setup screens since count; a file that went away keeps the one held
    // ("Could not reload program %s" in the log).
    void refresh_program();

    // ------------------------------------------------------------ RECENT PARTS
    std::int64_t recent_after() const { return recent_after_; }
    // Sets the mark and writes the state file.
    void set_recent_after(std::int64_t id);

    // ------------------------------------------------------------ state file
    // Reads the state file forgivingly: anything unreadable counts as empty;
    // a program is restored only from a plain file name in the programs folder.
    void load_state();
    // Writes {"program": file name or "", "recent_after": n} on one line.
    void save_state() const;

signals:
    void operator_changed();
    void program_changed();
    void recent_after_changed();

private:
    QString state_file_;
    QString programs_dir_;
    std::optional<QString> operator_;
    std::optional<Program> program_;
    std::int64_t recent_after_ = 0;
};
