#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

const QByteArray FRONT = "front\n";
const QByteArray DONE = "ok\n";

// The folder as one name, the same for every spelling of its path.
QString canonical(const QString& folder)
{
    const QString c = QFileInfo(folder).canonicalFilePath();
    return c.isEmpty() ? QDir(folder).absolutePath() : c;
}

} // namespace

SingleInstance::SingleInstance(const QString& app_folder)
    : folder_(canonical(app_folder)),
      name_(QStringLiteral("quorvel-station-") +
            QString::fromLatin1(
                QCryptographicHash::hash(folder_.toUtf8(), QCryptographicHash::Sha256).toHex().left(24))),
      lock_(QDir(folder_).filePath(QStringLiteral("station.lock")))
{
    // Stale only when its process is gone, however old it is: a station
    // runs for weeks.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Take SingleInstance::take()
{
    const bool left_behind = QFileInfo::exists(QDir(folder_).filePath(QStringLiteral("station.lock")));
    if (lock_.tryLock(0)) return left_behind ? Take::TakenOver : Take::Taken;
    return lock_.error() == QLockFile::LockFailedError ? Take::Running : Take::Unlockable;
}

void SingleInstance::listen()
{
    server_ = new QLocalServer(this);
    // Only this user's programs may ask.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket left under the name is a dead station's.
    QLocalServer::removeServer(name_);
    if (!server_->listen(name_)) return;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (!s->canReadLine()) return;
                if (s->readLine(64) == FRONT) {
                    emit woken();
                    s->write(DONE);
                    s->flush();
                }
                s->disconnectFromServer();
            });
        }
    });
}

bool SingleInstance::wake_running(int timeout_ms) const
{
    QLocalSocket s;
    s.connectToServer(name_);
    if (!s.waitForConnected(timeout_ms)) return false;
    s.write(FRONT);
    if (!s.waitForBytesWritten(timeout_ms)) return false;
    while (!s.canReadLine())
        if (!s.waitForReadyRead(timeout_ms)) return false;
    return s.readLine(64) == DONE;
}
