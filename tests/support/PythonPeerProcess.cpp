/*
 * Runs a Python script as a child process and learns from its standard output which port it
 * listens on. start() blocks while it reads lines until the port appears, the peer ends or the
 * time is up, and needs no event loop; on failure it leaves no process behind. stop() serves the
 * destructor, a restart and the failure path alike, and does nothing when no process runs.
 */
#include "PythonPeerProcess.h"

#include <QDeadlineTimer>
#include <QDir>

namespace {

const char *const kPython = "/usr/bin/python3";
constexpr int kStartTimeoutMs = 15000;

} // namespace

PythonPeerProcess::~PythonPeerProcess()
{
    stop();
}

QString PythonPeerProcess::supportScript(const QString &fileName)
{
    // The environment variable wins over the path compiled in under the same name.
    QString root = qEnvironmentVariable("MOLVAR_SOURCE_DIR");
    if (root.isEmpty())
        root = QStringLiteral(MOLVAR_SOURCE_DIR);
    return QDir(root).filePath(QStringLiteral("tests/support/") + fileName);
}

int PythonPeerProcess::start(const QString &peerName, const QStringList &args, const QProcessEnvironment &extraEnv,
                             bool forwardStderr)
{
    stop();
    m_error.clear();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Later inserts win: extraEnv overrides the system's variables, and the bytecode setting
    // overrides both, which keeps Python from writing cache files into the source tree.
    env.insert(extraEnv);
    env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(forwardStderr ? QProcess::ForwardedErrorChannel : QProcess::SeparateChannels);
    m_process.start(QString::fromLatin1(kPython), args);
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(QString::fromLatin1(kPython), m_process.errorString());
        return 0;
    }
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (line.startsWith(QLatin1String("PORT "))) {
                bool ok = false;
                // "PORT 40123" gives 40123, the text after the five characters of the prefix.
                // Other lines, and a port that is not a positive number, are skipped.
                const int port = line.mid(5).toInt(&ok);
                if (ok && port > 0)
                    return port;
            }
            continue;
        }
        // Looked at only once no full line is buffered, so a port printed just before the peer
        // ended is still found.
        if (m_process.state() != QProcess::Running)
            break;
        // At least 1 ms, as the remaining time may have reached 0 since the loop's check.
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    // Stderr is empty here when it was forwarded.
    m_error = peerName + QStringLiteral(" did not report its port: ")
        + QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed();
    stop();
    return 0;
}

void PythonPeerProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Closing stdin and the terminate request go out together; kill() follows only after 5 s
        // without an end.
        m_process.closeWriteChannel();
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}
