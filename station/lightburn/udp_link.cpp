#include "lightburn/udp_link.h"

#include "common/log.h"
#include "lightburn/lightburn.h"

#include <algorithm>
#include <system_error>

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

namespace lbudp {

namespace {

// Datagrams are read up to this size; the rest of a longer one is dropped.
constexpr int REPLY_BYTES = 4096;
constexpr double PING_S = LightBurn::PING_TIMEOUT;
constexpr double QUIET_S = LightBurn::QUIET_S;
constexpr double QUIET_MAX_S = LightBurn::QUIET_MAX_S;
constexpr double WATCH_S = LightBurn::WATCH_S;
// A resync waits this long at most for what LightBurn owes, whatever the
// command behind it may wait for its own answer (START: half an hour).
constexpr double RESYNC_MAX_S = 30.0;
// An answer still owed this long after its command was given up will not
// come: the LightBurn that owed it has closed (the next one owes nothing of
// it).
constexpr double OWED_S = 10.0;
// Checks of the port LightBurn answers from, at most this often.
constexpr double PROBE_S = 0.5;
// Senders of stray datagrams logged once each, up to this many.
constexpr std::size_t LOGGED_SENDERS = 32;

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
// A datagram sent to a closed port on this computer comes back as an error
// on the socket that sent it.
bool refused(int code) { return code == WSAECONNRESET || code == WSAECONNREFUSED; }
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
bool refused(int code) { return code == ECONNREFUSED; }
#endif

SocketFailure failure(int code) { return {system_error_text(code)}; }
SocketFailure last_failure() { return failure(last_error()); }

Clock::time_point after(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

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
    if (s == NO_SOCKET) throw last_failure();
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

sockaddr_in address_of(const Sender& s)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(s.port);
    a.sin_addr.s_addr = htonl(s.address);
    return a;
}

// Waits until s has a datagram (or an error) or the deadline passes; false
// on time-out. A deadline already past still looks once, so queued
// datagrams are seen.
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
        if (n < 0) throw last_failure();
        if (n > 0) return true;
        if (Clock::now() >= deadline) return false;
    }
}

bool from_loopback(const sockaddr_in& from)
{
    return from.sin_family == AF_INET && (ntohl(from.sin_addr.s_addr) >> 24) == 127;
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

// Whether the datagrams sent from the connected socket tx reached no program
// at all: the system says so at once on this computer. No answer is owed
// for a command nobody got.
bool reached_nobody(Socket tx)
{
    if (!wait_readable(tx, Clock::now())) return false;
    char buf[16];
    return ::recv(tx, buf, int(sizeof buf), 0) < 0 && refused(last_error());
}

// Whether nothing listens any more on that port of this computer: an empty
// datagram sent there comes back refused at once. Silence proves nothing
// (the port is there, or the system does not say).
bool port_closed(const Sender& there)
{
    SocketGuard probe;
    const sockaddr_in a = address_of(there);
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return false;
    const char none = 0;
    if (::send(probe.get(), &none, 0, 0) < 0) return refused(last_error());
    if (!wait_readable(probe.get(), after(0.2))) return false;
    char buf[16];
    return ::recv(probe.get(), buf, int(sizeof buf), 0) < 0 && refused(last_error());
}

} // namespace

QString Sender::text() const
{
    return QStringLiteral("%1.%2.%3.%4:%5")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF)
        .arg(port);
}

QString printable(const QByteArray& bytes, qsizetype chars)
{
    const QString decoded = QString::fromUtf8(bytes);
    QString out = decoded.left(chars);
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029) c = QChar(0xFFFD);
    }
    if (decoded.size() > chars) out += QChar(0x2026);
    return out;
}

ReplyPort::ReplyPort(const QString& host, quint16 reply_port, quint16 cmd_port)
    : rx_(Handle(open_udp_socket())), host_(host), cmd_port_(cmd_port)
{
    const Socket s = Socket(rx_);
    try {
        // Bound exclusively: no other program may bind the port beside it
        // and take LightBurn's answers. POSIX sockets are exclusive unless
        // address reuse is asked for; Windows needs it said.
#ifdef Q_OS_WIN
        BOOL yes = TRUE;
        if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes) != 0)
            throw last_failure();
