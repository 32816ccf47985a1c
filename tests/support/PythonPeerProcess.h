#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A test peer written in Python (a script of tests/support, run with /usr/bin/python3) as the launchers of this
// folder start it: the script prints one line "PORT <n>" once it listens, and, given --stdin-lifeline, ends when
// its stdin closes, so it never outlives the test process (see peer_process.py). The process ends with this
// object.
class PythonPeerProcess final
{
public:
    PythonPeerProcess() = default;
    ~PythonPeerProcess();

    PythonPeerProcess(const PythonPeerProcess &) = delete;
    PythonPeerProcess &operator=(const PythonPeerProcess &) = delete;

    // Starts /usr/bin/python3 with args (the script first) in this process's environment plus extraEnv, and waits
    // (at most 15 s) for the port line. Returns the port, or 0 on failure; errorString() then says why, naming the
    // peer as `peerName` ("the FTP server"). With forwardStderr the peer's stderr goes to this process's.
    int start(const QString &peerName, const QStringList &args, const QProcessEnvironment &extraEnv = {},
              bool forwardStderr = false);
    // Closes the peer's stdin and asks it to end; kills it when it has not ended within 5 s.
    void stop();
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // The peer's process, for tests that stop (SIGSTOP) or kill it; 0 when it is not running.
    qint64 processId() const { return m_process.processId(); }
    QString errorString() const { return m_error; }

    // The path of a script of tests/support (the source tree named by MOLVAR_SOURCE_DIR, when that is set).
    static QString supportScript(const QString &fileName);

private:
    QProcess m_process;
    QString m_error;
};
