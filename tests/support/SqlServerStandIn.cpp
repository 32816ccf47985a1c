/*
 * Runs a Python script as a child process that plays a SQL Server, and hands tests the address and
 * login to reach it. start() clears away the previous run, makes a new data directory, settles the
 * certificate and builds the argument list; m_process then launches the script and returns its
 * port. dataSource() and odbcConnectionString() build their texts from that port, so they are
 * useful only after a successful start(). The TLS mode, certificate and statement log reach the
 * script only as arguments of start().
 */
#include "SqlServerStandIn.h"

#include "TestCertificates.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include <mutex>
#include <utility>

SqlServerStandIn::SqlServerStandIn(QString user, QString password, TlsMode tls)
    : m_user(std::move(user))
    , m_password(std::move(password))
    , m_tls(tls)
{ }

const TestCertificates *SqlServerStandIn::sharedCertificates(QString *error)
{
    // The statics keep the outcome for the whole process, failure included: a later call reports
    // the same error without trying again. The returned object stays owned here.
    static std::once_flag once;
    static std::unique_ptr<TestCertificates> certificates;
    static QString failure;
    std::call_once(once, [] {
        auto made = std::make_unique<TestCertificates>();
        if (made->make())
            certificates = std::move(made);
        else
            failure = made->errorString();
    });
    if (error)
        *error = failure;
    return certificates.get();
}

void SqlServerStandIn::setCertificate(const QString &certificateFile, const QString &keyFile, const QString &caFile)
{
    m_certificate = certificateFile;
    m_key = keyFile;
    m_ca = caFile;
}

SqlServerStandIn::~SqlServerStandIn()
{
    stop();
}

QString SqlServerStandIn::scriptPath()
{
    return PythonPeerProcess::supportScript(QStringLiteral("sqlserver_standin.py"));
}

bool SqlServerStandIn::start()
{
    // The old process must be gone before the new QTemporaryDir below replaces, and so deletes,
    // the directory it worked in.
    stop();
    m_error.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot create a data directory: ") + m_dir->errorString();
        return false;
    }
    const QString script = scriptPath();
    if (!QFileInfo::exists(script)) {
        m_error = QStringLiteral("stand-in script not found: ") + script;
        return false;
    }
    // One missing path is enough to replace all three, a CA set by the caller included.
    if (m_tls != TlsMode::None && (m_certificate.isEmpty() || m_key.isEmpty())) {
        QString problem;
        const TestCertificates *certificates = sharedCertificates(&problem);
        if (!certificates) {
            m_error = QStringLiteral("cannot make the stand-in's certificate: ") + problem;
            return false;
        }
        const QString server = QStringLiteral("server");
        setCertificate(certificates->certificate(server), certificates->key(server),
                       certificates->certificate(QStringLiteral("ca")));
    }
    // Unset or not a number reads as 0, so quiet.
    const bool verbose = qEnvironmentVariableIntValue("MOLVAR_STANDIN_VERBOSE") != 0;
    QStringList args {script,
                      QStringLiteral("--port"),
                      QStringLiteral("0"),
                      QStringLiteral("--data-dir"),
                      m_dir->path(),
                      QStringLiteral("--user"),
                      m_user,
                      QStringLiteral("--stdin-lifeline")};
    switch (m_tls) {
    case TlsMode::Offer:
    case TlsMode::Force:
        args << QStringLiteral("--tls") << QString::fromLatin1(m_tls == TlsMode::Force ? "force" : "offer")
             << QStringLiteral("--cert") << m_certificate << QStringLiteral("--key") << m_key;
        break;
    case TlsMode::None:
        args << QStringLiteral("--tls") << QStringLiteral("none");
        break;
    }
    if (verbose)
        args << QStringLiteral("--verbose");
    if (!m_statementLog.isEmpty())
        args << QStringLiteral("--statement-log") << m_statementLog;
    // The password goes through the environment, so it never shows in a process list.
    QProcessEnvironment env;
    env.insert(QStringLiteral("STANDIN_PASSWORD"), m_password);
    m_port = m_process.start(QStringLiteral("the stand-in"), args, env, verbose);
    // Copied on success too; only the port decides the result.
    m_error = m_process.errorString();
    return m_port > 0;
}

void SqlServerStandIn::stop()
{
    m_process.stop();
    // The data directory stays until the next start() or destruction, so its files can still be
    // looked at.
    m_port = 0;
}

bool SqlServerStandIn::isRunning() const
{
    return m_process.isRunning() && m_port > 0;
}

QString SqlServerStandIn::dataSource() const
{
    return QStringLiteral("127.0.0.1,%1").arg(m_port);
}

QString SqlServerStandIn::dataDir() const
{
    return m_dir ? m_dir->path() : QString();
}

QString SqlServerStandIn::odbcBraced(const QString &value)
{
    // The value "a;b" becomes "{a;b}", where the semicolon no longer ends it.
    return QLatin1Char('{') + value + QLatin1Char('}');
}

QString SqlServerStandIn::odbcConnectionString(const QString &database) const
{
    // The port goes in first; the three-argument arg() then fills %2 to %4 in one pass, so a
    // password that contains "%3" is not itself expanded.
    return QStringLiteral("Driver=FreeTDS;Server=127.0.0.1;Port=%1;Database=%2;UID=%3;PWD=%4;TDS_Version=7.4;")
        .arg(m_port)
        .arg(odbcBraced(database), odbcBraced(m_user), odbcBraced(m_password));
}
