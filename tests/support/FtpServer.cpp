/*
 * Turns an Options value into the command line of a Python FTP server and runs that server through
 * PythonPeerProcess. start() builds the arguments, hands over the password and keeps the port the
 * peer reports, which server() then puts into an address. The served folder and the folder of the
 * command log are made with the object and live as long as it does, so files put in place before
 * start() are served, and they are still there after a stop() and a new start(). The port is 0
 * before start(), after stop() and after a failed start.
 */
#include "FtpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <utility>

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
    return PythonPeerProcess::supportScript(QStringLiteral("ftp_server.py"));
}

bool FtpServer::start()
{
    // A second start() replaces the running server, so m_port never refers to a process that this
    // call has ended.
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
    // Every entry becomes a flag and value pair of its own: refuse = {"a", "b"} gives "--refuse a
    // --refuse b". An empty list adds nothing, and the same holds for the lists below.
    for (const QString &name : m_options.refuse)
        args << QStringLiteral("--refuse") << name;
    for (const QString &name : m_options.dropOn)
        args << QStringLiteral("--drop-on") << name;
    for (const QString &line : m_options.extraLines)
        args << QStringLiteral("--extra-line") << line;
    for (const QString &command : m_options.unknown)
        args << QStringLiteral("--unknown") << command;
    for (const QString &name : m_options.shortOn)
        args << QStringLiteral("--short-on") << name;
    for (const QString &name : m_options.stallOn)
        args << QStringLiteral("--stall-on") << name;
    if (m_options.announceSize)
        args << QStringLiteral("--announce-size");
    if (!m_options.loginReply.isEmpty())
        args << QStringLiteral("--login-reply") << m_options.loginReply;
    if (m_options.listingBytes > 0)
        args << QStringLiteral("--huge-listing") << QString::number(m_options.listingBytes);
    if (m_options.refuseRoot)
        args << QStringLiteral("--refuse-root");
    if (m_options.dropListing)
        args << QStringLiteral("--drop-listing");
    if (m_options.noRest)
        args << QStringLiteral("--no-rest");
    if (m_options.echoPassword)
        args << QStringLiteral("--echo-password");
    // The certificate alone decides whether TLS is asked for; a key without a certificate is not
    // passed on.
    if (!m_options.tlsCertificate.isEmpty())
        args << QStringLiteral("--tls-cert") << m_options.tlsCertificate << QStringLiteral("--tls-key")
             << m_options.tlsKey;
    if (!m_options.tlsMaxVersion.isEmpty())
        args << QStringLiteral("--tls-max-version") << m_options.tlsMaxVersion;
    // The log lies in a folder of its own, not under the root, so it does not turn up among the
    // files served.
    args << QStringLiteral("--command-log") << m_logDir.filePath(QStringLiteral("commands.log"));
    if (verbose)
        args << QStringLiteral("--verbose");
    QProcessEnvironment env;
    // The password goes through the environment, which keeps it out of the process's argument
    // list. Only this addition is set here; PythonPeerProcess::start() lays it over the system
    // environment.
    env.insert(QStringLiteral("FTP_PASSWORD"), m_options.password);
    m_port = m_process.start(QStringLiteral("the FTP server"), args, env, verbose);
    m_error = m_process.errorString();
    return m_port > 0;
}

void FtpServer::stop()
{
    m_process.stop();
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
    // A short write counts as a failure. Folders are not created, so a name such as "sub/a.txt"
    // needs "sub" to exist in the root already.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QStringList FtpServer::receivedCommands() const
{
    QFile log(m_logDir.filePath(QStringLiteral("commands.log")));
    // A log that cannot be opened, as before the first start, reads as no commands received.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
