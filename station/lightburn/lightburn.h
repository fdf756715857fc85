#pragma once
// The LightBurn link: the one object through which the station talks to
// LightBurn. Commands go as single UDP datagrams to LightBurn's command port
// and each one is answered by a single datagram on the reply port. The link
// also makes sure exactly one LightBurn runs, and reaches LightBurn's windows,
// keys and clicks through the desktop's LightBurnWindows.
//
// Every operation here blocks (up to START_TIMEOUT for START) and is meant for
// worker threads; process_running is the exception that may run on the UI
// thread.

#include "common/errors.h"
#include "lightburn/framing.h"
#include "lightburn/platform.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lbudp {
class ReplyPort;
}

// LightBurn's command port; every command is sent there.
inline constexpr quint16 CMD_PORT = 19840;
// The port on which the station receives LightBurn's reply.
inline constexpr quint16 REPLY_PORT = 19841;

// The one error kind of the LightBurn link; its message is for the operator.
struct LightBurnError : StationError {
    explicit LightBurnError(const QString& m) : StationError("LightBurnError", m) {}
    explicit LightBurnError(const char* m) : StationError("LightBurnError", std::string(m)) {}
};

class LightBurn {
public:
    // How long start() waits for LightBurn to finish the job, in seconds.
    static constexpr double START_TIMEOUT = 1800.0;
    // Reply time-outs of the commands, in seconds.
    static constexpr double PING_TIMEOUT = 1.5;
    static constexpr double LOAD_TIMEOUT = 30.0;
    // After a command went unanswered, the next exchange first gets back in
    // step with LightBurn: a PING, every answer still owed and the PING's
    // own, then the port quiet for QUIET_S (at most QUIET_MAX_S of reading),
    // so a late answer is never taken for a later command's.
    static constexpr double QUIET_S = 0.5;
    static constexpr double QUIET_MAX_S = 3.0;
    // While an answer is awaited, LightBurn's process (for START) and the
    // port LightBurn answers from are looked at this often; missing from two
    // listings in a row, or its port closed, LightBurn has gone and the
    // answer will never come.
    static constexpr double WATCH_S = 3.0;

    // The process name that process listings look for (LightBurn.exe's image
    // name on Windows).
    static const QString PROCESS_NAME;

    // The operator texts left in problem().
    static const QString CANT_FIND;
    static const QString OPEN_BUT_SILENT;
    static const QString NEVER_ANSWERED;
    // "Another program is using LightBurn's reply port %1" (the port).
    static const QString REPLY_PORT_TAKEN;

    // host: where LightBurn listens (the station always uses loopback).
    // timeout: send's reply time-out when its caller gives none.
    // exe_path: where LightBurn is (LightBurn.exe, or LightBurn.app on macOS).
    // The ports default to LightBurn's; tests give their own so several
    // stand-ins can run side by side. windows: the desktop's window control,
    // the platform's own when none is given.
    explicit LightBurn(const QString& host = QStringLiteral("127.0.0.1"), double timeout = 3.0,
                       const QString& exe_path = QString(), quint16 cmd_port = CMD_PORT,
                       quint16 reply_port = REPLY_PORT,
                       std::unique_ptr<LightBurnWindows> windows = nullptr);
    ~LightBurn();
    LightBurn(const LightBurn&) = delete;
    LightBurn& operator=(const LightBurn&) = delete;

    QString host() const { return host_; }
    double timeout() const { return timeout_; }
    quint16 cmd_port() const { return cmd_port_; }
    quint16 reply_port() const { return reply_port_; }

    // Where LightBurn is. Workers change it (when _launch finds LightBurn
    // elsewhere) while the UI thread reads it, so both go through a lock.
    QString exe_path() const;
    void set_exe_path(const QString& path);

    // Why LightBurn is not available, for the operator; empty after every
    // success of ensure_running.
    QString problem() const;

    // The process name ensure_running looks for before it starts LightBurn.
    // Tests run their stand-in under a name of its own, so that another
    // LightBurn on the machine does not count as theirs.
    void set_process_name(const QString& name);
    QString process_name() const;

    // One exchange: sends command and returns LightBurn's trimmed reply.
    // timeout in seconds; the timeout() field when none is given.
    // Throws LightBurnError when nothing answers or the sockets fail, and
    // REPLY_PORT_TAKEN when another program holds the reply port.
    //
    // The reply port is bound at the first exchange and kept for the link's
    // life, exclusively, so no other program can bind it and take LightBurn's
    // answers. Only datagrams from this computer's loopback addresses count,
    // and once LightBurn's own port is known (udp_link.h) only those from
    // it. Before each command what is queued on the port is read and
    // dropped; after a command went unanswered the next exchange first gets
    // back in step. Every exchange, whoever sends it, goes through here one
    // at a time.
    QString send(const QString& command, std::optional<double> timeout = std::nullopt);

    // True as soon as one of up to `tries` PINGs is answered.
    bool ping(int tries = 1);

    // True when a process of that name exists, answering or not. Never fails.
    static bool process_running(const QString& name = PROCESS_NAME);
    // The same, with nullopt when the listing itself failed (the tool could
    // not run or ran past its time-out).
    static std::optional<bool> process_listed(const QString& name = PROCESS_NAME);

