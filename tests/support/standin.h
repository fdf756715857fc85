#pragma once
// The stand-in LightBurn (tools/lightburn) for tests: free ports of their
// own so tests run side by side, a stand-in process started and ended with
// the test, and process listings by name.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>

namespace standin {

struct Ports {
    quint16 cmd = 0;
    quint16 reply = 0;
};

// Two UDP ports that were free on loopback a moment ago.
Ports free_ports();

// The stand-in's executable as built.
QString exe();

// A stand-in started with its ports and further arguments; it is ended when
// this object goes. program: the executable (a renamed copy, say).
class Process {
public:
    explicit Process(const QStringList& args = {}, Ports ports = free_ports(), const QString& program = exe());
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Waits until it listens on its port (it says so on its output); false
    // when it ended or took longer than ms.
    bool wait_listening(int ms = 10'000);
    Ports ports() const { return ports_; }
    QProcess& process() { return *proc_; }
    // Its exit code once it has ended by itself.
    int exit_code() const { return proc_->exitCode(); }

private:
    Ports ports_;
    std::unique_ptr<QProcess> proc_;
};

// Process ids of the processes with exactly this name (pgrep -x).
QList<qint64> pids_named(const QString& name);
// Ends each process of that name and waits (up to 5 s) until they are gone.
void end_all_named(const QString& name);

} // namespace standin
