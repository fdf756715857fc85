// A stand-in for LightBurn: it speaks LightBurn's UDP command protocol so the
// station can be tried and tested without the real program or a laser.
//
// Each command is one datagram to the command port; each gets one reply
// datagram, sent to the reply port of the sender's address:
//   PING             -> OK
//   FORCELOAD:<path> -> OK when <path> is a LightBurn project it can read,
//                       else ERROR: <why>
//   START            -> after the job's run time, OK; the loaded job's shapes
//                       are drawn as the laser marks them into a PNG beside
//                       the job (jobs/ABC.lbrn2 gives jobs/ABC.png)
//   LASER:<device>   -> OK
//
// Options (each also read from the environment, so a stand-in that the
// station starts with no arguments can be steered):
//   --port N           LIGHTBURN_STANDIN_PORT          command port (19840)
//   --reply-port N     LIGHTBURN_STANDIN_REPLY_PORT    reply port (19841)
//   --slow-start S     LIGHTBURN_STANDIN_SLOW_START    seconds before it listens
//   --job-seconds S    LIGHTBURN_STANDIN_JOB_SECONDS   how long START runs (1)
//   --silent           LIGHTBURN_STANDIN_SILENT        reads commands, never answers
//   --refuse-files     LIGHTBURN_STANDIN_REFUSE_FILES  answers FORCELOAD with an error
//   --refuse-start     LIGHTBURN_STANDIN_REFUSE_START  answers START with an error
//   --stop-job         LIGHTBURN_STANDIN_STOP_JOB      runs the job, then answers START with an
//                                                      error (a job stopped at the machine)
//   --late-load S      LIGHTBURN_STANDIN_LATE_LOAD     answers FORCELOAD only after S seconds (a
//                                                      LightBurn busy reading a large file); the
//                                                      commands behind it wait, as in LightBurn
//   --answer-twice     LIGHTBURN_STANDIN_ANSWER_TWICE  sends every answer twice
//   --reply-delay S    LIGHTBURN_STANDIN_REPLY_DELAY   sends every answer S seconds after it is
//                                                      ready (a busy PC); the commands behind it
//                                                      are read meanwhile
//   --new-port-each-answer LIGHTBURN_STANDIN_NEW_PORT_EACH_ANSWER
//                                                      sends each answer from a socket of its own,
//                                                      so from a new port each time
//   --start-reply M    LIGHTBURN_STANDIN_START_REPLY   what START gets in place of its answer, once
//                                                      the job has run: garbage (bytes that are not
//                                                      UTF-8), empty (an empty datagram), huge (a
//                                                      65,000-byte refusal), huge-ok (65,000 bytes
//                                                      starting with OK); exit: the process ends
//                                                      halfway through the job, answering nothing
//   --restart-after-load LIGHTBURN_STANDIN_RESTART_AFTER_LOAD
//                                                      after reading a FORCELOAD's file, starts a
//                                                      fresh copy of itself (nothing loaded), lets
//                                                      it take the command port, answers, and ends
//   --fault-once FILE  LIGHTBURN_STANDIN_FAULT_ONCE    the three faults above and --late-load happen
//                                                      once: the stand-in that meets one first
//                                                      creates FILE; while FILE exists, every stand-in
//                                                      behaves (a restarted LightBurn works again)
//   --log FILE         LIGHTBURN_STANDIN_LOG           appends each command it gets
//   --starts-log FILE  LIGHTBURN_STANDIN_STARTS_LOG    appends "<pid>" when it starts listening
//                                                      ("<pid> restarted" for a copy it started)

#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkDatagram>
#include <QThread>
#include <QNetworkProxyFactory>
#include <QUdpSocket>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <pugixml.hpp>

#include "check/lbrn_render.h"

