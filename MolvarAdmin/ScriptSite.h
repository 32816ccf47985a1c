#pragma once

#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "AdminSite.h"
#include "ConnectionString.h"
#include "Console.h"
#include "FtpClient.h"
#include "ListingRule.h"
#include "MolvarError.h"
#include "ScriptCommands.h"

// A site's script manager without its window: a site connection, version query and command of its own, as the
// window has them, and the script server's client.
class TScriptSite final
{
public:
    TScriptSite(TAdminSite &site, TConsole &console)
        : m_site(site)
        , m_connections {m_ftp, m_database, m_version, m_command}
        , m_commands(m_connections, console, ScriptPublisherKey(site.Store()),
                     DefaultScriptFolder(site.ProgramFolder()))
    {
        ConfigureScriptComponents(m_connections);
        m_commands.setLockFolder(site.ProgramFolder());
        m_commands.setTargetText(
            QStringLiteral("%1 op %2").arg(SiteDatabaseName(site.Fields().zosId), site.Fields().sqlServer.trimmed()));
        // A pinned server's first certificate is asked about as on the site's own connections.
        m_database.setCertificateQuestion(site.Connections().ado2.certificateQuestion());
        QObject::connect(&m_database, &TADOConnection::beforeConnect,
                         [this] { m_database.setConnectionString(SiteDatabaseConnectionString(m_site.Fields())); });
    }
    ~TScriptSite()
    {
        if (m_ftp.Connected())
            m_ftp.Disconnect();
    }

    TScriptSite(const TScriptSite &) = delete;
    TScriptSite &operator=(const TScriptSite &) = delete;

    TScriptCommands &Commands() { return m_commands; }
    // The database's version as Login read it.
    QString Versie() const { return m_versie; }

    // Reads the site database's version and logs in to the site's script server (the password may come from the
    // environment); gives the version key of the listing.
    QString Login(bool passive)
    {
        const TVersionRecord version = m_commands.ReadVersion();
        m_versie = version.versie;
        m_commands.CloseVersion();
        LoginServer(passive);
        return VersionKey(version.versie);
    }

    // Logs in to the site's script server only.
    void LoginServer(bool passive)
    {
        TScriptServer server = ScriptServerOf(m_site.Store(), passive);
        server.password = m_site.FtpPassword();
        try {
            m_commands.Login(server);
        } catch (const EMolvarError &error) {
            // Over many sites, the message says which script server refused.
            throw EMolvarError(QStringLiteral("Script server %1: %2").arg(server.server, error.message()));
        }
    }

private:
    TAdminSite &m_site;
    TFtpClient m_ftp;
    TADOConnection m_database;
    TADOQuery m_version;
    TADOCommand m_command;
    TScriptConnections m_connections;
    TScriptCommands m_commands;
    QString m_versie;
};
