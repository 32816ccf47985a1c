#include "AdminSite.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

TAdminSite::TAdminSite(const QString &settingsPath)
    : m_programFolder(QFileInfo(settingsPath).absolutePath() + QLatin1Char('/'))
    , m_store(TSettingsStore::TFile {QFileInfo(settingsPath).absoluteFilePath()})
{
    ConfigureSiteComponents(Connections());
    QObject::connect(&m_ado, &TADOConnection::beforeConnect,
                     [this] { m_ado.setConnectionString(CurrentDatabaseConnectionString(m_fields)); });
    QObject::connect(&m_ado2, &TADOConnection::beforeConnect,
                     [this] { m_ado2.setConnectionString(SiteDatabaseConnectionString(m_fields)); });
    for (TADOConnection *connection : {&m_ado, &m_ado2}) {
        QObject::connect(connection, &TADOConnection::afterConnect, [this] {
            if (!m_pendingFingerprint.isEmpty())
                m_store.keepSqlFingerprint(std::exchange(m_pendingFingerprint, QString()));
        });
    }
}

bool TAdminSite::Load(QString &problem)
{
    const QString path = QDir::toNativeSeparators(m_store.filePath());
    const QFileInfo info(m_store.filePath());
    if (!info.exists()) {
        problem = QStringLiteral("Het instellingenbestand %1 bestaat niet.").arg(path);
        return false;
    }
    m_store.read(false);
    if (m_store.readProblem()) {
        problem = QStringLiteral("Het instellingenbestand %1 kon niet gelezen worden.").arg(path);
        return false;
    }
    m_fields = StartupFields(m_programFolder);
    m_store.apply(m_fields);
    if (!m_store.secretsProblem().isEmpty())
        m_warning = TSettingsStore::UnopenedSecretsText(m_store.secretsProblem());
    if (const QString password = qEnvironmentVariable("MOLVAR_SQL_PASSWORD"); !password.isEmpty())
        m_fields.paswoord = password;
    return true;
}

void TAdminSite::TrustFingerprint(const QString &fingerprint)
{
    const bool firstPin = m_fields.sqlVersleuteling == TSqlEncryption::Vastgezet && m_fields.sqlVingerafdruk.isEmpty();
    m_fields.sqlVersleuteling = TSqlEncryption::Vastgezet;
    m_fields.sqlVingerafdruk = fingerprint;
    // Kept once a connection has shown that the server's certificate has it.
    m_pendingFingerprint = firstPin ? fingerprint : QString();
}

QString TAdminSite::FtpPassword() const
{
    const QString password = qEnvironmentVariable("MOLVAR_FTP_PASSWORD");
    return password.isEmpty() ? m_store.ftpPaswoord() : password;
}

bool TAdminSite::SaveFields(QString &problem)
{
    const QString path = QDir::toNativeSeparators(m_store.filePath());
    if (!m_store.collect(m_fields) || !m_store.write()) {
        problem = QStringLiteral("Het instellingenbestand %1 kon niet geschreven worden.").arg(path);
        return false;
    }
    if (!m_store.unsealedProblem().isEmpty())
        problem = TSettingsStore::UnsealedSecretText(m_store.unsealedProblem());
    return true;
}
