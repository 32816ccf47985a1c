/*
 * Binds one settings file to the fields, passwords and two database connections a command works
 * with. The fields are filled once, by Load for an existing file or by Create for a missing one;
 * both lay down the start-up fields first and then apply the store over them. Connection strings
 * are built from those fields at the moment of connecting, so a later SetFields or
 * TrustFingerprint still reaches the next connect. A given fingerprint waits in a pending member
 * until a connection has succeeded, and SaveFields takes the fields back through the store to
 * disk.
 */
#include "AdminSite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// The path is made absolute without resolving symbolic links, so one file reached along two links
// has two names. The file need not exist.
QString SiteName(const QString &settingsPath)
{
    return QDir::toNativeSeparators(QFileInfo(settingsPath).absoluteFilePath());
}

QString TAdminSite::ForeignOwner() const
{
    const uid_t me = ::geteuid();
    for (const QString &path : {m_store.filePath(), m_programFolder}) {
        struct stat st
        {
        };
        // A path that cannot be examined is passed over: a site without a settings file yet is
        // judged by its folder alone.
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || st.st_uid == me)
            continue;
        // getpwuid gives null for a uid without an account entry, for example a deleted user; the
        // number then takes the place of the name.
        const struct passwd *owner = ::getpwuid(st.st_uid);
        const QString name = owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(st.st_uid);
        // Both values go in with one arg call, so a percent sign in the path is not taken for a
        // placeholder.
        return QStringLiteral("%1 is van de gebruiker %2; deze opdracht schrijft in de map van de site en wordt "
                              "daarom niet uitgevoerd. Voer haar uit als %2.")
            .arg(QDir::toNativeSeparators(path), name);
    }
    return {};
}

TAdminSite::TAdminSite(const QString &settingsPath)
    : m_programFolder(QFileInfo(settingsPath).absolutePath() + QLatin1Char('/'))
    , m_store(TSettingsStore::TFile {QFileInfo(settingsPath).absoluteFilePath()})
{
    ConfigureSiteComponents(Connections());
    // The fields are still unfilled in the constructor, so the string has to wait for the connect
    // itself.
    QObject::connect(&m_ado, &TADOConnection::beforeConnect,
                     [this] { m_ado.setConnectionString(CurrentDatabaseConnectionString(m_fields)); });
    QObject::connect(&m_ado2, &TADOConnection::beforeConnect,
                     [this] { m_ado2.setConnectionString(SiteDatabaseConnectionString(m_fields)); });
    // Whichever connection succeeds first hands over the pending fingerprint; the exchange empties
    // it, so the other one stores nothing again.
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
    if (!m_store.readRefusal().isEmpty()) {
        problem = QStringLiteral("Het instellingenbestand %1 kon niet gelezen worden: %2.")
                      .arg(path, m_store.readRefusal());
        return false;
    }
    if (m_store.readProblem()) {
        problem = QStringLiteral("Het instellingenbestand %1 kon niet gelezen worden.").arg(path);
        return false;
    }
    // Start-up values come before the stored ones; the other way round they would overwrite what
    // the file says.
    m_fields = StartupFields(m_programFolder);
    m_store.apply(m_fields);
    // Secrets that stay closed do not fail the load, since the password can still come from the
    // environment or not be needed.
    if (!m_store.secretsProblem().isEmpty())
        m_warning = TSettingsStore::UnopenedSecretsText(m_store.secretsProblem());
    // Has to follow apply, or the stored password would replace this one. A variable set to
    // nothing counts as not set.
    if (const QString password = qEnvironmentVariable("MOLVAR_SQL_PASSWORD"); !password.isEmpty())
        m_fields.paswoord = password;
    return true;
}

bool TAdminSite::Create(QString &problem)
{
    const QString path = QDir::toNativeSeparators(m_store.filePath());
    // The existence test follows links and is false for a dangling one; the second test refuses
    // that case too.
    if (QFileInfo::exists(m_store.filePath()) || QFileInfo(m_store.filePath()).isSymLink()) {
        problem = QStringLiteral("Het instellingenbestand %1 bestaat al.").arg(path);
        return false;
    }
    if (!QDir().mkpath(m_programFolder)) {
        problem = QStringLiteral("De map %1 kon niet gemaakt worden.").arg(QDir::toNativeSeparators(m_programFolder));
        return false;
    }
    MakeWorkingFolders(m_programFolder);
    m_fields = StartupFields(m_programFolder);
    // An empty store, as a first start reads it: nothing stored, the start-up fields stand.
    m_store.read(false);
    m_store.apply(m_fields);
    // Set only once the folder is there; SaveFields reads it to restrict the new file to its
    // owner.
    m_new = true;
    return true;
}

