#pragma once

// Internal to the database layer: finding the server's TCP end point within the connection time-out, and
// watching an open connection's socket so that a server that stops answering cannot hold a command longer than
// its time-out and a few seconds.

#include "DatabaseError.h"

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <memory>
#include <sys/socket.h>
#include <vector>

namespace molvar::odbc {

// One TCP end point of the server: a socket address and its numeric text (for the ODBC driver).
struct Endpoint
{
    sockaddr_storage address {};
    socklen_t length = 0;
    QString text; // numeric address, without the port
    int port = 0;
};

// The addresses of a host name, in the order the resolver gives them, each with the given port. A numeric
// address is taken at once. The resolver runs on a thread of its own so that the wait ends at the deadline even
// when the name service does not answer. Raises EDatabaseError: HYT00 when the deadline passes, 08001 when the
// name is unknown.
QList<Endpoint> resolveHost(const QString &host, int port, const QDeadlineTimer &deadline);

// Asks the SQL Server Browser (UDP, browserPort) of each address for the TCP port of the named instance, again
// every second until one answers or the deadline passes; the end point is the address that answered with that
// port. Raises EDatabaseError: HYT00 (with the reason) at the deadline, 08001 when no address has a browser
// (every one refused the question) or the instance takes no TCP connections.
Endpoint locateInstance(const QString &host, const QList<Endpoint> &addresses, const QString &instance, int browserPort,
                        const QDeadlineTimer &deadline);

// The descriptors of this process's TCP sockets connected to the end point.
std::vector<int> socketsConnectedTo(const Endpoint &endpoint);

// True when the socket's peer has closed or reset the connection, or the socket has failed.
bool socketLost(int fd);

// The wait of one command on a connection: while it lives, a watcher thread cuts the connection's socket (shut
// down, so the driver's wait ends at once) when the server has sent nothing for the time-out plus a grace and
// the client has sent nothing for the grace, i.e. the driver's cancel of a timed-out command went unanswered.
// fd -1 or a time-out of 0 watches nothing.
class TLinkWatch final
{
public:
    TLinkWatch(int fd, int timeoutSeconds);
    ~TLinkWatch();
    TLinkWatch(const TLinkWatch &) = delete;
    TLinkWatch &operator=(const TLinkWatch &) = delete;

    // The watcher cut the link.
    bool cut() const;

    // Seconds the server has to answer a cancel before the link is cut.
    static constexpr int kCancelGraceSeconds = 3;

    struct Entry;

private:
    std::shared_ptr<Entry> m_entry;
};

} // namespace molvar::odbc
