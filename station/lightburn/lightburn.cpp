#include "lightburn/lightburn.h"

#include "common/log.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include <cerrno>

#ifdef Q_OS_WIN
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <winsock2.h>
#  include <ws2tcpip.h>
#else
#  include <arpa/inet.h>
#  include <fcntl.h>
#  include <netinet/in.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

const QString LightBurn::CANT_FIND =
    QStringLiteral("Can't find LightBurn on this computer. Set where it is in SETUP \u2192 LIGHTBURN.");
const QString LightBurn::OPEN_BUT_SILENT = QStringLiteral(
    "LightBurn is open but not answering. It may be showing a message: press SHOW LIGHTBURN to see it.");
const QString LightBurn::NEVER_ANSWERED = QStringLiteral("LightBurn was started but never answered the station.");
const QString LightBurn::REPLY_PORT_TAKEN = QStringLiteral("Another program is using LightBurn's reply port %1");

namespace {

using Clock = std::chrono::steady_clock;

// Datagrams are read up to this size; the rest of a longer one is dropped.
constexpr int REPLY_BYTES = 4096;

#ifdef Q_OS_WIN
using Socket = SOCKET;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
int last_error() { return WSAGetLastError(); }
void close_socket(Socket s) { closesocket(s); }
QString system_error_text(int code)
{
    return QStringLiteral("[WinError %1] %2").arg(code).arg(QString::fromStdString(std::system_category().message(code)));
}
void ensure_winsock()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
#else
using Socket = int;
constexpr Socket NO_SOCKET = -1;
int last_error() { return errno; }
void close_socket(Socket s) { ::close(s); }
QString system_error_text(int code)
{
    return QStringLiteral("[Errno %1] %2").arg(code).arg(QString::fromStdString(std::generic_category().message(code)));
}
void ensure_winsock() {}
#endif

// Socket trouble other than a missing reply, with the system's text.
struct SocketFailure {
    QString text;
    static SocketFailure last() { return {system_error_text(last_error())}; }
};

// A UDP socket that programs started meanwhile don't inherit: LightBurn is
// started from this process, and a copy of the reply socket in it would
// keep the reply port taken after the station ends or makes a new link.
Socket open_udp_socket()
{
    ensure_winsock();
#ifdef Q_OS_WIN
    Socket s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#elif defined(SOCK_CLOEXEC)
    Socket s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
#else
    Socket s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s != NO_SOCKET && ::fcntl(s, F_SETFD, FD_CLOEXEC) != 0) {
        const int code = errno;
        ::close(s);
        errno = code;
        s = NO_SOCKET;
    }
#endif
    if (s == NO_SOCKET) throw SocketFailure::last();
    return s;
}

// Closes its socket however the exchange ends.
class SocketGuard {
public:
    SocketGuard() : s_(open_udp_socket()) {}
    ~SocketGuard() { close_socket(s_); }
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    Socket get() const { return s_; }

private:
    Socket s_ = NO_SOCKET;
};

sockaddr_in address_of(const QString& host, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, host.toLatin1().constData(), &a.sin_addr) != 1)
        throw SocketFailure{QStringLiteral("not an IPv4 address: '%1'").arg(host)};
    return a;
}

// Waits until s has a datagram or the deadline passes; false on time-out.
// A deadline already past still looks once, so queued datagrams are seen.
bool wait_readable(Socket s, Clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Waits are cut into slices so a very long one never overflows the argument.
        int slice = int(std::clamp<long long>(left, 0, 60'000));
#ifdef Q_OS_WIN
        WSAPOLLFD p{s, POLLRDNORM, 0};
        int n = WSAPoll(&p, 1, slice);
#else
        pollfd p{s, POLLIN, 0};
        int n = ::poll(&p, 1, slice);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n < 0) throw SocketFailure::last();
        if (n > 0) return true;
        if (Clock::now() >= deadline) return false;
    }
}

bool from_loopback(const sockaddr_in& from)
{
    return from.sin_family == AF_INET && (ntohl(from.sin_addr.s_addr) >> 24) == 127;
}

// One datagram from a sender on this computer that arrives before the
// deadline, cut to REPLY_BYTES; nullopt when none does. Datagrams from any
// other address are dropped unread: only a program on this computer can be
// LightBurn.
std::optional<QByteArray> receive(Socket s, Clock::time_point deadline)
{
    for (;;) {
        if (!wait_readable(s, deadline)) return std::nullopt;
        char buf[REPLY_BYTES];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        auto n = ::recvfrom(s, buf, REPLY_BYTES, 0, reinterpret_cast<sockaddr*>(&from), &len);
#ifdef Q_OS_WIN
        // Windows reports a datagram longer than the buffer as an error,
        // after filling the buffer with its start; that start is the reply.
        if (n < 0 && WSAGetLastError() == WSAEMSGSIZE) n = REPLY_BYTES;
#else
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
#endif
        if (n < 0) throw SocketFailure::last();
        if (!from_loopback(from)) continue;
        return QByteArray(buf, qsizetype(n));
    }
}

bool port_taken(int code)
{
#ifdef Q_OS_WIN
    // SO_EXCLUSIVEADDRUSE on either side answers with WSAEACCES.
    return code == WSAEADDRINUSE || code == WSAEACCES;
#else
    return code == EADDRINUSE;
#endif
}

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
    QString out = reply.left(SHOWN_REPLY_CHARS);
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029) c = QChar(0xFFFD);
    }
    if (reply.size() > SHOWN_REPLY_CHARS) out += QChar(0x2026);
    return out;
}

