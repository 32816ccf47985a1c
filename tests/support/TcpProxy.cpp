/*
 * Two small loopback servers, each with a thread of its own around poll(). TcpProxy opens one
 * connection to the target for each client it takes and copies bytes both ways, while other
 * threads freeze it or read its records under locks; BrowserStandIn answers UDP questions. Both
 * are started once per object: start() binds a free port and launches run(), and the destructor
 * wakes the thread through a pipe, joins it and only then closes the descriptors.
 */
#include "TcpProxy.h"

#include <QByteArray>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// With port 0, bind() picks a free port, which boundPort() reads back afterwards.
sockaddr_in loopback(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int boundPort(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace

TcpProxy::TcpProxy(int targetPort)
    : m_targetPort(targetPort)
{ }

TcpProxy::~TcpProxy()
{
    // Set before the wake byte, so the woken loop sees it. The join has to come before the
    // closing, or the thread could poll descriptors that are already closed.
    m_stop = true;
    if (m_wake[1] >= 0) [[maybe_unused]]
        auto written = ::write(m_wake[1], "x", 1);
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_listener, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool TcpProxy::start()
{
    // A failure halfway leaves the descriptors in their members; the destructor closes those that
    // are not -1.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(0);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 16) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return false;
    m_port = boundPort(m_listener);
    m_thread = std::thread([this] { run(); });
    return m_port > 0;
}

void TcpProxy::run()
{
    struct Pair
    {
        int client;
        int server;
        // Stays the same when earlier pairs are erased, unlike the position in `pairs`.
        qsizetype index; // of its recorded streams
        bool answered = false; // the server's first packet went by
    };
    std::vector<Pair> pairs;
    while (!m_stop) {
        std::vector<pollfd> fds {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const bool frozen = m_frozen;
        for (const Pair &p : pairs) {
            // Frozen, only a client that goes away is noticed (POLLRDHUP); nothing is read.
            fds.push_back({p.client, short(frozen ? POLLRDHUP : (POLLIN | POLLRDHUP)), 0});
            fds.push_back({p.server, short(frozen ? 0 : POLLIN), 0});
        }
        // The events asked for depend on `frozen` as read above, so the 100 ms limit also bounds
        // how long a thaw() goes unnoticed.
        if (::poll(fds.data(), nfds_t(fds.size()), 100) < 0 && errno != EINTR)
            break;
        // Clients are taken while frozen too: they connect, but get no answer until the thaw.
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in target = loopback(m_targetPort);
                if (server >= 0 && ::connect(server, reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0) {
                    std::lock_guard record(m_streams);
                    // The size before the two appends is the index of the entries they add.
                    pairs.push_back({client, server, m_clientStreams.size()});
                    m_clientStreams.append(QByteArray());
                    m_serverStreams.append(QByteArray());
                    ++m_accepted;
                } else {
                    ::close(client);
                    if (server >= 0)
                        ::close(server);
                }
            }
        }
        std::vector<size_t> ended;
        std::lock_guard lock(m_relaying);
        // Read again under the lock that freeze() takes, because it may have been called during
        // poll(). A freeze() that gets the lock first stops this round; one that comes later waits
        // until the round is done.
        const bool frozenNow = m_frozen;
        for (size_t i = 0; i < pairs.size(); ++i) {
            const pollfd &c = fds[2 + 2 * i];
            const pollfd &s = fds[3 + 2 * i];
            bool end = false;
            char buffer[16384];
            const auto relay = [&](int from, int to) {
                // One thread serves all connections, so reading must not block. 0 means the sender
                // closed; EAGAIN only means nothing has arrived.
                const ssize_t got = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got <= 0) {
                    end = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                    return;
                }
                Pair &pair = pairs[i];
                if (from == pair.server && !pair.answered && got >= 8) {
                    // The PRELOGIN answer: option headers (token, offset, length) after the 8-byte packet header.
                    pair.answered = true;
                    const int value = m_preloginEncryption;
                    // Offsets count from the end of the packet header, high byte first: 00 1A
                    // points to 8 + 26 = 34 in the buffer. Both bounds keep the walk inside the
                    // bytes received, and a value of -1 skips the loop.
                    for (ssize_t at = 8; value >= 0 && at + 5 <= got && quint8(buffer[at]) != 0xff; at += 5) {
                        const int offset = 8 + ((quint8(buffer[at + 1]) << 8) | quint8(buffer[at + 2]));
                        if (buffer[at] == 0x01 && offset < got)
                            buffer[offset] = char(value);
                    }
                }
                {
                    // Recorded after the change above and before sending, so a client that has its
                    // answer finds it in the stream, as it received it.
                    std::lock_guard record(m_streams);
                    (from == pair.client ? m_clientStreams : m_serverStreams)[pair.index].append(buffer, int(got));
                }
                if (m_recording) {
                    std::lock_guard record(m_recordLock);
                    (from == pair.client ? m_fromClients : m_fromServer).append(buffer, got);
                }
                // send() may take only part of the bytes. MSG_NOSIGNAL turns a closed receiver
                // into an error here instead of a SIGPIPE that would end the test process.
                for (ssize_t sent = 0; sent < got;) {
                    const ssize_t n = ::send(to, buffer + sent, size_t(got - sent), MSG_NOSIGNAL);
                    if (n <= 0) {
                        end = true;
                        return;
                    }
                    sent += n;
                }
            };
            if (!frozenNow && (c.revents & POLLIN))
                relay(pairs[i].client, pairs[i].server);
            if (!frozenNow && (s.revents & (POLLIN | POLLHUP)))
                relay(pairs[i].server, pairs[i].client);
            // Nothing is read while frozen, so a closed client shows only in these flags, not as a
            // recv() of 0.
            if (frozenNow && (c.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                end = true;
            if (end)
                ended.push_back(i);
        }
        // From the back, so that erasing does not shift the positions still to come: with 1 and 3
        // ended, 3 goes first.
        for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
            ::close(pairs[*it].client);
            ::close(pairs[*it].server);
            pairs.erase(pairs.begin() + std::ptrdiff_t(*it));
        }
        // Updated after the closing, so a lower open() means the sockets are really closed.
        m_open = int(pairs.size());
    }
    for (const Pair &p : pairs) {
        ::close(p.client);
        ::close(p.server);
    }
}

BrowserStandIn::BrowserStandIn(QString instance, int tcpPort)
    : m_instance(std::move(instance))
    , m_tcpPort(tcpPort)
{ }

BrowserStandIn::~BrowserStandIn()
{
    if (m_wake[1] >= 0) [[maybe_unused]]
        auto written = ::write(m_wake[1], "x", 1);
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_socket, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool BrowserStandIn::start()
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(0);
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return false;
    m_port = boundPort(m_socket);
    m_thread = std::thread([this] { run(); });
    return m_port > 0;
}

void BrowserStandIn::run()
{
    for (;;) {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // No timeout: only a question or the destructor's wake byte ends the wait. After an
        // interrupted poll both revents are still 0, and the loop goes round again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        char question[512];
        sockaddr_storage from {};
        socklen_t fromLength = sizeof from;
        const ssize_t got
            = ::recvfrom(m_socket, question, sizeof question, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (got <= 0)
            continue;
        // Counted before any check, so questions left unanswered count too.
        ++m_questions;
        if (m_tcpPort <= 0 || question[0] != '\x04')
            continue;
        // The datagram need not end in a zero byte, so the length is capped at what came after the
        // first byte.
        const QString asked = QString::fromLatin1(question + 1, qstrnlen(question + 1, size_t(got - 1)));
        if (asked.compare(m_instance, Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray data = QStringLiteral("ServerName;STANDIN;InstanceName;%1;IsClustered;No;Version;15.0.2000.5;"
                                               "tcp;%2;;")
                                    .arg(m_instance)
                                    .arg(m_tcpPort)
                                    .toLatin1();
        // The length goes low byte first: 300 bytes of data give 2C 01.
        QByteArray answer(1, '\x05');
        answer.append(char(data.size() & 0xff));
        answer.append(char((data.size() >> 8) & 0xff));
        answer.append(data);
        ::sendto(m_socket, answer.constData(), size_t(answer.size()), 0, reinterpret_cast<sockaddr *>(&from),
                 fromLength);
    }
}
