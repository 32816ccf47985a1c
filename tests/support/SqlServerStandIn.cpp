#include "SqlServerStandIn.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <utility>

namespace {

const char *const kPython = "/usr/bin/python3";
constexpr int kStartTimeoutMs = 15000;

} // namespace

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
    QString root = qEnvironmentVariable("MOLVAR_SOURCE_DIR");
    if (root.isEmpty())
        root = QStringLiteral(MOLVAR_SOURCE_DIR);
    return QDir(root).filePath(QStringLiteral("tests/support/sqlserver_standin.py"));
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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STANDIN_PASSWORD"), m_password);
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
    m_error = QStringLiteral("the stand-in did not report its port: ")
        + QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed();
    stop();
    return false;
}

void SqlServerStandIn::stop()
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

bool SqlServerStandIn::isRunning() const
{
    return m_process.state() == QProcess::Running && m_port > 0;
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
