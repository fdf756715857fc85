#include "support/standin.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QThread>
#include <QUdpSocket>

#ifndef Q_OS_WIN
#  include <csignal>
#  include <sys/types.h>
#endif

namespace standin {

Ports free_ports()
{
    // Both sockets stay bound until both numbers are known, so the two differ.
    QUdpSocket a, b;
    // Port 0 lets the system pick an unused port, which localPort() then reports.
    a.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress);
    b.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress);
    return {a.localPort(), b.localPort()};
}

QString exe()
{
#ifdef STANDIN_LIGHTBURN
    return QStringLiteral(STANDIN_LIGHTBURN);
#else
    return QString();
#endif
}

Process::Process(const QStringList& args, Ports ports, const QString& program)
    : ports_(ports), proc_(std::make_unique<QProcess>())
{
    proc_->setProcessChannelMode(QProcess::SeparateChannels);
    proc_->start(program, QStringList{QStringLiteral("--port"), QString::number(ports.cmd),
                                      QStringLiteral("--reply-port"), QString::number(ports.reply)} + args);
}

Process::~Process()
{
    if (proc_->state() != QProcess::NotRunning) {
        proc_->kill();
        proc_->waitForFinished(5000);
    }
}

bool Process::wait_listening(int ms)
{
    QDeadlineTimer deadline(ms);
    // Output is gathered across reads, since the word may arrive in pieces such as "liste" and
    // "ning".
    QByteArray out;
    while (!deadline.hasExpired()) {
        out += proc_->readAllStandardOutput();
        if (out.contains("listening")) return true;
        if (proc_->state() == QProcess::NotRunning) return false;
        proc_->waitForReadyRead(50);
    }
    return false;
}

QList<qint64> pids_named(const QString& name)
{
    QList<qint64> pids;
#ifndef Q_OS_WIN
    QProcess p;
    p.start(QStringLiteral("pgrep"), {QStringLiteral("-x"), name});
    p.waitForFinished(10'000);
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        qint64 pid = line.trimmed().toLongLong();
        // A process that has ended but was not yet reaped by its parent
        // (detached stand-ins belong to init) is gone for the tests.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            QByteArray s = stat.readAll();
            // The name in parentheses may itself hold ')' or spaces, so the last ')' marks its
            // end. In "42 (a) Z" that is index 5, and the state letter stands at 7.
            qsizetype close = s.lastIndexOf(')');
            if (close >= 0 && s.mid(close + 2, 1) == "Z") continue;
        }
        pids << pid;
    }
#endif
    return pids;
}

void end_all_named(const QString& name)
{
#ifndef Q_OS_WIN
    for (qint64 pid : pids_named(name)) ::kill(pid_t(pid), SIGTERM);
    // SIGTERM only asks, so the listing is polled every 50 ms until the name is gone.
    QDeadlineTimer deadline(5000);
    while (!pids_named(name).isEmpty() && !deadline.hasExpired()) QThread::msleep(50);
#endif
}

} // namespace standin
