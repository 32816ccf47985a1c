/*
 * Works out the network address of a SQL Server and keeps an eye on the TCP sockets connected to
 * it. A host name becomes a list of endpoints in resolveHost, and locateInstance takes such a list
 * to ask for the port of a named instance. An endpoint can then be matched against the process's
 * open descriptors by socketsConnectedTo, and a descriptor can be probed with socketLost or handed
 * to a TLinkWatch. The watches share one background thread, which shuts a socket down when its
 * server stays silent too long. Resolving and locating share one caller-supplied deadline and
 * report failure by throwing EDatabaseError.
 */
#include "ServerLink.h"

#include <QDir>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace molvar::odbc {

namespace {

// Throws an EDatabaseError holding one or two records: the given state with the message, then, if
// there is a reason, a second record under 08001. The exception's text is the record messages
// joined by line breaks, so a login time-out reads "Login timeout expired" with the reason on the
// line below.
[[noreturn]] void fail(const QString &state, const QString &message, const QString &reason = {})
{
    QList<EDatabaseError::Record> records {{state, 0, message}};
    if (!reason.isEmpty())
        records.append({QStringLiteral("08001"), 0, reason});
    QStringList texts;
    for (const auto &record : std::as_const(records))
        texts += record.message;
    throw EDatabaseError(texts.join(QLatin1Char('\n')), records);
}

[[noreturn]] void loginTimeout(const QString &reason)
{
    fail(QStringLiteral("HYT00"), QStringLiteral("Login timeout expired"), reason);
}

// NI_NUMERICHOST keeps this from doing a reverse name lookup, which could block. The result is
// empty on failure, and resolveHost then leaves the address out.
QString numericText(const sockaddr *address, socklen_t length)
{
    char text[NI_MAXHOST] = {};
    if (getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return QString::fromLatin1(text);
}

// The port goes in network byte order: 1433 (0x0599) is stored as the bytes 05 99. An address of
// another family is left as it is.
void setPort(sockaddr_storage &address, int port)
{
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in &>(address).sin_port = htons(quint16(port));
    else if (address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 &>(address).sin6_port = htons(quint16(port));
}

// Family, port and address must all agree. Comparing these fields rather than the raw storage
// keeps padding and unused bytes from making equal addresses look different. An IPv4 address and
// its IPv6-mapped form count as different.
bool sameAddress(const sockaddr_storage &a, const sockaddr_storage &b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        const auto &x = reinterpret_cast<const sockaddr_in &>(a);
        const auto &y = reinterpret_cast<const sockaddr_in &>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto &x = reinterpret_cast<const sockaddr_in6 &>(a);
        const auto &y = reinterpret_cast<const sockaddr_in6 &>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

// The outcome of one name lookup, shared with the thread that does it (which may outlive the wait).
struct Lookup
{
    // Guards the fields below while the lookup thread may still write them.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // The return code of getaddrinfo; 0 means success, and gai_strerror turns the others into
    // text.
    int result = 0;
    addrinfo *addresses = nullptr;

    // Runs when the last shared_ptr goes, whether the waiter or the thread held it, so the list is
    // freed exactly once even after the waiter has given up.
    ~Lookup()
    {
        if (addresses)
            freeaddrinfo(addresses);
    }
};

} // namespace

// Returns the distinct IPv4 and IPv6 addresses of the host, in the order getaddrinfo gives them
// and each with the port filled in. The list is never empty: an unknown host raises 08001, and a
// deadline that passes first raises HYT00.
QList<Endpoint> resolveHost(const QString &host, int port, const QDeadlineTimer &deadline)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list each address several times, once for each type.
    hints.ai_socktype = SOCK_STREAM;
    const QByteArray name = host.toUtf8();

    auto lookup = std::make_shared<Lookup>();
    addrinfo numericHints = hints;
    numericHints.ai_flags = AI_NUMERICHOST;
    addrinfo *numeric = nullptr;
    if (getaddrinfo(name.constData(), nullptr, &numericHints, &numeric) == 0) {
        lookup->addresses = numeric;
        lookup->finished = true;
    } else {
        // getaddrinfo has no time-out of its own: it runs on a thread that is left to finish by itself when the
        // deadline comes first.
        std::thread([lookup, name, hints] {
            // The thread works on its own copies of the name and hints and holds a share of the
            // lookup, since this function may have thrown and returned to its caller before
            // getaddrinfo ends.
            addrinfo *found = nullptr;
            const int result = getaddrinfo(name.constData(), nullptr, &hints, &found);
            std::lock_guard lock(lookup->mutex);
            lookup->result = result;
            lookup->addresses = found;
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
        std::unique_lock lock(lookup->mutex);
        const auto ready = [&] {
            return lookup->finished;
        };
        // The predicate covers both a spurious wake-up and a lookup that finished before the wait
        // began, whose notification would otherwise be missed.
        if (deadline.isForever())
            lookup->done.wait(lock, ready);
        else if (!lookup->done.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(), ready))
            loginTimeout(QStringLiteral("The server name \"%1\" could not be resolved in time").arg(host));
    }

    std::lock_guard lock(lookup->mutex);
    if (lookup->result != 0 || !lookup->addresses)
        fail(QStringLiteral("08001"),
             QStringLiteral("Unknown server \"%1\": %2")
                 .arg(host, QString::fromLocal8Bit(gai_strerror(lookup->result))));
    QList<Endpoint> endpoints;
    for (const addrinfo *a = lookup->addresses; a; a = a->ai_next) {
        // The length test keeps the copy below within sockaddr_storage.
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Endpoint endpoint;
        std::memcpy(&endpoint.address, a->ai_addr, a->ai_addrlen);
        endpoint.length = a->ai_addrlen;
        setPort(endpoint.address, port);
        endpoint.port = port;
        endpoint.text = numericText(a->ai_addr, a->ai_addrlen);
        const bool seen = std::any_of(endpoints.cbegin(), endpoints.cend(), [&](const Endpoint &other) {
            return sameAddress(other.address, endpoint.address);
        });
        if (!seen && !endpoint.text.isEmpty())
            endpoints.append(endpoint);
    }
    if (endpoints.isEmpty())
        fail(QStringLiteral("08001"), QStringLiteral("Unknown server \"%1\"").arg(host));
    return endpoints;
}

// Asks the browser at every address at once and takes the first reply that names the instance,
// returning the address that replied with the instance's TCP port in place of its old one. Raises
// 08001 when no address can be asked, when all of them refuse or when the instance reports no
// usable port, and HYT00 when time runs out.
Endpoint locateInstance(const QString &host, const QList<Endpoint> &addresses, const QString &instance, int browserPort,
                        const QDeadlineTimer &deadline)
{
    // The question of the SQL Server Resolution Protocol for one instance: 0x04, the instance name, a NUL.
    QByteArray question(1, '\x04');
    question += instance.toLatin1();
    question += '\0';

    struct Asked
    {
        int fd = -1;
        Endpoint endpoint;
        // Set once the host has reported the browser port closed; the socket stays open but is
        // asked no more.
        bool refused = false;
    };
    std::vector<Asked> asked;
    for (const Endpoint &address : addresses) {
        Asked a;
        a.endpoint = address;
        // A copy, so that the endpoint kept for the result doesn't take on the browser's port.
        sockaddr_storage browser = address.address;
        setPort(browser, browserPort);
        a.fd = ::socket(address.address.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Connected, so that a host without a browser says so (the port is refused) instead of keeping silent.
        if (a.fd < 0 || ::connect(a.fd, reinterpret_cast<const sockaddr *>(&browser), address.length) != 0) {
            if (a.fd >= 0)
                ::close(a.fd);
            continue;
        }
        asked.push_back(a);
    }
    const auto closeAll = [&asked] {
        for (Asked &a : asked)
            ::close(a.fd);
        asked.clear();
    };
    const QString noAnswer = QStringLiteral("The SQL Server Browser of \"%1\" did not give the port of instance \"%2\"")
                                 .arg(host, instance);

    // Without a connection time-out the browser is asked for as long as the driver itself would ask (16 s).
    const QDeadlineTimer end = deadline.isForever() ? QDeadlineTimer(16000) : deadline;
    QElapsedTimer sinceSent;
    bool first = true;
    for (;;) {
        // Also true for an empty list, so having no usable socket fails at once instead of waiting
        // for the deadline.
        if (std::all_of(asked.begin(), asked.end(), [](const Asked &a) { return a.refused; })) {
            closeAll();
            fail(QStringLiteral("08001"),
                 QStringLiteral("Unable to connect: no SQL Server Browser answers on \"%1\" for instance \"%2\"")
                     .arg(host, instance));
        }
        // UDP may lose the question or the answer, so it is sent again each second to those that
        // have not refused.
        if (first || sinceSent.elapsed() >= 1000) {
            for (Asked &a : asked) {
                // On a connected UDP socket, send can report the refusal of an earlier datagram,
                // so ECONNREFUSED here speaks of the previous question.
                if (!a.refused && ::send(a.fd, question.constData(), size_t(question.size()), MSG_NOSIGNAL) < 0
                    && errno == ECONNREFUSED)
                    a.refused = true;
            }
            sinceSent.start();
            first = false;
        }
        // The timer is never a "forever" one here, so the result is never -1 and 0 means expired.
        const qint64 left = end.remainingTime();
        if (left == 0) {
            closeAll();
            loginTimeout(noAnswer);
        }
        std::vector<pollfd> fds;
        // Refused sockets keep their place, because the loop below uses the same index for both
        // vectors.
        for (const Asked &a : asked)
            fds.push_back({a.fd, short(a.refused ? 0 : POLLIN), 0});
        // Sleeps until the next sending or the deadline, whichever is nearer: 400 ms after sending
        // with 250 ms left, it waits min(600, 250) = 250 ms. The floor of 0 matters because a
        // negative time-out would make poll wait without end.
        const int wait = int(qMin<qint64>(qMax<qint64>(0, 1000 - sinceSent.elapsed()), left));
        if (::poll(fds.data(), nfds_t(fds.size()), wait) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLERR)))
                continue;
            Asked &a = asked[i];
            char answer[4096];
            const ssize_t got = ::recv(a.fd, answer, sizeof answer, 0);
            if (got < 0) {
                if (errno == ECONNREFUSED)
                    a.refused = true;
                continue;
            }
            // 0x05, the length (two bytes, little-endian), then "Key;Value;" pairs ending in ";;".
            if (got < 3 || answer[0] != '\x05')
                continue;
            // The casts to quint8 stop bytes from 0x80 up being sign-extended. The stated length
            // is capped by what arrived: the bytes 2C 01 state 300, but a datagram of 203 bytes
            // yields 200.
            const int length = qMin(int(quint8(answer[1]) | (quint8(answer[2]) << 8)), int(got) - 3);
            const QStringList parts = QString::fromLatin1(answer + 3, length).split(QLatin1Char(';'));
            bool ours = false;
            QString tcp;
            // Steps over key and value together: "InstanceName;SALES;tcp;1435;;" gives SALES, then
            // 1435, and the empty key after them ends the loop.
            for (qsizetype k = 0; k + 1 < parts.size(); k += 2) {
                if (parts[k].isEmpty())
                    break;
                if (parts[k].compare(QLatin1String("InstanceName"), Qt::CaseInsensitive) == 0)
                    ours = parts[k + 1].compare(instance, Qt::CaseInsensitive) == 0;
                else if (parts[k].compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0)
                    tcp = parts[k + 1];
            }
            // A reply about another instance is ignored and the waiting goes on.
            if (!ours)
                continue;
            bool ok = false;
            // An instance without a "tcp" entry leaves the text empty, so the conversion fails and
            // ok is false.
            const int port = tcp.toInt(&ok);
            closeAll();
            if (!ok || port < 1 || port > 65535)
                fail(QStringLiteral("08001"),
                     QStringLiteral("Unable to connect: instance \"%1\" on \"%2\" takes no TCP connections")
                         .arg(instance, host));
            Endpoint endpoint = a.endpoint;
            setPort(endpoint.address, port);
            endpoint.port = port;
            return endpoint;
        }
    }
}

// Finds the sockets by going through the process's own descriptors in /proc, which reaches those
// opened inside a library as well. The descriptors returned are not duplicated, so they still
// belong to whoever opened them.
std::vector<int> socketsConnectedTo(const Endpoint &endpoint)
{
    std::vector<int> found;
    // QDir::System is needed for sockets to be listed; QDir::Files alone leaves them out.
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &entry : entries) {
        bool ok = false;
        const int fd = entry.toInt(&ok);
        struct stat info
        {
        };
        // A descriptor may have been closed since the listing, in which case fstat fails and it is
        // skipped.
        if (!ok || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
            continue;
        sockaddr_storage peer {};
        socklen_t peerLength = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0
            && sameAddress(peer, endpoint.address))
            found.push_back(fd);
    }
    return found;
}

