#include "SqlServerStandIn.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include <utility>

SqlServerStandIn::SqlServerStandIn(QString user, QString password)
    : m_user(std::move(user))
    , m_password(std::move(password))
{ }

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
    const bool verbose = qEnvironmentVariableIntValue("MOLVAR_STANDIN_VERBOSE") != 0;
    QStringList args {script,
                      QStringLiteral("--port"),
                      QStringLiteral("0"),
                      QStringLiteral("--data-dir"),
                      m_dir->path(),
                      QStringLiteral("--user"),
                      m_user,
                      QStringLiteral("--stdin-lifeline")};
    if (verbose)
        args << QStringLiteral("--verbose");
    // The password goes through the environment, so it never shows in a process list.
    QProcessEnvironment env;
    env.insert(QStringLiteral("STANDIN_PASSWORD"), m_password);
    m_port = m_process.start(QStringLiteral("the stand-in"), args, env, verbose);
    m_error = m_process.errorString();
    return m_port > 0;
}

void SqlServerStandIn::stop()
{
    m_process.stop();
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
    return QLatin1Char('{') + value + QLatin1Char('}');
}

QString SqlServerStandIn::odbcConnectionString(const QString &database) const
{
    return QStringLiteral("Driver=FreeTDS;Server=127.0.0.1;Port=%1;Database=%2;UID=%3;PWD=%4;TDS_Version=7.4;")
        .arg(m_port)
        .arg(odbcBraced(database), odbcBraced(m_user), odbcBraced(m_password));
}
