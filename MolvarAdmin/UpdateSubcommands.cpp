// The update check and the verified download of the software, as UPDATE SOFTWARE and the notification window's
// download button do them, without the hand-over to the installer.
#include "AdminCommand.h"
#include "AdminSite.h"
#include "Console.h"
#include "HttpClient.h"
#include "Interrupt.h"
#include "ScriptRun.h"
#include "System.h"
#include "UpdateCommands.h"
#include "VerInfo.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The configuration tool whose version is checked: the one installed beside molvar-admin; where there is none
// (a build folder), molvar-admin itself, which is built from the same release.
QString installedProgram()
{
    const QString tool = TSystem::ProgramFolder() + QStringLiteral("MolvarSQL");
    return QFileInfo(tool).isFile() ? tool : TSystem::ProgramFile();
}

TUpdateConfig updateConfig(TAdminSite &site)
{
    const TUpdateSettings settings = site.Store().updateSettings();
    TUpdateConfig config;
    config.updateFileURL = settings.updateFileURL;
    config.updatePageURL = settings.updatePageURL;
    config.proxyAddress = settings.proxyAddress;
    config.proxyPort = settings.proxyPort;
    config.publicKey = settings.publicKey();
    TVerInfo info;
    info.setFileName(installedProgram());
    info.ReadInfo();
    config.installedVersion = info.Values(QStringLiteral("InternalFileVersion"));
    // The manifest lists the configuration tool, whatever reads it.
    config.section = UpdateSectionFor(QStringLiteral("MolvarSQL"));
    config.programFolder = site.ProgramFolder();
    // As UPDATE SOFTWARE: the site database's version, empty when it cannot be read.
    const TSettingsFields fields = site.Fields();
    if (!fields.zosId.trimmed().isEmpty()) {
        try {
            config.sqlVersion = ReadDatabaseVersion(SiteDatabaseConnectionString(fields), 15);
        } catch (const EMolvarError &) {
            config.sqlVersion.clear();
        }
    }
    return config;
}

// Tells the outcome of a check as the windows word it.
TCommandResult tellCheck(const TUpdateCheckResult &check, TConsole &console)
{
    switch (check.outcome) {
    case TUpdateCheckOutcome::NotConfigured:
        console.Notify(TNotice::Error(check.Text()));
        return TCommandResult::Failed;
    case TUpdateCheckOutcome::FetchFailed:
        console.Notify(TNotice::Error(check.failureLine));
        return TCommandResult::Failed;
    case TUpdateCheckOutcome::NoVersionListed:
    case TUpdateCheckOutcome::NoNewerVersion:
        console.Out(NoUpdateText());
        return TCommandResult::Done;
    case TUpdateCheckOutcome::RefusedForSqlScripts:
        console.Notify(TNotice::Warning(check.Text()));
        return TCommandResult::Refused;
    case TUpdateCheckOutcome::NewerVersion:
        break;
    }
    console.Out(QStringLiteral("Er is een nieuwe versie van de software beschikbaar: %1").arg(check.offer.version));
    return TCommandResult::Done;
}

class TUpdateCheckCommand final : public TAdminCommand
{
public:
    TUpdateCheckCommand()
        : TAdminCommand(QStringLiteral("update check"),
                        QStringLiteral("Controleert of er een nieuwe versie van de software is (UPDATE SOFTWARE)."))
    { }
    QString Details() const override
    {
        return QStringLiteral("Een nieuwe versie die de database nog niet toelaat (SQL scripts) is geweigerd: "
                              "afsluitcode 1.");
    }
    TSiteOutcome RunSite(TAdminSite &site, const QStringList &, const QCommandLineParser &, TConsole &console) override
    {
        THttpCli client;
        const TUpdateCheckResult check = CheckForUpdate(updateConfig(site), client);
        TSiteOutcome outcome = tellCheck(check, console);
        if (check.outcome == TUpdateCheckOutcome::NewerVersion) {
            outcome.details.insert(QStringLiteral("version"), check.offer.version);
            // The package manager brings it; nothing here replaces a file of the package.
            if (TSystem::PackageInstall()) {
                console.Out(PackageManagedText());
                outcome.details.insert(QStringLiteral("message"), PackageManagedText());
            }
        }
        if (check.outcome == TUpdateCheckOutcome::NewerVersion && !check.releaseNote.isEmpty())
            console.Out(check.releaseNote);
        if (check.outcome != TUpdateCheckOutcome::NewerVersion && !check.offer.updatePageURL.isEmpty())
            console.Out(QStringLiteral("Webpagina: %1").arg(check.offer.updatePageURL));
        return outcome;
    }
};

class TUpdateDownloadCommand final : public TAdminCommand
{
public:
    TUpdateDownloadCommand()
        : TAdminCommand(QStringLiteral("update download"),
                        QStringLiteral("Downloadt en controleert de nieuwe versie in TempDownloads, zonder haar te "
                                       "installeren."))
    { }
    QString Details() const override
    {
        return QStringLiteral("Gecontroleerd worden de grootte, het controlegetal en, met een ingestelde sleutel, de "
                              "handtekening en of de versie nieuwer is. Een bestand dat niet klopt wordt verwijderd.");
    }
    TSiteOutcome RunSite(TAdminSite &site, const QStringList &, const QCommandLineParser &, TConsole &console) override
    {
        THttpCli client;
        const TUpdateConfig config = updateConfig(site);
        const TUpdateCheckResult check = CheckForUpdate(config, client);
        const TCommandResult checked = tellCheck(check, console);
        if (check.outcome != TUpdateCheckOutcome::NewerVersion)
            return checked;
        if (TSystem::PackageInstall()) {
            console.Notify(TNotice::Warning(PackageManagedText()));
            return TCommandResult::Refused;
        }
        std::optional<QString> file;
        {
            // Ctrl+C stops the transfer; the partial file goes with the download.
            const TStopOnInterrupt interrupt([&client] { client.Abort(); });
            file = DownloadUpdate({config, check.offer}, client, console);
        }
        if (TInterrupt::Received()) {
            console.Notify(TNotice::Error(QStringLiteral("De download is afgebroken.")));
            return TCommandResult::Failed;
        }
        if (!file)
            return TCommandResult::Failed;
        console.Out(
            QStringLiteral("De update is gedownload en gecontroleerd: %1").arg(QDir::toNativeSeparators(*file)));
        return TCommandResult::Done;
    }
};

} // namespace

void AddUpdateCommands(QList<TAdminCommand *> &commands)
{
    commands << new TUpdateCheckCommand << new TUpdateDownloadCommand;
}