// Looks without waiting and without reading, so data meant for the socket's owner stays in place.
// Unread data alone is no loss: POLLIN is asked for but not tested. A negative descriptor counts
// as not lost.
bool socketLost(int fd)
{
    if (fd < 0)
        return false;
    pollfd p {fd, short(POLLIN | POLLRDHUP), 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// ---- the watcher ----

struct TLinkWatch::Entry
{
    int fd = -1;
    qint64 limitMs = 0; // time-out plus grace
    QElapsedTimer started;
    // Atomic because cut() reads it without the watcher's mutex, while the watcher thread may be
    // setting it.
    std::atomic<bool> cut {false};
};

namespace {

// One thread for the whole process, started with the first watch and never stopped (the state is never freed,
// so the thread cannot outlive it at exit).
struct Watcher
{
    // Guards the entries and the running flag, and is held while the entries are examined.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<TLinkWatch::Entry>> entries;
    bool running = false;

    static Watcher &instance()
    {
        static Watcher *watcher = new Watcher;
        return *watcher;
    }

    void add(const std::shared_ptr<TLinkWatch::Entry> &entry)
    {
        std::lock_guard lock(mutex);
        entries.push_back(entry);
        // Tested and set under the mutex, so that watches added at the same time start only one
        // thread.
        if (!running) {
            running = true;
            std::thread([this] { run(); }).detach();
        }
        changed.notify_all();
    }

    // Once this returns, the watcher no longer touches the entry's descriptor. The watch must
    // therefore end before the descriptor is closed, or its number could be reused by another
    // connection and that one shut down.
    void remove(const std::shared_ptr<TLinkWatch::Entry> &entry)
    {
        std::lock_guard lock(mutex);
        std::erase(entries, entry);
    }

    void run()
    {
        constexpr auto kStep = std::chrono::milliseconds(200);
        std::unique_lock lock(mutex);
        for (;;) {
            // With nothing to watch the thread sleeps here until add() wakes it, rather than
            // waking at every step.
            changed.wait(lock, [this] { return !entries.empty(); });
            for (const auto &entry : entries) {
                if (entry->cut)
                    continue;
                const qint64 elapsed = entry->started.elapsed();
                // Silence can't exceed the elapsed time, so before the limit there is no need to
                // ask the kernel.
                if (elapsed <= entry->limitMs)
                    continue;
                tcp_info info {};
                socklen_t length = sizeof info;
                if (::getsockopt(entry->fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
                    continue;
                // Silent for the time-out and the grace since the command started or the server last sent
                // something, and the client's last word (the driver's cancel) left unanswered for the grace.
                const qint64 silence = qMin<qint64>(elapsed, info.tcpi_last_data_recv);
                if (silence > entry->limitMs
                    && info.tcpi_last_data_sent >= quint32(TLinkWatch::kCancelGraceSeconds) * 1000) {
                    ::shutdown(entry->fd, SHUT_RDWR);
                    entry->cut = true;
                }
            }
            // Releases the mutex for up to one step, which is when watches can be added or
            // removed.
            changed.wait_for(lock, kStep);
        }
    }
};

} // namespace

// A negative descriptor or a time-out of 0 or less means no watch: the entry stays null, and the
// destructor and cut() allow for that.
TLinkWatch::TLinkWatch(int fd, int timeoutSeconds)
{
    if (fd < 0 || timeoutSeconds <= 0)
        return;
    m_entry = std::make_shared<Entry>();
    m_entry->fd = fd;
    // Widened to 64 bits before multiplying, so a large time-out in seconds can't overflow as
    // milliseconds.
    m_entry->limitMs = (qint64(timeoutSeconds) + kCancelGraceSeconds) * 1000;
    m_entry->started.start();
    Watcher::instance().add(m_entry);
}

TLinkWatch::~TLinkWatch()
{
    if (m_entry)
        Watcher::instance().remove(m_entry);
}

// True once the watcher has shut the connection down, which lets a caller tell that from a link
// lost for another reason.
bool TLinkWatch::cut() const
{
    return m_entry && m_entry->cut;
}

} // namespace molvar::odbc
