#pragma once
// One station per app folder. Two stations on one folder would share its
// register, its jobs and its file of parts at the laser, and each would
// hand out what the other is marking. The first start holds station.lock in
// the folder (a QLockFile) and listens on a local socket named after the
// folder; a second start on the same folder finds the lock held, asks the
// running station through that socket to come to the front, and ends.
// Stations on other folders run side by side.
//
// A lock is stale only when this computer wrote it and its process is gone
// (a station that was killed or lost its power). A lock another computer
// wrote (an app folder on a share, a PC replaced under the same name) is
// never stale: that station may be running, and only the admin may take it
// over (take_over).

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QLocalServer;

// Who holds station.lock, as its file says.
struct LockHolder {
    qint64 pid = 0;
    QString app;
    QString host;
    QByteArray machine;   // the machine's unique id, when the file has one
    bool here = false;    // written by this computer
};

// "process 4711 on LASER-2", for standard error and the log.
QString holder_text(const std::optional<LockHolder>& h);

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& app_folder);
    ~SingleInstance() override;

    enum class Take {
        Taken,        // this process is the folder's station
        TakenOver,    // the same, after a run on this computer that ended without closing
        Running,      // another station on this computer runs on the folder
        Elsewhere,    // the lock is another computer's (or can't be read)
        Unlockable,   // the lock file can't be made (the folder is not writable)
    };
    Take take();
    // The admin takes a lock held elsewhere (or by a station that can't be
    // woken) over: the lock file is replaced by this process's. True when
    // this process holds it now.
    bool take_over();
    // Who held the lock when take() found it held (none when it was free or
    // could not be read).
    const std::optional<LockHolder>& holder() const { return holder_; }
    // Starts answering later starts (after take()).
    void listen();
    // A second start: asks the running station to come to the front; true
    // when it said it did.
    bool wake_running(int timeout_ms = 3000) const;
    const QString& folder() const { return folder_; }
    QString lock_file() const;
    // Where the wake-up socket is: in the user's runtime folder (or the app
    // folder without one), where other users can't take its name first.
    const QString& socket_name() const { return name_; }

    // The lock file's holder, or none when it is missing or not a lock.
    static std::optional<LockHolder> read_holder(const QString& lock_file);

signals:
    // A later start asked this station to come to the front.
    void woken();

private:
    QString folder_;
    QString name_;   // the local socket's name (a path on Unix)
    QLockFile lock_;
    QLocalServer* server_ = nullptr;
    std::optional<LockHolder> holder_;
};