    // Makes sure LightBurn runs and answers, starting it when no copy is
    // open. True when it answers; false with problem() set otherwise (at
    // once, with REPLY_PORT_TAKEN, when another program holds the reply port).
    // Throws when LightBurn can't be run or its preferences can't be written.
    bool ensure_running(double wait_s = 45.0, bool uncheck_selected = true);

    // Makes LightBurn open the job file (made absolute and normal).
    void load(const QString& path);
    // Runs the loaded job; returns when LightBurn reports it finished.
    // When LightBurn's process closes before it answers, fails as a START
    // that went unanswered, without waiting out START_TIMEOUT.
    void start();

    // LightBurn's windows, keys and clicks on this desktop.
    LightBurnWindows& windows() const { return *windows_; }
    bool hidden() const { return windows_->hidden(); }
    void hide() { windows_->hide(); }
    void keep_hidden(double seconds) { windows_->keep_hidden(seconds); }
    void show(bool bring_to_front = false) { windows_->show(bring_to_front); }
    QString main_title() { return windows_->main_title(); }

    // Keys and the red light (framing.h tells how the screens use them).
    void press(const QString& combo) { windows_->press(combo); }
    LightBurnFraming& framing() { return framing_; }
    void start_framing(const QString& mode, const FramingKeys& keys) { framing_.start_framing(mode, keys); }
    void set_frame_mode(const QString& mode, const FramingKeys& keys) { framing_.set_frame_mode(mode, keys); }
    void stop_framing(const QString& fallback_key) { framing_.stop_framing(fallback_key); }
    std::optional<QString> frame_mode() const { return framing_.frame_mode(); }

    // Internal steps, public for the tests that drive them one by one.
    // alive, when given, is asked every WATCH_S while the reply is awaited:
    // false twice in a row ends the wait as a time-out would.
    QString _send(const QString& command, double timeout, const std::function<bool()>& alive = {});
    // A command went unanswered and no exchange has got back in step since.
    bool out_of_step() const { return out_of_step_; }
    bool _wait_for_answer(double wait_s);
    bool _launch(double wait_s, bool uncheck_selected);

private:
    void set_problem(const QString& text);
    // The reply port's socket, bound at the first call (under _udp_lock).
    lbudp::ReplyPort& reply_socket();
    // Binds the reply port when needed; true (with problem() set) when
    // another program holds it.
    bool reply_port_taken();

    const QString host_;
    const double timeout_;
    const quint16 cmd_port_;
    const quint16 reply_port_;
    std::unique_ptr<LightBurnWindows> windows_;
    LightBurnFraming framing_{*windows_};   // after windows_, which it works through

    mutable std::mutex state_lock_;  // guards exe_path_, problem_, process_name_
    QString exe_path_;
    QString problem_;
    QString process_name_;

    // One exchange at a time: all of them share the reply port, and the lock
    // is held through the whole wait for the reply.
    std::mutex _udp_lock;
    std::unique_ptr<lbudp::ReplyPort> reply_; // under _udp_lock
    std::atomic<bool> out_of_step_{false};
    // One ensure_running at a time, so exactly one LightBurn is ever started.
    // Taken before _udp_lock, never the other way round.
    std::mutex _launch_lock;
    // Whether the last _launch found LightBurn at all (read under _launch_lock).
    bool launch_found_ = true;
};

// Where LightBurn is installed: configured when it exists, else (Windows)
// the App Paths registry key, else the install places of the platform.
// Empty text when nothing is found.
QString find_lightburn(const QString& configured = QString());

// The install-place patterns of this platform, in the order they are tried
// (`*` matches any run of characters within one path component).
QStringList lightburn_patterns();
// The Windows patterns for an environment and a home folder; on every
// platform, so the rules can be checked anywhere.
QStringList windows_patterns(const QProcessEnvironment& env, const QString& home);
// The macOS patterns for a home folder.
QStringList mac_patterns(const QString& home);
// All paths matching pattern (separators `/`), sorted by plain text
// comparison, in the platform's own separators.
QStringList glob_paths(const QString& pattern);

// The environment LightBurn is started with: the station's own, less
// anything that points into the private folder of a packaged build that
// unpacks its runtime (an AppImage mount on Linux). Unchanged otherwise.
QProcessEnvironment clean_child_env();
// The same with the environment and the private folder given (empty: none).
QProcessEnvironment clean_child_env(const QProcessEnvironment& env, const QString& private_dir);
// The private runtime folder of the running build, or empty text.
QString packaged_private_dir();

// Scope guard around the start of LightBurn on Windows: restores the standard
// DLL search order on entry and the build's private folder on exit, so
// LightBurn loads nothing from there. Does nothing elsewhere or without a
// private folder.
class dll_search_reset {
public:
    explicit dll_search_reset(const QString& private_dir = packaged_private_dir());
    ~dll_search_reset();
    dll_search_reset(const dll_search_reset&) = delete;
    dll_search_reset& operator=(const dll_search_reset&) = delete;

private:
    QString private_dir_;
};
