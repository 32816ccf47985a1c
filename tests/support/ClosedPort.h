#pragma once

// A port of 127.0.0.1 that this test holds for as long as the object lives and on which nobody answers: a TCP
// connection is refused (the socket is bound but does not listen) and a UDP datagram is refused with "port
// unreachable" (the socket is bound and connected to a peer that never sends). Unlike a port that was free a moment
// ago, no other test running beside this one can take it in between.
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class ClosedPort final
{
public:
    enum Kind { Tcp, Udp };

    explicit ClosedPort(Kind kind = Tcp)
        : m_fd(::socket(AF_INET, (kind == Tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0))
    {
        if (m_fd < 0)
            return;
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        if (kind == Udp) {
            // Datagrams from anyone but this peer (port 1, where nothing sends) find no socket.
            sockaddr_in peer = address;
            peer.sin_port = htons(1);
            if (::connect(m_fd, reinterpret_cast<sockaddr *>(&peer), sizeof(peer)) != 0)
                return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~ClosedPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;

    // The port, or 0 when none could be held.
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};
