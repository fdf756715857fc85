#pragma once
// A copy of the stand-in LightBurn under a name of its own, so that process
// listings find this copy and nobody else's, on free ports of its own. It is
// steered through the environment, so a copy that the station starts by
// itself behaves like one the test starts. end_all() ends every process
// running under the copy's name (a name unique to this test run).

#include "support/standin.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <unistd.h>

namespace testing_support {

class StandInCopy {
public:
    StandInCopy() : ports_(standin::free_ports())
    {
        static int count = 0;
        // The system cuts process names at 15 characters.
        name_ = QStringLiteral("LBc%1_%2").arg(qint64(::getpid()) % 1000000).arg(++count);
        exe_ = QDir(dir_.path()).filePath(name_);
        QFile::copy(standin::exe(), exe_);
        QFile::setPermissions(exe_, QFile::permissions(exe_) | QFileDevice::ExeOwner);
        log_ = QDir(dir_.path()).filePath(QStringLiteral("commands.log"));
    }
    ~StandInCopy() { end_all(); }
    StandInCopy(const StandInCopy&) = delete;
    StandInCopy& operator=(const StandInCopy&) = delete;

    QString name() const { return name_; }
    QString exe() const { return exe_; }
    quint16 cmd_port() const { return ports_.cmd; }
    quint16 reply_port() const { return ports_.reply; }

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
        qputenv("LIGHTBURN_STANDIN_PORT", QByteArray::number(ports_.cmd));
        qputenv("LIGHTBURN_STANDIN_REPLY_PORT", QByteArray::number(ports_.reply));
        qputenv("LIGHTBURN_STANDIN_JOB_SECONDS", QByteArray::number(job_seconds));
        qputenv("LIGHTBURN_STANDIN_LOG", log_.toUtf8());
        if (refuse_files)
            qputenv("LIGHTBURN_STANDIN_REFUSE_FILES", "1");
        else
            qunsetenv("LIGHTBURN_STANDIN_REFUSE_FILES");
    }
    static void clear_env()
    {
        for (const char* v : {"LIGHTBURN_STANDIN_PORT", "LIGHTBURN_STANDIN_REPLY_PORT", "LIGHTBURN_STANDIN_JOB_SECONDS",
                              "LIGHTBURN_STANDIN_LOG", "LIGHTBURN_STANDIN_REFUSE_FILES",
                              "LIGHTBURN_STANDIN_STOP_JOB", "LIGHTBURN_STANDIN_LATE_LOAD", "LIGHTBURN_STANDIN_ANSWER_TWICE",
                              "LIGHTBURN_STANDIN_START_REPLY", "LIGHTBURN_STANDIN_RESTART_AFTER_LOAD",
                              "LIGHTBURN_STANDIN_FAULT_ONCE", "LIGHTBURN_STANDIN_STARTS_LOG",
                              "LIGHTBURN_STANDIN_REPLY_DELAY", "LIGHTBURN_STANDIN_NEW_PORT_EACH_ANSWER"})
            qunsetenv(v);
    }

    // Starts the copy itself and waits until it answers.
    bool start(double job_seconds, bool refuse_files = false)
    {
        export_env(job_seconds, refuse_files);
        QProcess p;
        p.setProgram(exe_);
        p.setStandardOutputFile(QProcess::nullDevice());
        if (!p.startDetached()) return false;
        // A loaded machine (builds beside the tests) can take seconds to
        // start a Qt program.
        for (int waited = 0; waited < 30000; waited += 50) {
            if (answers()) return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Whether the copy listens: its command port is taken (it binds it
    // without sharing once it listens). A PING can't tell, because the
    // station's link holds the reply port for itself.
    bool answers() const
    {
        QUdpSocket probe;
        return !probe.bind(QHostAddress::LocalHost, ports_.cmd, QAbstractSocket::DontShareAddress);
    }

    QList<qint64> pids() const { return standin::pids_named(name_); }
    void end_all() const { standin::end_all_named(name_); }

private:
    QTemporaryDir dir_;
    standin::Ports ports_;
    QString name_, exe_, log_;
};

} // namespace testing_support
