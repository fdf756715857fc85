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
//   --log FILE         LIGHTBURN_STANDIN_LOG           appends each command it gets

#include <QCommandLineParser>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>
#include <cstdio>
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
    QString log;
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
    QCommandLineOption log({QStringLiteral("log")}, QStringLiteral("Append each command to FILE."), QStringLiteral("FILE"));
    parser.addOptions({port, reply, slow, job, silent, refuse_files, refuse_start, stop_job, late_load, twice, log});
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
    opt.answer_twice = parser.isSet(twice) || env_flag("LIGHTBURN_STANDIN_ANSWER_TWICE");
    opt.silent = parser.isSet(silent) || env_flag("LIGHTBURN_STANDIN_SILENT");
    opt.refuse_files = parser.isSet(refuse_files) || env_flag("LIGHTBURN_STANDIN_REFUSE_FILES");
    opt.refuse_start = parser.isSet(refuse_start) || env_flag("LIGHTBURN_STANDIN_REFUSE_START");
    opt.stop_job = parser.isSet(stop_job) || env_flag("LIGHTBURN_STANDIN_STOP_JOB");
    opt.log = text(log, "LIGHTBURN_STANDIN_LOG");
    return opt;
}

void sleep_seconds(double s)
{
    if (s > 0) QThread::msleep(static_cast<unsigned long>(s * 1000));
}

class StandIn {
public:
    explicit StandIn(const Options& opt) : opt_(opt) {}

    QString answer(const QString& command)
    {
        if (command == QLatin1String("PING")) return QStringLiteral("OK");
        if (command.startsWith(QLatin1String("FORCELOAD:"))) {
            sleep_seconds(opt_.late_load);
            return load(command.mid(10));
        }
        if (command == QLatin1String("START")) return start();
        if (command.startsWith(QLatin1String("LASER:"))) {
            device_ = command.mid(6);
            return QStringLiteral("OK");
        }
        return QStringLiteral("ERROR: unknown command");
    }

private:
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

    QString start()
    {
        if (opt_.refuse_start) return QStringLiteral("ERROR: start refused");
        if (job_.isEmpty()) return QStringLiteral("ERROR: no job loaded");
        // Like LightBurn, answer only once the job has run.
        sleep_seconds(opt_.job_seconds);
        if (opt_.stop_job) return QStringLiteral("ERROR: job stopped");
        mark();
        return QStringLiteral("OK");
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
    QString job_;
    QString job_text_;
    QString device_;
};

} // namespace

int main(int argc, char** argv)
{
    // The stand-in shows no window; drawing marks needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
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
    StandIn standin(opt);
    QFile log(opt.log);
    if (!opt.log.isEmpty()) log.open(QIODevice::WriteOnly | QIODevice::Append);

    QUdpSocket out;
    for (;;) {
        if (!socket.waitForReadyRead(-1)) continue;
        while (socket.hasPendingDatagrams()) {
            QNetworkDatagram in = socket.receiveDatagram();
            QString command = QString::fromUtf8(in.data()).trimmed();
            if (log.isOpen()) {
                log.write(command.toUtf8() + '\n');
                log.flush();
            }
            if (opt.silent) continue;
            QByteArray reply = standin.answer(command).toUtf8();
            out.writeDatagram(reply, in.senderAddress(), opt.reply_port);
            if (opt.answer_twice) out.writeDatagram(reply, in.senderAddress(), opt.reply_port);
        }
    }
}
