// LightBurn's replies over real loopback UDP: a peer on the command port
// answers each command with the input's bytes, the way the first byte says
// (once, twice, or after a stray datagram that was waiting on the reply
// port), and the link reads it as a PING, FORCELOAD or START answer.
// Invariants: send returns exactly the first 4096 bytes of its own answer,
// decoded and trimmed (never a stray or an earlier doubled answer); load and
// start accept an answer starting with OK and refuse any other with a
// printable message of bounded length.

#include "common/errors.h"
#include "fuzz_support.h"
#include "lightburn/lightburn.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

int bound_socket(quint16* port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        std::abort();
    *port = ntohs(a.sin_port);
    return s;
}

quint16 free_port()
{
    quint16 p = 0;
    ::close(bound_socket(&p));
    return p;
}

// The peer: answers every datagram on the command port with the current
// reply, as many times as asked; the test waits until it has answered.
struct Peer {
    int s = -1;
    quint16 cmd = 0, reply = 0;
    std::mutex m;
    std::condition_variable cv;
    QByteArray answer;
    int copies = 1;
    int answered = 0;

    Peer()
    {
        s = bound_socket(&cmd);
        reply = free_port();
        std::thread([this] { serve(); }).detach();
    }

    void to_reply_port(const QByteArray& bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(reply);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(s, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    void serve()
    {
        char buf[65536];
        for (;;) {
            if (::recv(s, buf, sizeof buf, 0) < 0) continue;
            std::lock_guard g(m);
            for (int i = 0; i < copies; ++i) to_reply_port(answer);
            ++answered;
            cv.notify_all();
        }
    }
};

Peer& peer()
{
    static Peer* p = new Peer;   // lives for the whole run, its thread too
    return *p;
}

LightBurn& link()
{
    // No process of this name runs: start() then waits on the socket alone.
    static LightBurn* lb = [] {
        auto* l = new LightBurn(QStringLiteral("127.0.0.1"), 2.0, QString(), peer().cmd, peer().reply);
        l->set_process_name(QStringLiteral("no-lightburn-here"));
        return l;
    }();
    return *lb;
}

bool printable(const QString& s)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);   // for the process listing of start()
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const int how = data[0] % 3;        // 0 once, 1 twice, 2 a stray first
    const int command = (data[0] / 3) % 4;
    const QByteArray answer = fuzz::bytes(data + 1, size - 1).left(65000);
    Peer& p = peer();
    int before;
    {
        std::lock_guard g(p.m);
        p.answer = answer;
        p.copies = how == 1 ? 2 : 1;
        before = p.answered;
        if (how == 2) p.to_reply_port(QByteArrayLiteral("stray"));
    }

    const QString expected = QString::fromUtf8(answer.left(4096)).trimmed();
    const bool ok = expected.toUpper().startsWith(QLatin1String("OK"));
    try {
        switch (command) {
        case 0:
        case 1:
            fuzz::check(link().send(QStringLiteral("PING"), 2.0) == expected, "send returned another answer");
            break;
        case 2:
            link().load(QStringLiteral("/tmp/job.lbrn2"));
            fuzz::check(ok, "load accepted an answer without OK");
            break;
        default:
            link().start();
            fuzz::check(ok, "start accepted an answer without OK");
        }
    } catch (const LightBurnError& e) {
        const QString m = e.message();
        fuzz::check(command >= 2 && !ok, "an exchange failed that had its answer");
        fuzz::check(printable(m), "a refusal's message holds a control character");
        fuzz::check(m.size() < 300, "a refusal's message is not bounded");
    }
    // Every copy of this answer is on the port before the next command.
    std::unique_lock g(p.m);
    p.cv.wait(g, [&] { return p.answered > before; });
    return 0;
}