namespace {

struct Options {
    quint16 port = 19840;
    quint16 reply_port = 19841;
    double slow_start = 0;
    double job_seconds = 1;
    bool silent = false;
    bool refuse_files = false;
    bool refuse_start = false;
    bool stop_job = false;
    double late_load = 0;
    bool answer_twice = false;
    double reply_delay = 0;
    bool new_port_each_answer = false;
    QString start_reply;
    bool restart_after_load = false;
    QString fault_once;
    QString log;
    QString starts_log;
};

QString env(const char* name) { return qEnvironmentVariable(name); }
bool env_flag(const char* name)
{
    QString v = env(name);
    return !v.isEmpty() && v != QLatin1String("0");
}

Options read_options(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in for LightBurn's UDP command port"));
    parser.addHelpOption();
    QCommandLineOption port({QStringLiteral("port")}, QStringLiteral("Command port."), QStringLiteral("N"));
    QCommandLineOption reply({QStringLiteral("reply-port")}, QStringLiteral("Reply port."), QStringLiteral("N"));
    QCommandLineOption slow({QStringLiteral("slow-start")}, QStringLiteral("Seconds before listening."), QStringLiteral("S"));
    QCommandLineOption job({QStringLiteral("job-seconds")}, QStringLiteral("How long START runs."), QStringLiteral("S"));
    QCommandLineOption silent({QStringLiteral("silent")}, QStringLiteral("Never answer."));
    QCommandLineOption refuse_files({QStringLiteral("refuse-files")}, QStringLiteral("Refuse every FORCELOAD."));
    QCommandLineOption refuse_start({QStringLiteral("refuse-start")}, QStringLiteral("Refuse every START."));
    QCommandLineOption stop_job({QStringLiteral("stop-job")}, QStringLiteral("Run each job, then report it stopped."));
    QCommandLineOption late_load({QStringLiteral("late-load")}, QStringLiteral("Answer FORCELOAD only after S seconds."),
                                 QStringLiteral("S"));
    QCommandLineOption twice({QStringLiteral("answer-twice")}, QStringLiteral("Send every answer twice."));
    QCommandLineOption reply_delay({QStringLiteral("reply-delay")}, QStringLiteral("Send every answer S seconds late."),
                                   QStringLiteral("S"));
    QCommandLineOption new_port({QStringLiteral("new-port-each-answer")},
                                QStringLiteral("Send each answer from a new port."));
    QCommandLineOption start_reply({QStringLiteral("start-reply")},
                                   QStringLiteral("What START gets: garbage, empty, huge, huge-ok or exit."),
                                   QStringLiteral("M"));
    QCommandLineOption restart({QStringLiteral("restart-after-load")},
                               QStringLiteral("Restart between a FORCELOAD and its answer."));
    QCommandLineOption fault_once({QStringLiteral("fault-once")},
                                  QStringLiteral("The faults happen once, recorded in FILE."), QStringLiteral("FILE"));
    QCommandLineOption log({QStringLiteral("log")}, QStringLiteral("Append each command to FILE."), QStringLiteral("FILE"));
    QCommandLineOption starts_log({QStringLiteral("starts-log")}, QStringLiteral("Append the process id to FILE."),
                                  QStringLiteral("FILE"));
    parser.addOptions({port, reply, slow, job, silent, refuse_files, refuse_start, stop_job, late_load, twice,
                       reply_delay, new_port, start_reply, restart, fault_once, log, starts_log});
    parser.process(app);

    auto text = [&](const QCommandLineOption& o, const char* var) {
        return parser.isSet(o) ? parser.value(o) : env(var);
    };
    Options opt;
    if (QString v = text(port, "LIGHTBURN_STANDIN_PORT"); !v.isEmpty()) opt.port = quint16(v.toUInt());
    if (QString v = text(reply, "LIGHTBURN_STANDIN_REPLY_PORT"); !v.isEmpty()) opt.reply_port = quint16(v.toUInt());
    // Seconds are read with a full stop whatever the locale (QString's
    // reading never looks at it).
    if (QString v = text(slow, "LIGHTBURN_STANDIN_SLOW_START"); !v.isEmpty()) opt.slow_start = v.toDouble();
    if (QString v = text(job, "LIGHTBURN_STANDIN_JOB_SECONDS"); !v.isEmpty()) opt.job_seconds = v.toDouble();
    if (QString v = text(late_load, "LIGHTBURN_STANDIN_LATE_LOAD"); !v.isEmpty()) opt.late_load = v.toDouble();
    if (QString v = text(reply_delay, "LIGHTBURN_STANDIN_REPLY_DELAY"); !v.isEmpty()) opt.reply_delay = v.toDouble();
    opt.answer_twice = parser.isSet(twice) || env_flag("LIGHTBURN_STANDIN_ANSWER_TWICE");
    opt.new_port_each_answer = parser.isSet(new_port) || env_flag("LIGHTBURN_STANDIN_NEW_PORT_EACH_ANSWER");
    opt.silent = parser.isSet(silent) || env_flag("LIGHTBURN_STANDIN_SILENT");
    opt.refuse_files = parser.isSet(refuse_files) || env_flag("LIGHTBURN_STANDIN_REFUSE_FILES");
    opt.refuse_start = parser.isSet(refuse_start) || env_flag("LIGHTBURN_STANDIN_REFUSE_START");
    opt.stop_job = parser.isSet(stop_job) || env_flag("LIGHTBURN_STANDIN_STOP_JOB");
    opt.start_reply = text(start_reply, "LIGHTBURN_STANDIN_START_REPLY");
    opt.restart_after_load = parser.isSet(restart) || env_flag("LIGHTBURN_STANDIN_RESTART_AFTER_LOAD");
    opt.fault_once = text(fault_once, "LIGHTBURN_STANDIN_FAULT_ONCE");
    opt.log = text(log, "LIGHTBURN_STANDIN_LOG");
    opt.starts_log = text(starts_log, "LIGHTBURN_STANDIN_STARTS_LOG");
    return opt;
}

void sleep_seconds(double s)
{
    if (s > 0) QThread::msleep(static_cast<unsigned long>(s * 1000));
}

// What the stand-in does with a command.
struct Answer {
    QByteArray bytes;
    bool send = true;      // false: no answer at all
    bool restart = false;  // hand the port to a fresh copy before answering
};

class StandIn {
public:
    // run_job: how the laser's run time passes (answers held back by
    // --reply-delay still go out meanwhile, as LightBurn's would).
    StandIn(const Options& opt, std::function<void(double)> run_job) : opt_(opt), run_job_(std::move(run_job)) {}

