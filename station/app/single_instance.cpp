#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

namespace {

const QByteArray FRONT = "front\n";
const QByteArray DONE = "ok\n";

// The folder as one name, the same for every spelling of its path.
QString canonical(const QString& folder)
{
    const QString c = QFileInfo(folder).canonicalFilePath();
    return c.isEmpty() ? QDir(folder).absolutePath() : c;
}

// The wake-up socket. In /tmp any user could make the name first and
// answer (or block) a second start; the user's runtime folder is the
// user's alone, and the app folder is the station's. Windows pipes have
// no folder: the name alone, as before.
QString socket_path_for(const QString& folder)
{
    const QString base = QStringLiteral("quorvel-station-") +
                         QString::fromLatin1(
                             QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
#if defined(Q_OS_WIN)
    return base;
#else
    // A Unix socket's path is limited to 107 bytes.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        const QString p = QDir(runtime).filePath(base);
        if (p.toLocal8Bit().size() < 100) return p;
    }
    return QDir(folder).filePath(QStringLiteral("station.sock"));
#endif
}

} // namespace

QString holder_text(const std::optional<LockHolder>& h)
{
    if (!h) return QStringLiteral("a station whose lock can't be read");
    return QStringLiteral("process %1 on %2").arg(h->pid).arg(h->host.isEmpty() ? QStringLiteral("an unnamed computer") : h->host);
}

SingleInstance::SingleInstance(const QString& app_folder)
    : folder_(canonical(app_folder)), name_(socket_path_for(folder_)),
      lock_(QDir(folder_).filePath(QStringLiteral("station.lock")))
{
    // Stale only when its process is gone, however old it is: a station
    // runs for weeks.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lock_file() const
{
    return QDir(folder_).filePath(QStringLiteral("station.lock"));
}

std::optional<LockHolder> SingleInstance::read_holder(const QString& lock_file)
{
    QFile f(lock_file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    // QLockFile's lines: process id, program, host name, machine id, boot id.
    const QList<QByteArray> lines = f.read(4096).split('\n');
    if (lines.size() < 3) return std::nullopt;
    bool ok = false;
    LockHolder h;
    h.pid = lines[0].trimmed().toLongLong(&ok);
    if (!ok || h.pid <= 0) return std::nullopt;
    h.app = QString::fromUtf8(lines[1].trimmed());
    h.host = QString::fromUtf8(lines[2].trimmed());
    if (lines.size() > 3) h.machine = lines[3].trimmed();
    h.here = !h.host.isEmpty() && h.host == QSysInfo::machineHostName() &&
             (h.machine.isEmpty() || h.machine == QSysInfo::machineUniqueId());
    return h;
}

SingleInstance::Take SingleInstance::take()
{
    holder_.reset();
    const QString file = lock_file();
    const bool left_behind = QFileInfo::exists(file);
    if (left_behind) {
        holder_ = read_holder(file);
        if (!holder_) {
            // Perhaps another start on this computer is writing it just now.
            QThread::msleep(300);
            holder_ = read_holder(file);
        }
        // QLockFile would judge a lock by its host name alone; one written
        // by another computer is left to the admin.
        if (!holder_ || !holder_->here) return Take::Elsewhere;
    }
    if (lock_.tryLock(0)) {
        if (left_behind) holder_.reset();
        return left_behind ? Take::TakenOver : Take::Taken;
    }
    if (lock_.error() != QLockFile::LockFailedError) return Take::Unlockable;
    if (!holder_) holder_ = read_holder(file);
    return Take::Running;
}

bool SingleInstance::take_over()
{
    if (lock_.isLocked()) return true;
    QFile::remove(lock_file());
    return lock_.tryLock(0);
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