QString TAdminSite::FailureHint(const QString &failure) const
{
    // With a password in the fields the server refused that password, and its own message is
    // enough; the hint is for a login that went without one.
    if (failure.contains(QLatin1String("Login failed")) && m_fields.paswoord.isEmpty()
        && !m_store.secretsProblem().isEmpty())
        return QStringLiteral("Er is geen wachtwoord gestuurd: het bewaarde wachtwoord in %1 kon niet geopend worden "
                              "(beveiligd met de sleutel van een andere gebruiker, of de sleutel ontbreekt). Voer de "
                              "opdracht uit als de gebruiker die het bewaarde, of geef het in MOLVAR_SQL_PASSWORD.")
            .arg(QDir::toNativeSeparators(m_store.filePath()));
    static const char *const unreachable[] = {"Unable to connect", "Login timeout expired",
                                              "The connection to the database server failed", "Connection refused"};
    for (const char *words : unreachable) {
        if (!failure.contains(QLatin1String(words)))
            continue;
        // "host", "host,port" or "host\instance", as the settings hold the server.
        const QString server = m_fields.sqlServer.trimmed();
        // "db01" gives port 1433, "db01,1444" port 1444 and "db01\SITE" the instance SITE. With
        // "db01\SITE,1444" the comma is tested first, so the port is named; the cut at the
        // backslash afterwards leaves db01 as host.
        QString host = server.section(QLatin1Char(','), 0, 0);
        QString where;
        if (server.contains(QLatin1Char(',')))
            where = QStringLiteral("poort %1").arg(server.section(QLatin1Char(','), 1).trimmed());
        else if (server.contains(QLatin1Char('\\')))
            where = QStringLiteral("de instantie %1").arg(server.section(QLatin1Char('\\'), 1));
        else
            where = QStringLiteral("poort 1433");
        host = host.section(QLatin1Char('\\'), 0, 0);
        return QStringLiteral("De SQL Server %1 (%2 op %3) is niet bereikbaar. Draait de server, en luistert ze op %2?")
            .arg(server, where, host);
    }
    return {};
}

void TAdminSite::TrustFingerprint(const QString &fingerprint, bool keep)
{
    // Must be worked out before the assignments below, which change both fields it looks at.
    const bool firstPin = m_fields.sqlVersleuteling == TSqlEncryption::Vastgezet && m_fields.sqlVingerafdruk.isEmpty();
    m_fields.sqlVersleuteling = TSqlEncryption::Vastgezet;
    m_fields.sqlVingerafdruk = fingerprint;
    // Kept once a connection has shown that the server's certificate has it.
    m_pendingFingerprint = firstPin && keep ? fingerprint : QString();
}

QString TAdminSite::FtpPassword() const
{
    const QString password = qEnvironmentVariable("MOLVAR_FTP_PASSWORD");
    return password.isEmpty() ? m_store.ftpPaswoord() : password;
}

bool TAdminSite::SaveFields(QString &problem)
{
    const QString path = QDir::toNativeSeparators(m_store.filePath());
    // The write is reached only when collect succeeded, and one text covers both failures.
    if (!m_store.collect(m_fields) || !m_store.write()) {
        problem = QStringLiteral("Het instellingenbestand %1 kon niet geschreven worden.").arg(path);
        return false;
    }
    // A new site's settings file holds its (sealed) passwords: its owner alone reads it.
    if (m_new)
        QFile::setPermissions(m_store.filePath(), QFile::ReadOwner | QFile::WriteOwner);
    // The file has been written by now, so the result stays true and the caller has to look at the
    // problem text even then. Only filled-in secrets are listed, as an empty one had nothing to
    // lose.
    if (!m_store.unsealedProblem().isEmpty()) {
        QStringList lost;
        if (!m_fields.paswoord.isEmpty())
            lost << QStringLiteral("het wachtwoord (P_PASWOORD)");
        if (!m_fields.pincode.isEmpty())
            lost << QStringLiteral("de pincode (P_PINCODE)");
        problem = TSettingsStore::UnsealedSecretText(m_store.unsealedProblem());
        if (!lost.isEmpty())
            problem += QStringLiteral("\nNiet bewaard: %1.").arg(lost.join(QStringLiteral(", ")));
    }
    return true;
}
