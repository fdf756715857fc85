#pragma once
// One station per app folder. Two stations on one folder would share its
// register, its jobs and its file of parts at the laser, and each would
// hand out what the other is marking. The first start holds station.lock in
// the folder (a QLockFile: the lock of a station that was killed or lost
// its power is taken over, since its process is gone) and listens on a
// local socket named after the folder; a second start on the same folder
// finds the lock held, asks the running station through that socket to
// come to the front, and ends. Stations on other folders run side by side.

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& app_folder);
    ~SingleInstance() override;

    enum class Take {
        Taken,        // this process is the folder's station
        TakenOver,    // the same, after a run that ended without closing
        Running,      // another station runs on the folder
        Unlockable,   // the lock file can't be made (the folder is not writable)
    };
    Take take();
    // Starts answering later starts (after take()).
    void listen();
    // A second start: asks the running station to come to the front; true
    // when it said it did.
    bool wake_running(int timeout_ms = 3000) const;
    const QString& folder() const { return folder_; }

signals:
    // A later start asked this station to come to the front.
    void woken();

private:
    QString folder_;
    QString name_;   // the local socket's name
    QLockFile lock_;
    QLocalServer* server_ = nullptr;
};
