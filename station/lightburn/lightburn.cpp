#include "lightburn/lightburn.h"

#include "common/log.h"

#include <QDir>
#include <QFileInfo>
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

// Closes its socket however the exchange ends.
class SocketGuard {
public:
    SocketGuard()
    {
        ensure_winsock();
        s_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (s_ == NO_SOCKET) throw SocketFailure::last();
    }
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
bool wait_readable(Socket s, Clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        // Waits are cut into slices so a very long one never overflows the argument.
        int slice = int(std::min<long long>(left, 60'000));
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
    }
}

// The command's name for messages: the text up to its first colon.
QString command_name(const QString& command)
{
    qsizetype colon = command.indexOf(QLatin1Char(':'));
    return colon < 0 ? command : command.left(colon);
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

QString LightBurn::_send(const QString& command, double timeout)
{
    try {
        SocketGuard receiver;
        SocketGuard sender;
        // The receiver is bound before the command goes out, so even an
        // instant reply finds it; loopback only, so nothing from outside
        // this computer can answer.
        int yes = 1;
        if (::setsockopt(receiver.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes) != 0)
            throw SocketFailure::last();
        sockaddr_in here = address_of(host_, reply_port_);
        if (::bind(receiver.get(), reinterpret_cast<const sockaddr*>(&here), sizeof here) != 0)
            throw SocketFailure::last();

        QByteArray payload = command.toUtf8();
        sockaddr_in there = address_of(host_, cmd_port_);
        if (::sendto(sender.get(), payload.constData(), int(payload.size()), 0,
                     reinterpret_cast<const sockaddr*>(&there), sizeof there) < 0)
            throw SocketFailure::last();

        auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
        if (!wait_readable(receiver.get(), deadline))
            throw LightBurnError(QStringLiteral("LightBurn did not answer '%1'. Is it running?").arg(command_name(command)));

        char buf[REPLY_BYTES];
        auto n = ::recv(receiver.get(), buf, REPLY_BYTES, 0);
#ifdef Q_OS_WIN
        // Windows reports a datagram longer than the buffer as an error,
        // after filling the buffer with its start; that start is the reply.
        if (n < 0 && WSAGetLastError() == WSAEMSGSIZE) n = REPLY_BYTES;
#endif
        if (n < 0) throw SocketFailure::last();
        return QString::fromUtf8(buf, qsizetype(n)).trimmed();
    } catch (const SocketFailure& f) {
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

bool LightBurn::ensure_running(double wait_s, bool uncheck_selected)
{
    std::lock_guard g(_launch_lock);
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
        throw LightBurnError(QStringLiteral("LightBurn refused the file: %1").arg(reply));
}

void LightBurn::start()
{
    QString reply = send(QStringLiteral("START"), START_TIMEOUT);
    if (!reply.toUpper().startsWith(QLatin1String("OK")))
        throw LightBurnError(QStringLiteral("LightBurn would not start the job: %1").arg(reply));
}