    Answer answer(const QString& command)
    {
        if (command == QLatin1String("PING")) return text(QStringLiteral("OK"));
        if (command.startsWith(QLatin1String("FORCELOAD:"))) {
            if (opt_.late_load > 0 && fault()) sleep_seconds(opt_.late_load);
            Answer a = text(load(command.mid(10)));
            a.restart = opt_.restart_after_load && fault();
            return a;
        }
        if (command == QLatin1String("START")) return start();
        if (command.startsWith(QLatin1String("LASER:"))) {
            device_ = command.mid(6);
            return text(QStringLiteral("OK"));
        }
        return text(QStringLiteral("ERROR: unknown command"));
    }

private:
    static Answer text(const QString& t) { return {t.toUtf8()}; }

    // Whether a fault happens now: always, unless --fault-once names a file;
    // then only for the first stand-in to get here, which creates it.
    bool fault() const
    {
        if (opt_.fault_once.isEmpty()) return true;
        QFile token(opt_.fault_once);
        return token.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }

    QString load(const QString& path)
    {
        if (opt_.refuse_files) return QStringLiteral("ERROR: file refused");
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("ERROR: cannot open %1").arg(path);
        QByteArray data = f.readAll();
        pugi::xml_document doc;
        if (!doc.load_buffer(data.constData(), size_t(data.size())) ||
            std::string_view(doc.document_element().name()) != "LightBurnProject")
            return QStringLiteral("ERROR: not a LightBurn project: %1").arg(path);
        // Like LightBurn, it works on what it read now, whatever happens to
        // the file later.
        job_ = path;
        job_text_ = QString::fromUtf8(data);
        return QStringLiteral("OK");
    }

    Answer start()
    {
        if (opt_.refuse_start) return text(QStringLiteral("ERROR: start refused"));
        if (job_.isEmpty()) return text(QStringLiteral("ERROR: no job loaded"));
        const QString how = opt_.start_reply;
        if (!how.isEmpty() && fault()) {
            if (how == QLatin1String("exit")) {
                // LightBurn closed or crashed while the laser ran.
                sleep_seconds(opt_.job_seconds / 2);
                std::fflush(nullptr);
                std::_Exit(3);
            }
            run_job_(opt_.job_seconds);
            if (how == QLatin1String("garbage")) {
                static const char junk[] = "\xff\xfe\x00\x01st\xc3\x28rt\x80?\x1b[2J\xf0\x9f";
                return {QByteArray(junk, sizeof junk - 1)};
            }
            if (how == QLatin1String("empty")) return {QByteArray()};
            if (how == QLatin1String("huge")) return {padded("ERROR: buffer overflow ")};
            if (how == QLatin1String("huge-ok")) return {padded("OK ")};
            std::fprintf(stderr, "LightBurn stand-in: unknown --start-reply %s\n", qPrintable(how));
        }
        // Like LightBurn, answer only once the job has run.
        run_job_(opt_.job_seconds);
        if (opt_.stop_job) return text(QStringLiteral("ERROR: job stopped"));
        mark();
        return text(QStringLiteral("OK"));
    }

    // 65,000 bytes (about as large as a UDP datagram gets) starting with head.
    static QByteArray padded(const QByteArray& head)
    {
        QByteArray b = head;
        while (b.size() < 65000) b += "0123456789abcdef";
        b.truncate(65000);
        return b;
    }

    // Draws what the laser marked into a PNG beside the job file:
    // jobs/ABC.lbrn2 gives jobs/ABC.png.
    void mark()
    {
        QFileInfo job(job_);
        QString png = job.dir().filePath(job.completeBaseName() + QStringLiteral(".png"));
        try {
            if (!lbrn_render::render(job_text_).image.save(png, "PNG"))
                std::fprintf(stderr, "LightBurn stand-in: could not write %s\n", qPrintable(png));
        } catch (const lbrn_render::RenderError& e) {
            std::fprintf(stderr, "LightBurn stand-in: could not draw %s: %s\n", qPrintable(job_), e.what());
        }
    }