Clock::time_point after(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

// The socket on the reply port, kept for the link's life, and what the link
// knows of the answers still owed to it. Used under _udp_lock only.
struct LightBurn::ReplySocket {
    Socket s = NO_SOCKET;
    // Commands sent whose answer has not come (a handful at most counts).
    int pending = 0;
    // A command went unanswered (or the socket failed): its answer may
    // still come, so the next exchange gets back in step first.
    bool out_of_step = false;

    ~ReplySocket()
    {
        if (s != NO_SOCKET) close_socket(s);
    }

    void owe_answer()
    {
        // Past a handful the count says nothing more: the wait for them is
        // bounded by the PING's time-out anyway.
        pending = std::min(pending + 1, 16);
    }
    void answer_arrived()
    {
        if (pending > 0) --pending;
    }

    // Whatever waits on the port now is no answer to the command about to
    // go: a doubled answer, a late one, or a datagram LightBurn never sent.
    void drain_queued()
    {
        while (receive(s, Clock::now())) answer_arrived();
    }

    // Reads until the port has been quiet for QUIET_S (QUIET_MAX_S at most).
    void drain_quiet()
    {
        const auto stop = after(LightBurn::QUIET_MAX_S);
        for (;;) {
            if (!receive(s, std::min(after(LightBurn::QUIET_S), stop))) return;
            answer_arrived();
            if (Clock::now() >= stop) return;
        }
    }

    // A PING goes out. LightBurn answers commands in the order it got them,
    // so once the answers still owed and the PING's own have come, nothing
    // older can follow. When fewer come (a LightBurn closed meanwhile owes
    // nothing), any answer shows it listens again, and the quiet wait after
    // it takes in stragglers. False when nothing comes within wait_s.
    bool resynchronise(Socket tx, const sockaddr_in& there, double wait_s)
    {
        const QByteArray ping("PING");
        if (::sendto(tx, ping.constData(), int(ping.size()), 0, reinterpret_cast<const sockaddr*>(&there),
                     sizeof there) < 0)
            throw SocketFailure::last();
        owe_answer();
        auto deadline = after(wait_s);
        bool heard = false;
        while (pending > 0 && receive(s, deadline)) {
            // Once LightBurn is heard, the rest it owes comes promptly or
            // not at all.
            if (!heard) deadline = std::min(deadline, after(LightBurn::PING_TIMEOUT));
            heard = true;
            answer_arrived();
        }
        if (!heard) return false;
        drain_quiet();
        pending = 0;
        out_of_step = false;
        return true;
    }
};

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

LightBurn::ReplySocket& LightBurn::reply_socket()
{
    if (reply_) return *reply_;
    auto rx = std::make_unique<ReplySocket>();
    rx->s = open_udp_socket();
    // Bound exclusively: no other program may bind the port beside it and
    // take LightBurn's answers. POSIX sockets are exclusive unless address
    // reuse is asked for; Windows needs it said.
#ifdef Q_OS_WIN
    BOOL yes = TRUE;
    if (::setsockopt(rx->s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes) != 0)
        throw SocketFailure::last();
#endif
    sockaddr_in here = address_of(host_, reply_port_);
    if (::bind(rx->s, reinterpret_cast<const sockaddr*>(&here), sizeof here) != 0) {
        const int code = last_error();
        if (port_taken(code)) throw ReplyPortTaken(reply_port_);
        throw SocketFailure{system_error_text(code)};
    }
    reply_ = std::move(rx);
    return *reply_;
}

QString LightBurn::_send(const QString& command, double timeout, const std::function<bool()>& alive)
{
    try {
        ReplySocket& rx = reply_socket();
        SocketGuard sender;
        const sockaddr_in there = address_of(host_, cmd_port_);

        const QString unanswered =
            QStringLiteral("LightBurn did not answer '%1'. Is it running?").arg(command_name(command));
        rx.drain_queued();
        // A LightBurn that does not answer the PING within the command's
        // time-out would not have answered the command either.
        if (rx.out_of_step && !rx.resynchronise(sender.get(), there, timeout))
            throw LightBurnError(unanswered);
        out_of_step_ = rx.out_of_step;

        QByteArray payload = command.toUtf8();
        if (::sendto(sender.get(), payload.constData(), int(payload.size()), 0,
                     reinterpret_cast<const sockaddr*>(&there), sizeof there) < 0)
            throw SocketFailure::last();
        rx.owe_answer();

        const auto deadline = after(timeout);
        std::optional<QByteArray> reply;
        for (int missing = 0;;) {
            reply = receive(rx.s, alive ? std::min(deadline, after(WATCH_S)) : deadline);
            if (reply || Clock::now() >= deadline) break;
            missing = alive() ? 0 : missing + 1;
            if (missing >= 2) break;
        }
        if (!reply) {
            // Its answer may still come, and must not be taken for a later
            // command's: the next exchange first gets back in step.
            rx.out_of_step = out_of_step_ = true;
            throw LightBurnError(unanswered);
        }
        rx.pending = 0;
        return QString::fromUtf8(*reply).trimmed();
    } catch (const SocketFailure& f) {
        if (reply_) reply_->out_of_step = out_of_step_ = true;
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
    } catch (const SocketFailure&) {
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
