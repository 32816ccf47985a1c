/*
 * Runs a Python HTTP or HTTPS server over a temporary folder through PythonPeerProcess. Each
 * start() makes that folder anew, with the served files under "www" and the request log,
 * certificate and key beside it, out of reach of the served root. Files therefore have to be added
 * after start(), and a restart begins with an empty root. stop() ends the process but keeps the
 * folder, so requests() can still be read afterwards.
 */
#include "HttpTestServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

HttpTestServer::HttpTestServer(bool https, QString certificateName)
    : m_https(https)
    , m_certificateName(std::move(certificateName))
{ }

HttpTestServer::~HttpTestServer()
{
    stop();
}

QString HttpTestServer::scriptPath()
{
    return PythonPeerProcess::supportScript(QStringLiteral("http_server.py"));
}

QString HttpTestServer::root() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("www")) : QString();
}

QString HttpTestServer::certificateFile() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("cert.pem")) : QString();
}

// Needs m_dir, as key and certificate are written there. The host stands in subjectAltName as well
// as in CN, as an IP entry for the default address and as a DNS entry for a given name, because
// clients match the two kinds separately. -nodes leaves the key without a passphrase, so no prompt
// can block the run.
bool HttpTestServer::makeCertificate()
{
    QProcess openssl;
    openssl.start(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
         QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
         QStringLiteral("/CN=") + (m_certificateName.isEmpty() ? QStringLiteral("127.0.0.1") : m_certificateName),
         QStringLiteral("-addext"),
         m_certificateName.isEmpty() ? QStringLiteral("subjectAltName=IP:127.0.0.1")
                                     : QStringLiteral("subjectAltName=DNS:") + m_certificateName,
         QStringLiteral("-keyout"), m_dir->filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
         certificateFile()});
    // waitForFinished() also fails when openssl could not be started; its stderr is then empty and
    // errorString() carries the reason.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl could not make a certificate: ")
            + QString::fromLocal8Bit(openssl.readAllStandardError()) + openssl.errorString();
        return false;
    }
    return true;
}

bool HttpTestServer::start()
{
    stop();
    m_error.clear();
    // Replacing the pointer deletes the folder of an earlier run, which is why the old server is
    // stopped first.
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid() || !QDir(m_dir->path()).mkdir(QStringLiteral("www"))) {
        m_error = QStringLiteral("cannot create a folder to serve");
        return false;
    }
    QStringList args {scriptPath(),
                      QStringLiteral("--root"),
                      root(),
                      QStringLiteral("--port"),
                      QStringLiteral("0"),
                      QStringLiteral("--log"),
                      m_dir->filePath(QStringLiteral("requests.log")),
                      QStringLiteral("--stdin-lifeline")};
    // The certificate has to be on disk before the server starts, since its path goes into the
    // arguments.
    if (m_https) {
        if (!makeCertificate())
            return false;
        args << QStringLiteral("--cert") << certificateFile() << QStringLiteral("--key")
             << m_dir->filePath(QStringLiteral("key.pem"));
    }
    m_port = m_process.start(QStringLiteral("the HTTP server"), args);
    m_error = m_process.errorString();
    return m_port > 0;
}

void HttpTestServer::stop()
{
    m_process.stop();
    m_port = 0;
}

QString HttpTestServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

QString HttpTestServer::url(const QString &path) const
{
    // Give the path without a leading slash and already encoded: "a/b.txt" is appended as it
    // stands after the one slash added here.
    return baseUrl() + QLatin1Char('/') + path;
}

QString HttpTestServer::addFile(const QString &name, const QByteArray &content) const
{
    const QString path = QDir(root()).filePath(name);
    // Creates missing folders on the way, so a name like "sub/a.txt" works. start() must have run,
    // because root() is empty until then and the name would resolve against the current folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return path;
}

QStringList HttpTestServer::requests() const
{
    // Without a folder the file name is empty, open() fails and the list comes back empty.
    QFile log(m_dir ? m_dir->filePath(QStringLiteral("requests.log")) : QString());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