    Options opt_;
    std::function<void(double)> run_job_;
    QString job_;
    QString job_text_;
    QString device_;
};

// LightBurn restarted: a fresh copy of this stand-in (same arguments and
// environment, nothing loaded) takes over the command port. Returns once the
// copy listens, so the next command reaches the copy.
void restart(const QCoreApplication& app, QUdpSocket& socket, quint16 port)
{
    socket.close();
    QProcess copy;
    copy.setProgram(QCoreApplication::applicationFilePath());
    copy.setArguments(app.arguments().mid(1));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LIGHTBURN_STANDIN_RESTARTED"), QStringLiteral("1"));
    copy.setProcessEnvironment(env);
    copy.setStandardOutputFile(QProcess::nullDevice());
    if (!copy.startDetached()) {
        std::fprintf(stderr, "LightBurn stand-in: could not restart\n");
        return;
    }
    for (int waited = 0; waited < 10000; waited += 20) {
        QUdpSocket probe;
        if (!probe.bind(QHostAddress::LocalHost, port, QAbstractSocket::DontShareAddress)) return;
        probe.close();
        QThread::msleep(20);
    }
    std::fprintf(stderr, "LightBurn stand-in: the restarted copy never listened\n");
}

} // namespace

int main(int argc, char** argv)
{
    // The stand-in shows no window; drawing marks needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Local datagrams only, as LightBurn's own port: no system proxy lookup.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    const Options opt = read_options(app);

    // A real LightBurn takes its time to open its port.
    sleep_seconds(opt.slow_start);

    QUdpSocket socket;
    // Not shared: a second stand-in on the same port must fail, not half-work.
    if (!socket.bind(QHostAddress::LocalHost, opt.port, QAbstractSocket::DontShareAddress)) {
        std::fprintf(stderr, "LightBurn stand-in: can't listen on port %u: %s\n", unsigned(opt.port),
                     qPrintable(socket.errorString()));
        return 2;
    }
    // Tests wait for this line before they talk to it.
    std::printf("LightBurn stand-in listening on 127.0.0.1:%u\n", unsigned(opt.port));
    std::fflush(stdout);
    if (!opt.starts_log.isEmpty()) {
        QFile starts(opt.starts_log);
        if (starts.open(QIODevice::WriteOnly | QIODevice::Append))
            starts.write(QByteArray::number(QCoreApplication::applicationPid()) +
                         (env_flag("LIGHTBURN_STANDIN_RESTARTED") ? " restarted\n" : "\n"));
    }
    QUdpSocket out;
    // Sends one answer: from a port of its own each time, or all from one.
    auto deliver = [&](const QByteArray& bytes, const QHostAddress& to) {
        QUdpSocket own;
        QUdpSocket& from = opt.new_port_each_answer ? own : out;
        from.writeDatagram(bytes, to, opt.reply_port);
        if (opt.answer_twice) from.writeDatagram(bytes, to, opt.reply_port);
    };
    // Answers held back by --reply-delay, in the order they are due.
    struct Late {
        QDeadlineTimer due;
        QByteArray bytes;
        QHostAddress to;
    };
    QList<Late> late;
    auto deliver_due = [&] {
        while (!late.isEmpty() && late.first().due.hasExpired()) {
            deliver(late.first().bytes, late.first().to);
            late.removeFirst();
        }
    };
    StandIn standin(opt, [&](double seconds) {
        QDeadlineTimer end(qint64(seconds * 1000));
        while (!end.hasExpired()) {
            deliver_due();
            qint64 nap = end.remainingTime();
            if (!late.isEmpty()) nap = std::min(nap, late.first().due.remainingTime());
            QThread::msleep(static_cast<unsigned long>(std::max<qint64>(nap, 1)));
        }
    });
    QFile log(opt.log);
    if (!opt.log.isEmpty()) log.open(QIODevice::WriteOnly | QIODevice::Append);

    for (;;) {
        deliver_due();
        if (!socket.waitForReadyRead(late.isEmpty() ? -1 : int(late.first().due.remainingTime()))) continue;
        while (socket.hasPendingDatagrams()) {
            QNetworkDatagram in = socket.receiveDatagram();
            QString command = QString::fromUtf8(in.data()).trimmed();
            if (log.isOpen()) {
                log.write(command.toUtf8() + '\n');
                log.flush();
            }
            if (opt.silent) continue;
            const Answer a = standin.answer(command);
            if (a.restart) restart(app, socket, opt.port);
            if (opt.reply_delay > 0) {
                late.append({QDeadlineTimer(qint64(opt.reply_delay * 1000)), a.bytes, in.senderAddress()});
                continue;
            }
            deliver(a.bytes, in.senderAddress());
            if (a.restart) return 0;
        }
    }
}
