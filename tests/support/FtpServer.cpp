#include "FtpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <utility>

namespace {

const char *const kPython = "/usr/bin/python3";
constexpr int kStartTimeoutMs = 15000;

} // namespace

FtpServer::FtpServer()
    : FtpServer(Options())
{ }

FtpServer::FtpServer(Options options)
    : m_options(std::move(options))
    , m_dir(std::make_unique<QTemporaryDir>())
{ }

FtpServer::~FtpServer()
{
    stop();
}

QString FtpServer::scriptPath()
{
    QString root = qEnvironmentVariable("MOLVAR_SOURCE_DIR");
    if (root.isEmpty())
        root = QStringLiteral(MOLVAR_SOURCE_DIR);
    return QDir(root).filePath(QStringLiteral("tests/support/ftp_server.py"));
}

bool FtpServer::start()
{
    stop();
    m_error.clear();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot create the root folder: ") + m_dir->errorString();
        return false;
    }
    const QString script = scriptPath();
    if (!QFileInfo::exists(script)) {
        m_error = QStringLiteral("FTP server script not found: ") + script;
        return false;
    }
    const bool verbose = qEnvironmentVariableIntValue("MOLVAR_FTP_VERBOSE") != 0;
    QStringList args {script,
                      QStringLiteral("--root"),
                      m_dir->path(),
                      QStringLiteral("--user"),
                      m_options.user,
                      QStringLiteral("--idle-timeout"),
                      QString::number(m_options.idleTimeout),
                      QStringLiteral("--stdin-lifeline")};
    for (const QString &name : m_options.refuse)
        args << QStringLiteral("--refuse") << name;
    for (const QString &name : m_options.dropOn)
        args << QStringLiteral("--drop-on") << name;
    for (const QString &line : m_options.extraLines)
        args << QStringLiteral("--extra-line") << line;
    if (m_options.dropListing)
        args << QStringLiteral("--drop-listing");
    if (m_options.noRest)
        args << QStringLiteral("--no-rest");
    if (m_options.echoPassword)
        args << QStringLiteral("--echo-password");
    if (verbose)
        args << QStringLiteral("--verbose");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FTP_PASSWORD"), m_options.password);
    env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(verbose ? QProcess::ForwardedErrorChannel : QProcess::SeparateChannels);
    m_process.start(QString::fromLatin1(kPython), args);
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(QString::fromLatin1(kPython), m_process.errorString());
        return false;
    }
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (line.startsWith(QLatin1String("PORT "))) {
                bool ok = false;
                m_port = line.mid(5).toInt(&ok);
                if (ok && m_port > 0)
                    return true;
            }
            continue;
        }
        if (m_process.state() != QProcess::Running)
            break;
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    m_error = QStringLiteral("the FTP server did not report its port: ")
        + QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed();
    stop();
    return false;
}

void FtpServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    m_port = 0;
}

QString FtpServer::server() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString FtpServer::root() const
{
    return m_dir->path();
}

bool FtpServer::putFile(const QString &name, const QByteArray &content) const
{
    QFile file(QDir(m_dir->path()).filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
