#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// A TCP relay on a free port of 127.0.0.1 in front of a server, for tests of a server that stops answering:
// while frozen it neither reads nor forwards anything (the bytes wait in the kernel, as with a process that hangs),
// thawed it goes on where it stopped. A client that closes its side ends the matching server connection.
// Recording, it keeps every byte it passes on, for tests of what crosses the wire (a password, a statement).
class TcpProxy final
{
public:
    explicit TcpProxy(int targetPort);
    ~TcpProxy();
    TcpProxy(const TcpProxy &) = delete;
    TcpProxy &operator=(const TcpProxy &) = delete;

    // Listens and starts relaying; false when no port could be had.
    bool start();
    int port() const { return m_port; }
    // "127.0.0.1,<port>": the host,port form of a SQL Server data source.
    QString dataSource() const { return QStringLiteral("127.0.0.1,%1").arg(m_port); }

    // Once freeze() returns nothing more passes, not even bytes that were on their way.
    void freeze()
    {
        std::lock_guard lock(m_relaying);
        m_frozen = true;
    }
    void thaw() { m_frozen = false; }
    // Client connections taken so far, and those still relayed (a frozen relay drops a client that went away).
    int accepted() const { return m_accepted; }
    int open() const { return m_open; }

    // Every byte relayed, per client connection in the order they were taken: what the client sent and what the
    // server answered.
    QList<QByteArray> clientStreams() const
    {
        std::lock_guard lock(m_streams);
        return m_clientStreams;
    }
    QList<QByteArray> serverStreams() const
    {
        std::lock_guard lock(m_streams);
        return m_serverStreams;
    }
    // A man in the middle: the ENCRYPTION option of the server's first answer (the PRELOGIN answer) is replaced by
    // this value (0 OFF, 2 NOT_SUP) before the client gets it; -1 leaves it alone.
    void setPreloginEncryption(int value) { m_preloginEncryption = value; }
    // From now on keep (or stop keeping) every byte passed on; off at first.
    void setRecording(bool on) { m_recording = on; }
    // What the clients sent towards the server, and what the server sent back, as recorded so far: each
    // direction's bytes in the order they passed, the connections one after another as their bytes came.
    QByteArray clientBytes() const
    {
        std::lock_guard lock(m_recordLock);
        return m_fromClients;
    }
    QByteArray serverBytes() const
    {
        std::lock_guard lock(m_recordLock);
        return m_fromServer;
    }

private:
    void run();

    int m_targetPort;
    int m_port = 0;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_frozen {false};
    std::mutex m_relaying; // held while bytes are passed on
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_accepted {0};
    std::atomic<int> m_open {0};
    std::atomic<int> m_preloginEncryption {-1};
    mutable std::mutex m_streams;
    QList<QByteArray> m_clientStreams;
    QList<QByteArray> m_serverStreams;
    std::atomic<bool> m_recording {false};
    mutable std::mutex m_recordLock;
    QByteArray m_fromClients;
    QByteArray m_fromServer;
    std::thread m_thread;
};

// A UDP socket on a free port of 127.0.0.1 standing where the SQL Server Browser would be. Silent, it takes every
// question and answers none; given a port, it answers the question for `instance` with that TCP port.
class BrowserStandIn final
{
public:
    explicit BrowserStandIn(QString instance = {}, int tcpPort = 0);
    ~BrowserStandIn();
    BrowserStandIn(const BrowserStandIn &) = delete;
    BrowserStandIn &operator=(const BrowserStandIn &) = delete;

    bool start();
    int port() const { return m_port; }
    // Questions received so far.
    int questions() const { return m_questions; }

private:
    void run();

    QString m_instance;
    int m_tcpPort;
    int m_port = 0;
    int m_socket = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<int> m_questions {0};
    std::thread m_thread;
};