#endif
        sockaddr_in here = address_of(host, reply_port);
        if (::bind(s, reinterpret_cast<const sockaddr*>(&here), sizeof here) != 0) {
            const int code = last_error();
            if (port_taken(code)) throw PortTaken{};
            throw failure(code);
        }
    } catch (...) {
        close_socket(s);
        throw;
    }
}

ReplyPort::~ReplyPort()
{
    close_socket(Socket(rx_));
}

std::optional<Sender> ReplyPort::lightburn() const
{
    if (pin_ != Pin::Confirmed) return std::nullopt;
    return pinned_;
}

// One datagram from a sender on this computer that arrives before the
// deadline, cut to REPLY_BYTES; nullopt when none does. Datagrams from any
// other address are dropped unread: only a program on this computer can be
// LightBurn.
std::optional<Datagram> ReplyPort::receive(Clock::time_point deadline)
{
    const Socket s = Socket(rx_);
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
        // An ICMP "port unreachable" for an earlier datagram, not a datagram.
        if (n < 0 && WSAGetLastError() == WSAECONNRESET) continue;
#else
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
#endif
        if (n < 0) throw last_failure();
        if (!from_loopback(from)) continue;
        return Datagram{QByteArray(buf, qsizetype(n)), Sender{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)}};
    }
}

// The socket an exchange sends from, connected to LightBurn's command port
// so that the system can say when nothing listens there.
class ReplyPort::Sending {
public:
    explicit Sending(const sockaddr_in& there)
    {
        if (::connect(tx_.get(), reinterpret_cast<const sockaddr*>(&there), sizeof there) != 0) throw last_failure();
    }
    void send(const QByteArray& payload)
    {
        // A refusal of an earlier datagram is reported (and cleared) by the
        // next send, which then sends nothing: once more.
        for (int tries = 0; tries < 2; ++tries) {
            if (::send(tx_.get(), payload.constData(), int(payload.size()), 0) >= 0) return;
            if (!refused(last_error())) throw last_failure();
        }
    }
    bool reached_nobody() const { return lbudp::reached_nobody(tx_.get()); }

private:
    SocketGuard tx_;
};

void ReplyPort::send_datagram(Sending& tx, const QByteArray& payload)
{
    tx.send(payload);
    owe();
}

// A command went unanswered: its answer may still come, and must not be
// taken for a later command's, so the next exchange gets back in step
// first. It is owed for OWED_S from now (a long wait has already been given
// to it), and not at all when nothing got the command.
void ReplyPort::unanswered(const Sending& tx)
{
    out_of_step_ = true;
    if (owed_.empty()) return;
    if (tx.reached_nobody())
        owed_.pop_back();
    else
        owed_.back() = Clock::now();
}

void ReplyPort::owe()
{
    owed_.push_back(Clock::now());
    // Past a handful the count says nothing more: older ones are long lost.
    while (owed_.size() > 16) owed_.pop_front();
}

void ReplyPort::forget_lost()
{
    const auto limit = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(OWED_S));
    while (!owed_.empty() && owed_.front() < limit) owed_.pop_front();
}

bool ReplyPort::from_lightburn(const Sender& there) const
{
    // A port learned but not yet seen again holds nobody off: the next
    // answer tells whether LightBurn keeps to it.
    return pin_ != Pin::Confirmed || there == pinned_;
}

void ReplyPort::ignore(const Datagram& d)
{
    if (ignored_.size() >= LOGGED_SENDERS || !ignored_.insert(d.from).second) return;
    slog::warning("Ignored a datagram on LightBurn's reply port from %s, which LightBurn does not answer from: %r",
                  d.from.text(), printable(d.bytes));
}

bool ReplyPort::lightburn_gone()
{
    // Where LightBurn answers from its command port, a probe would reach it
    // as a command.
    if (pin_ == Pin::None || pinned_.port == cmd_port_) return false;
    if (Clock::now() < next_probe_ && probed_ == pinned_) return gone_;
    next_probe_ = after(PROBE_S);
    probed_ = pinned_;
    gone_ = port_closed(pinned_);
    return gone_;
}

void ReplyPort::learn(const Sender& from)
{
    pinned_ = from;
    pin_ = Pin::Learned;
    learn_ = false;
}

