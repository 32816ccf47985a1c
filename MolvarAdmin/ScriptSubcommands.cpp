// The script manager's commands: the scripts on the script server that the site database still needs, fetching
// them into the site's script folder, and running the local ones with the version stamp after each.
#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "AdminCommand.h"
#include "AdminSite.h"
#include "Console.h"
#include "FtpClient.h"
#include "ListingRule.h"
#include "ScriptCommands.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

namespace {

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

    // Reads the site database's version and logs in to the site's script server (the password may come from the
    // environment); gives the version key of the listing.
    QString Login(bool passive)
    {
        const TVersionRecord version = m_commands.ReadVersion();
        m_commands.CloseVersion();
        TScriptServer server = ScriptServerOf(m_site.Store(), passive);
        server.password = m_site.FtpPassword();
        m_commands.Login(server);
        return VersionKey(version.versie);
    }

private:
    TAdminSite &m_site;
    TFtpClient m_ftp;
    TADOConnection m_database;
    TADOQuery m_version;
    TADOCommand m_command;
    TScriptConnections m_connections;
    TScriptCommands m_commands;
};

QJsonObject scriptObject(const TAdminSite &site, const QString &script, const QString &result)
{
    return {{QStringLiteral("site"), QDir::toNativeSeparators(site.SettingsPath())},
            {QStringLiteral("script"), script},
            {QStringLiteral("result"), result}};
}

QCommandLineOption passiveOption()
{
    return {QStringLiteral("passive"), QStringLiteral("Passieve FTP-verbindingen (PASSIVE MODE INSCHAKELEN).")};
}

class TScriptsPendingCommand final : public TAdminCommand
{
public:
    TScriptsPendingCommand()
        : TAdminCommand(QStringLiteral("scripts pending"),
                        QStringLiteral("Toont de scripts op de script server die de database nog nodig heeft."))
    {
        m_options << passiveOption();
    }
    TSiteOutcome RunSite(TAdminSite &site, const QStringList &, const QCommandLineParser &parser,
                         TConsole &console) override
    {
        TScriptSite scripts(site, console);
        const QString versionKey = scripts.Login(parser.isSet(QStringLiteral("passive")));
        for (const QString &name : scripts.Commands().Listing(versionKey)) {
            if (console.json())
                console.Json(scriptObject(site, name, QStringLiteral("pending")));
            else
                console.Out(name);
        }
        return TCommandResult::Done;
    }
};

class TScriptsFetchCommand final : public TAdminCommand
{
public:
    TScriptsFetchCommand()
        : TAdminCommand(QStringLiteral("scripts fetch"),
                        QStringLiteral("Haalt die scripts op in de lokale map (SQLOnlineScripts van de site)."))
    {
        m_options << passiveOption();
    }
    QString Details() const override
    {
        return QStringLiteral("Met een ingestelde sleutel komt elk script met zijn handtekening (.sig). Een script "
                              "dat al in de lokale map staat wordt niet aangeboden.");
    }
    TSiteOutcome RunSite(TAdminSite &site, const QStringList &, const QCommandLineParser &parser,
                         TConsole &console) override
    {
        TScriptSite scripts(site, console);
        const TScriptBatch batch = scripts.Commands().FetchAll(scripts.Login(parser.isSet(QStringLiteral("passive"))));
        for (const QString &name : batch.fetched) {
            if (console.json())
                console.Json(scriptObject(site, name, QStringLiteral("fetched")));
            else
                console.Out(QStringLiteral("Opgehaald: %1").arg(name));
        }
        return batch.result;
    }
};

class TScriptsRunCommand final : public TAdminCommand
{
public:
    TScriptsRunCommand()
        : TAdminCommand(QStringLiteral("scripts run"),
                        QStringLiteral("Voert lokale scripts uit en zet na elk de versie van de database."),
                        QStringLiteral("[NAAM...]"), 0, -1)
    { }
    QString Details() const override
    {
        return QStringLiteral("Zonder namen: elk script in de lokale map dat nieuwer is dan de versie van de "
                              "database, in versievolgorde. De eerste fout stopt de reeks en wordt gemeld met de "
                              "opdracht die liep. Met een ingestelde sleutel loopt alleen een script met een "
                              "geldige handtekening.");
    }
    bool Destructive() const override { return true; }
    QString CheckArguments(const QStringList &arguments) const override
    {
        for (const QString &name : arguments)
            if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
                || name == QLatin1String(".."))
                return QStringLiteral("\"%1\" is geen naam van een script in de lokale map").arg(name);
        return {};
    }
    TSiteOutcome RunSite(TAdminSite &site, const QStringList &arguments, const QCommandLineParser &,
                         TConsole &console) override
    {
        TScriptSite scripts(site, console);
        TScriptCommands &commands = scripts.Commands();
        TVersionRecord version = commands.ReadVersion();
        TSiteOutcome outcome(TCommandResult::Done);
        outcome.hasVersions = true;
        outcome.versionBefore = version.versie;
        outcome.versionAfter = version.versie;

        QStringList paths;
        if (arguments.isEmpty()) {
            paths = commands.LocalPending(version.versie);
            if (paths.isEmpty())
                console.Out(QStringLiteral("Er zijn geen scripts om uit te voeren."));
        }
        for (const QString &name : arguments) {
            const QString path = commands.LocalFile(name);
            if (path.isEmpty()) {
                console.Notify(TNotice::Error(QStringLiteral("Het script %1 staat niet in %2.")
                                                  .arg(name, QDir::toNativeSeparators(commands.LocalFolder()))));
                outcome.result = TCommandResult::Failed;
                return outcome;
            }
            paths << path;
        }

        for (const QString &path : std::as_const(paths)) {
            const QString name = QFileInfo(path).fileName();
            console.ClearRecord();
            const TScriptRun run = commands.Run(path, version.versie);
            if (run.version)
                version = *run.version;
            outcome.versionAfter = version.versie;
            if (console.json()) {
                QJsonObject object = scriptObject(site, name, ResultKey(run.result));
                object.insert(QStringLiteral("version"), version.versie);
                if (run.result != TCommandResult::Done) {
                    const QStringList logboek = console.LastLogboek();
                    object.insert(QStringLiteral("error"), console.FailureText());
                    if (logboek.size() > 1)
                        object.insert(QStringLiteral("statement"), logboek.mid(1).join(QLatin1Char('\n')));
                }
                console.Json(object);
            } else if (run.result == TCommandResult::Done) {
                console.Out(
                    QStringLiteral("Script %1 uitgevoerd; de database heeft versie %2.").arg(name, version.versie));
            }
            if (run.result != TCommandResult::Done) {
                outcome.result = run.result;
                break;
            }
        }
        return outcome;
    }
};

} // namespace

void AddScriptCommands(QList<TAdminCommand *> &commands)
{
    commands << new TScriptsPendingCommand << new TScriptsFetchCommand << new TScriptsRunCommand;
}
