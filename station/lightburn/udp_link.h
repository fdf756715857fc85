#pragma once
// The LightBurn link's UDP side: the reply port, bound once and kept for the
// link's life, and what ties each answer to its command. LightBurn's answers
// carry nothing of the command they answer, so two things stand in for it:
//
// - the order: LightBurn answers commands in the order it got them, so the
//   answers still owed after a time-out are counted off before a command
//   goes out again (a resync: a PING, every owed answer and its own, then
//   quiet);
// - the sender: LightBurn answers from its own port. It is learned from the
//   answer to a PING sent in step (the first after start-up and each
//   resync), seen again in the next answer, and from then on a datagram from
//   anywhere else is no answer. A LightBurn whose answers come from changing
//   ports is answered by order alone.
//
// Used under the link's _udp_lock only.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <utility>

namespace lbudp {

using Clock = std::chrono::steady_clock;

// Socket trouble other than a missing reply, with the system's text.
struct SocketFailure {
    QString text;
};
// The reply port could not be bound because another socket has it.
struct PortTaken {};

// Where a datagram came from (IPv4 address and port, host order).
struct Sender {
    quint32 address = 0;
    quint16 port = 0;
    bool operator==(const Sender& o) const { return address == o.address && port == o.port; }
    bool operator!=(const Sender& o) const { return !(*this == o); }
    bool operator<(const Sender& o) const { return std::pair(address, port) < std::pair(o.address, o.port); }
    QString text() const;
};

struct Datagram {
    QByteArray bytes;
    Sender from;
};

// How much of a datagram from another program the log quotes.
inline constexpr qsizetype LOGGED_BYTES = 60;
// The printable start of a datagram for the log: control characters and
// bytes that are not UTF-8 show as U+FFFD.
QString printable(const QByteArray& bytes, qsizetype chars = LOGGED_BYTES);

class ReplyPort {
public:
    // Binds host:reply_port exclusively; commands go to host:cmd_port.
    // Throws PortTaken or SocketFailure.
    ReplyPort(const QString& host, quint16 reply_port, quint16 cmd_port);
    ~ReplyPort();
    ReplyPort(const ReplyPort&) = delete;
    ReplyPort& operator=(const ReplyPort&) = delete;

    // One exchange: back in step first when needed, then the command and
    // LightBurn's answer; nullopt when none came within timeout seconds (or
    // alive(), asked every WATCH_S, said false twice in a row, or the port
    // LightBurn answered from was closed). Throws SocketFailure.
    std::optional<QByteArray> exchange(const QString& command, double timeout,
                                       const std::function<bool()>& alive = {});

    // A command went unanswered (or the socket failed) and no exchange has
    // got back in step since.
    bool out_of_step() const { return out_of_step_; }
    void lose_step() { out_of_step_ = true; }
    // The sender answers are taken from, once learned and seen again.
    std::optional<Sender> lightburn() const;

private:
    enum class Pin { None, Learned, Confirmed };

    class Sending;
    std::optional<Datagram> receive(Clock::time_point deadline);
    void send_datagram(Sending& tx, const QByteArray& payload);
    void unanswered(const Sending& tx);
    std::optional<QByteArray> plain_exchange(Sending& tx, const QString& command, double timeout,
                                             const std::function<bool()>& alive);
    bool resynchronise(Sending& tx, double wait_s);
    void drain_queued();
    void drain_quiet();
    // Whether a datagram from there may be LightBurn's.
    bool from_lightburn(const Sender& there) const;
    void answered(const Sender& from, bool ping);
    void learn(const Sender& from);
    void ignore(const Datagram& d);
    // The port LightBurn answered from is closed: that LightBurn has gone.
    bool lightburn_gone();
    void owe();
    void forget_lost();

#ifdef Q_OS_WIN
    using Handle = quintptr;   // a SOCKET
#else
    using Handle = int;
#endif
    Handle rx_;                // the reply socket
    QString host_;
    quint16 cmd_port_ = 0;
    // When each answer still owed was given up on (asked for, while its
    // exchange runs), oldest first.
    std::deque<Clock::time_point> owed_;
    bool out_of_step_ = false;
    // The next in-step PING's answer names LightBurn's port.
    bool learn_ = true;
    Pin pin_ = Pin::None;
    Sender pinned_;
    bool changing_told_ = false;
    std::set<Sender> ignored_;   // senders already logged
    // The last look at the port LightBurn answered from.
    Clock::time_point next_probe_{};
    Sender probed_;
    bool gone_ = false;
};

} // namespace lbudp