// An answer taken. The first in-step PING's answer names LightBurn's port;
// the next answer confirms it, or shows LightBurn answering from changing
// ports, which are then not held against anyone.
void ReplyPort::answered(const Sender& from, bool ping)
{
    owed_.clear();
    if (learn_) {
        if (ping) learn(from);
        return;
    }
    if (pin_ != Pin::Learned) return;
    if (from == pinned_) {
        pin_ = Pin::Confirmed;
        return;
    }
    pin_ = Pin::None;
    if (!changing_told_) slog::warning("LightBurn answers from changing ports: answers are not tied to a sender");
    changing_told_ = true;
}

void ReplyPort::drain_queued()
{
    while (auto d = receive(Clock::now())) {
        if (!from_lightburn(d->from)) {
            ignore(*d);
        } else if (!owed_.empty()) {
            owed_.pop_front();
        }
    }
}

void ReplyPort::drain_quiet()
{
    const auto stop = after(QUIET_MAX_S);
    while (auto d = receive(std::min(after(QUIET_S), stop))) {
        if (!from_lightburn(d->from)) ignore(*d);
        if (Clock::now() >= stop) return;
    }
}

// A PING goes out. LightBurn answers commands in the order it got them, so
// once every owed answer and the PING's own have come, nothing older can
// follow. Answers owed longer than OWED_S are given up (their LightBurn has
// closed), and so are all of them when the port LightBurn answered from has
// closed and a LightBurn answers from elsewhere: it is a new one, which owes
// nothing. False when nothing came within wait_s.
bool ReplyPort::resynchronise(Sending& tx, double wait_s)
{
    send_datagram(tx, "PING");
    const auto deadline = after(std::clamp(wait_s, PING_S, RESYNC_MAX_S));
    std::optional<Sender> last;
    for (;;) {
        forget_lost();
        if (owed_.empty()) break;
        const auto lost_at =
            owed_.front() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(OWED_S));
        auto d = receive(std::min(deadline, lost_at));
        if (!d) {
            if (Clock::now() < deadline) continue;
            unanswered(tx);
            return false;
        }
        if (!from_lightburn(d->from)) {
            if (!lightburn_gone()) {
                ignore(*d);
                continue;
            }
            owed_.clear();
        } else {
            owed_.pop_front();
        }
        last = d->from;
    }
    drain_quiet();
    owed_.clear();
    out_of_step_ = false;
    // The answer that ended the count was the PING's own: its port is
    // LightBurn's from now on, until the next answer says otherwise.
    if (last) {
        learn(*last);
    } else {
        learn_ = true;
        pin_ = Pin::None;
    }
    return true;
}

std::optional<QByteArray> ReplyPort::exchange(const QString& command, double timeout,
                                              const std::function<bool()>& alive)
{
    try {
        Sending tx(address_of(host_, cmd_port_));
        drain_queued();
        // A LightBurn that does not answer the PING within the command's
        // time-out would not have answered the command either.
        if (out_of_step_ && !resynchronise(tx, timeout)) return std::nullopt;
        // START's answer is taken only from the port LightBurn was seen to
        // answer from twice: a port learned at a resync is confirmed first.
        if (command == QLatin1String("START") && pin_ == Pin::Learned &&
            !plain_exchange(tx, QStringLiteral("PING"), std::clamp(timeout, PING_S, RESYNC_MAX_S), {}))
            return std::nullopt;
        return plain_exchange(tx, command, timeout, alive);
    } catch (const SocketFailure&) {
        out_of_step_ = true;
        throw;
    }
}

std::optional<QByteArray> ReplyPort::plain_exchange(Sending& tx, const QString& command, double timeout,
                                                    const std::function<bool()>& alive)
{
    send_datagram(tx, command.toUtf8());
    const bool ping = command == QLatin1String("PING");
    const auto deadline = after(timeout);
    auto next_watch = after(WATCH_S);
    for (int missing = 0;;) {
        auto d = receive(std::min(deadline, next_watch));
        if (d) {
            if (from_lightburn(d->from)) {
                answered(d->from, ping);
                return d->bytes;
            }
            // Another program's datagram is never the answer; but when the
            // LightBurn asked has closed and one answers from elsewhere, the
            // answer will not come.
            ignore(*d);
            if (lightburn_gone()) break;
            continue;
        }
        if (Clock::now() >= deadline) break;
        next_watch = after(WATCH_S);
        if (lightburn_gone()) break;
        if (alive) {
            missing = alive() ? 0 : missing + 1;
            if (missing >= 2) break;
        }
    }
    unanswered(tx);
    return std::nullopt;
}

} // namespace lbudp
