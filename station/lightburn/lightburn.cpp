#include "lightburn/lightburn.h"

#include "common/log.h"
#include "lightburn/udp_link.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <thread>

const QString LightBurn::CANT_FIND =
    QStringLiteral("Can't find LightBurn on this computer. Set where it is in SETUP \u2192 LIGHTBURN.");
const QString LightBurn::OPEN_BUT_SILENT = QStringLiteral(
    "LightBurn is open but not answering. It may be showing a message: press SHOW LIGHTBURN to see it.");
const QString LightBurn::NEVER_ANSWERED = QStringLiteral("LightBurn was started but never answered the station.");
const QString LightBurn::REPLY_PORT_TAKEN = QStringLiteral("Another program is using LightBurn's reply port %1");

namespace {

using Clock = std::chrono::steady_clock;

// The command's name for messages: the text up to its first colon.
QString command_name(const QString& command)
{
    qsizetype colon = command.indexOf(QLatin1Char(':'));
    return colon < 0 ? command : command.left(colon);
}

// The reply port's socket could not be bound because another socket has it.
struct ReplyPortTaken : LightBurnError {
    explicit ReplyPortTaken(quint16 port) : LightBurnError(LightBurn::REPLY_PORT_TAKEN.arg(port)) {}
};

// How much of LightBurn's reply a refusal's message quotes.
constexpr qsizetype SHOWN_REPLY_CHARS = 200;

// LightBurn's reply as a refusal's message quotes it for the operator. A
// control character shows as U+FFFD (a NUL would end the message there), and
// a reply longer than a line or two is cut: a runaway answer of kilobytes
// would otherwise push the banner's buttons off the screen.
QString shown_reply(const QString& reply)
{
    return lbudp::printable(reply.toUtf8(), SHOWN_REPLY_CHARS);
}

} // namespace

LightBurn::LightBurn(const QString& host, double timeout, const QString& exe_path, quint16 cmd_port,
                     quint16 reply_port, std::unique_ptr<LightBurnWindows> windows)
    : host_(host), timeout_(timeout), cmd_port_(cmd_port), reply_port_(reply_port),
      windows_(windows ? std::move(windows) : make_platform_windows()), exe_path_(exe_path),
      process_name_(PROCESS_NAME)
{
}

LightBurn::~LightBurn() = default;

QString LightBurn::exe_path() const
{
    std::lock_guard g(state_lock_);
    return exe_path_;
}

void LightBurn::set_exe_path(const QString& path)
{
    std::lock_guard g(state_lock_);
    exe_path_ = path;
}

QString LightBurn::problem() const
{
    std::lock_guard g(state_lock_);
    return problem_;
}

void LightBurn::set_problem(const QString& text)
{
    std::lock_guard g(state_lock_);
    problem_ = text;
}

void LightBurn::set_process_name(const QString& name)
{
    std::lock_guard g(state_lock_);
    process_name_ = name;
}

QString LightBurn::process_name() const
{
    std::lock_guard g(state_lock_);
    return process_name_;
}

QString LightBurn::send(const QString& command, std::optional<double> timeout)
{
    double t = timeout.value_or(timeout_);
    std::lock_guard g(_udp_lock);
    return _send(command, t);
}

lbudp::ReplyPort& LightBurn::reply_socket()
{
    if (!reply_) {
        try {
            reply_ = std::make_unique<lbudp::ReplyPort>(host_, reply_port_, cmd_port_);
        } catch (const lbudp::PortTaken&) {
            throw ReplyPortTaken(reply_port_);
        }
    }
    return *reply_;
}

QString LightBurn::_send(const QString& command, double timeout, const std::function<bool()>& alive)
{
    try {
        lbudp::ReplyPort& rx = reply_socket();
        const std::optional<QByteArray> reply = rx.exchange(command, timeout, alive);
        out_of_step_ = rx.out_of_step();
        if (!reply)
            throw LightBurnError(
                QStringLiteral("LightBurn did not answer '%1'. Is it running?").arg(command_name(command)));
        return QString::fromUtf8(*reply).trimmed();
    } catch (const lbudp::SocketFailure& f) {
        if (reply_) reply_->lose_step();
        out_of_step_ = true;
        throw LightBurnError(QStringLiteral("Could not talk to LightBurn: %1").arg(f.text));
    }
}

bool LightBurn::ping(int tries)
{
    for (int i = 0; i < tries; ++i) {
        try {
            send(QStringLiteral("PING"), PING_TIMEOUT);
            return true;
        } catch (const LightBurnError&) {
        }
    }
    return false;
}

bool LightBurn::_wait_for_answer(double wait_s)
{
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait_s));
    while (Clock::now() < deadline) {
        if (ping()) return true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return false;
}

bool LightBurn::reply_port_taken()
{
    std::lock_guard g(_udp_lock);
    try {
        reply_socket();
    } catch (const ReplyPortTaken& e) {
        set_problem(e.message());
        return true;
    } catch (const lbudp::SocketFailure&) {
        // Any other trouble shows in the exchanges that follow.
    }
    return false;
}

bool LightBurn::ensure_running(double wait_s, bool uncheck_selected)
{
    std::lock_guard g(_launch_lock);
    // With the reply port held by someone else no answer can reach the
    // station: say so at once rather than wait, or start a LightBurn the
    // station could not hear either.
    if (reply_port_taken()) return false;
    if (ping(3)) {
        set_problem(QString());
        return true;
    }
    if (process_running(process_name())) {
        slog::info("LightBurn is open but not answering yet -- waiting, not opening another copy");
        if (_wait_for_answer(wait_s)) {
            set_problem(QString());
            return true;
        }
        set_problem(OPEN_BUT_SILENT);
        return false;
    }
    if (_launch(wait_s, uncheck_selected)) {
        set_problem(QString());
        return true;
    }
    // _launch has said why when it found no LightBurn; the text it left must
    // not be taken for an older failure's, hence the flag.
    if (launch_found_) set_problem(NEVER_ANSWERED);
    return false;
}

void LightBurn::load(const QString& path)
{
    QString full = QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    QString reply = send(QStringLiteral("FORCELOAD:") + full, LOAD_TIMEOUT);
    if (!reply.toUpper().startsWith(QLatin1String("OK")))
        throw LightBurnError(QStringLiteral("LightBurn refused the file: %1").arg(shown_reply(reply)));
}

void LightBurn::start()
{
    // LightBurn answers START once the job has run, which may take half an
    // hour. If its process closes meanwhile that answer never comes, and the
    // wait would hold the link and leave the part in doubt for all that time;
    // so the process is watched while it runs. Only a listing that worked and
    // did not show it counts (a failed listing proves nothing), and only when
    // the process could be seen when the job began.
    const QString name = process_name();
    std::function<bool()> alive;
    if (process_listed(name).value_or(false))
        alive = [name] { return process_listed(name).value_or(true); };
    QString reply;
    {
        std::lock_guard g(_udp_lock);
        reply = _send(QStringLiteral("START"), START_TIMEOUT, alive);
    }
    if (!reply.toUpper().startsWith(QLatin1String("OK")))
        throw LightBurnError(QStringLiteral("LightBurn would not start the job: %1").arg(shown_reply(reply)));
}
