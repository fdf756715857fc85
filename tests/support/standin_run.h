#pragma once
// Running the stand-in LightBurn for tests and benchmarks: a copy of the
// executable under a name of its own (so a process listing finds this copy
// and nobody else's), on free ports of its own, steered through the
// environment so that a copy the station itself starts behaves the same.
// Every process started under the name is ended by end_all().

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace testing_support {

class StandIn {
public:
    StandIn()
    {
        static int count = 0;
        // Process names are cut at 15 characters by the system.
        name_ = QStringLiteral("LBt%1_%2").arg(qint64(::getpid()) % 1000000).arg(++count);
        exe_ = QDir(dir_.path()).filePath(name_);
        QFile::copy(QStringLiteral(STANDIN_LIGHTBURN), exe_);
        QFile::setPermissions(exe_, QFile::permissions(exe_) | QFileDevice::ExeOwner);
        log_ = QDir(dir_.path()).filePath(QStringLiteral("commands.log"));
        cmd_port_ = free_port();
        reply_port_ = free_port(cmd_port_);
    }
    ~StandIn() { end_all(); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    QString name() const { return name_; }
    QString exe() const { return exe_; }
    quint16 cmd_port() const { return cmd_port_; }
    quint16 reply_port() const { return reply_port_; }
    QString log_path() const { return log_; }

    // The commands received so far, one per line.
    QStringList commands() const
    {
        QFile f(log_);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Empties the log. The stand-in keeps it open for appending, so it is
    // cut short rather than removed.
    void clear_log() const
    {
        QFile f(log_);
        if (f.exists()) f.resize(0);
    }

    // Puts the ports, the log and the behaviour into this process's
    // environment, which a stand-in started by the station inherits.
    void export_env(double job_seconds, bool refuse_files = false) const
    {
        qputenv("LIGHTBURN_STANDIN_PORT", QByteArray::number(cmd_port_));
        qputenv("LIGHTBURN_STANDIN_REPLY_PORT", QByteArray::number(reply_port_));
        qputenv("LIGHTBURN_STANDIN_JOB_SECONDS", QByteArray::number(job_seconds));
        qputenv("LIGHTBURN_STANDIN_LOG", log_.toUtf8());
        if (refuse_files)
            qputenv("LIGHTBURN_STANDIN_REFUSE_FILES", "1");
        else
            qunsetenv("LIGHTBURN_STANDIN_REFUSE_FILES");
    }

    // Starts a copy itself and waits until it answers PING.
    bool start(double job_seconds, bool refuse_files = false)
    {
        export_env(job_seconds, refuse_files);
        if (!QProcess::startDetached(exe_, {})) return false;
        return wait_answering(5000);
    }

    bool wait_answering(int ms) const
    {
        for (int waited = 0; waited < ms; waited += 50) {
            if (answers()) return true;
            QThread::msleep(50);
        }
        return false;
    }

    // One PING with a short wait, on this object's ports.
    bool answers() const
    {
        QUdpSocket rx;
        if (!rx.bind(QHostAddress::LocalHost, reply_port_, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
            return false;
        QUdpSocket tx;
        tx.writeDatagram("PING", QHostAddress::LocalHost, cmd_port_);
        return rx.waitForReadyRead(200);
    }

    // The ids of the running processes with this copy's name.
    QStringList pids() const
    {
        QProcess p;
        p.start(QStringLiteral("pgrep"), {QStringLiteral("-x"), name_});
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Ends every process started under this copy's name (ours only: the
    // name is unique to this test run) and waits until they are gone.
    void end_all() const
    {
        for (int round = 0; round < 50; ++round) {
            const QStringList ids = pids();
            if (ids.isEmpty()) return;
            for (const QString& id : ids) ::kill(pid_t(id.toLongLong()), SIGKILL);
            QThread::msleep(20);
        }
    }

private:
    static quint16 free_port(quint16 not_this = 0)
    {
        for (;;) {
            QUdpSocket s;
            s.bind(QHostAddress::LocalHost, 0);
            const quint16 p = s.localPort();
            if (p != not_this) return p;
        }
    }

    QTemporaryDir dir_;
    QString name_, exe_, log_;
    quint16 cmd_port_ = 0, reply_port_ = 0;
};

} // namespace testing_support
