// The update check and the verified download of the software, as UPDATE SOFTWARE and the notification window's
// download button do them, without the hand-over to the installer.
#include "AdminCommand.h"
#include "AdminSite.h"
#include "AdminUpdate.h"
#include "Console.h"
#include "HttpClient.h"
#include "InstallSteps.h"
#include "Interrupt.h"
#include "ScriptRun.h"
#include "SettingsStore.h"
#include "SiteLock.h"
#include "System.h"
#include "UpdateCommands.h"
#include "UpdateSignature.h"
#include "VerInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

namespace {

// The configuration tool whose version is checked: the one installed beside molvar-admin; where there is none
// (a build folder), molvar-admin itself, which is built from the same release.
QString installedProgram()
{
    // The name is appended without a separator, so the program folder has to end in one. The test
    // is for a regular file: a folder of that name does not count, and molvar-admin's own file is
    // used instead.
    const QString tool = TSystem::ProgramFolder() + QStringLiteral("MolvarSQL");
    return QFileInfo(tool).isFile() ? tool : TSystem::ProgramFile();
}

} // namespace

TUpdateConfig AdminUpdateConfig(TAdminSite &site, const std::optional<QString> &databaseVersion)
{
    // Everything is read anew from the site's settings on each call, so a changed address, proxy
    // or key counts from the next check on.
    const TUpdateSettings settings = site.Store().updateSettings();
    TUpdateConfig config;
    config.updateFileURL = settings.updateFileURL;
    config.updatePageURL = settings.updatePageURL;
    config.proxyAddress = settings.proxyAddress;
    config.proxyPort = settings.proxyPort;
    config.publicKey = settings.publicKey();
    TVerInfo info;
    // The version comes from the program file and not from the running process, so the check
    // concerns the configuration tool even though molvar-admin makes it.
    info.setFileName(installedProgram());
    info.ReadInfo();
    config.installedVersion = info.Values(QStringLiteral("InternalFileVersion"));
    // The manifest lists the configuration tool, whatever reads it.
    config.section = UpdateSectionFor(QStringLiteral("MolvarSQL"));
    config.programFolder = site.ProgramFolder();
    // As UPDATE SOFTWARE: the site database's version, empty when it cannot be read.
    const TSettingsFields fields = site.Fields();
    // What counts is whether a value was passed, not whether it is empty. The status command
    // passes an empty version when it could not read one, and no connection is made; update check
    // and update download pass nothing and have it read here. Without a ZOS ID it stays empty too.
    if (databaseVersion) {
        config.sqlVersion = *databaseVersion;
    } else if (!fields.zosId.trimmed().isEmpty()) {
        // An unreachable database must not stop the check for an update, so the failure is
        // swallowed and leaves an empty version for the check to judge.
        try {
            config.sqlVersion = ReadDatabaseVersion(SiteDatabaseConnectionString(fields), 15);
        } catch (const EMolvarError &) {
            config.sqlVersion.clear();
        }
    }
    return config;
}

QJsonObject UpdateCheckDetails(const TUpdateCheckResult &check, const TUpdateConfig &config)
{
    // The outcome's number is the index into this table, so the words must stand in the order in
    // which TUpdateCheckOutcome declares its values. Adding or moving a value there means changing
    // this list as well, or the JSON names the wrong outcome or reads past the end.
    static const char *const outcomes[] = {"not_configured",   "fetch_failed",        "no_version_listed",
                                           "no_newer_version", "refused_sql_scripts", "newer_version"};
    QJsonObject details;
    details.insert(QStringLiteral("check"), QString::fromLatin1(outcomes[int(check.outcome)]));
    details.insert(QStringLiteral("installed_version"), config.installedVersion);
    // Left out when the check got no version, for example because nothing could be fetched.
    if (!check.offer.version.isEmpty())
        details.insert(QStringLiteral("offered_version"), check.offer.version);
    // The two versions belong together: the one the offer requires and the one the database has.
    // They are given only for this refusal, where they explain it.
    if (check.outcome == TUpdateCheckOutcome::RefusedForSqlScripts) {
        details.insert(QStringLiteral("required_sql_version"), check.offer.sqlVersion);
        details.insert(QStringLiteral("database_version"), config.sqlVersion);
        details.insert(QStringLiteral("refused_because"), check.Text());
    }
    return details;
}

namespace {

// The outcome of a check as JSON keys of the site's object.
void describeCheck(const TUpdateCheckResult &check, const TUpdateConfig &config, TSiteOutcome &outcome)
{
    // The keys land directly in the site's object, whereas the status command puts the same object
    // under "update". A key already present in the details is overwritten.
    const QJsonObject details = UpdateCheckDetails(check, config);
    for (auto it = details.constBegin(); it != details.constEnd(); ++it)
        outcome.details.insert(it.key(), it.value());
}

// Tells the outcome of a check as the windows word it (a download keeps standard output for its path).
TCommandResult tellCheck(const TUpdateCheckResult &check, TConsole &console, bool resultOnStandardError = false)
{
    // Only plain results pass through here. Errors and warnings go through Notify whatever the
    // flag says.
    const auto result = [&](const QString &text) {
        if (resultOnStandardError)
            console.Err(text);
        else
            console.Out(text);
    };
    // The returned value becomes the command's result. Having no newer version is a success, a
    // refusal for the SQL scripts is Refused, and a check that could not be made is Failed.
    switch (check.outcome) {
    case TUpdateCheckOutcome::NotConfigured:
        console.Notify(TNotice::Error(check.Text()));
        return TCommandResult::Failed;
    case TUpdateCheckOutcome::FetchFailed:
        console.Notify(TNotice::Error(check.failureLine));
        return TCommandResult::Failed;
    case TUpdateCheckOutcome::NoVersionListed:
    case TUpdateCheckOutcome::NoNewerVersion:
        result(NoUpdateText());
        return TCommandResult::Done;
    case TUpdateCheckOutcome::RefusedForSqlScripts:
        console.Notify(TNotice::Warning(check.Text()));
        return TCommandResult::Refused;
    case TUpdateCheckOutcome::NewerVersion:
        // Leaves the switch for the announcement below, which is reached for this outcome only.
        break;
    }
    result(QStringLiteral("Er is een nieuwe versie van de software beschikbaar: %1").arg(check.offer.version));
    return TCommandResult::Done;
}

// Makes the check and tells it, without fetching the program. The result comes wholly from
// tellCheck; the lines after it only add text and details.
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
        const TUpdateConfig config = AdminUpdateConfig(site);
        const TUpdateCheckResult check = CheckForUpdate(config, client);
        TSiteOutcome outcome(tellCheck(check, console));
        describeCheck(check, config, outcome);
        // The package manager brings a new version; nothing here replaces a file of the package.
        if (check.outcome == TUpdateCheckOutcome::NewerVersion && TSystem::PackageInstall()) {
            // Unlike update download, this does not turn the result into Refused: finding a newer
            // version is still a successful check.
            console.Out(PackageManagedText());
            outcome.details.insert(QStringLiteral("message"), PackageManagedText());
        }
        // The release note goes with a newer version and the web page with the other outcomes, so
        // at most one of the two is printed. The page can also follow a refusal or a failure,
        // provided the offer holds its address.
        if (check.outcome == TUpdateCheckOutcome::NewerVersion && !check.releaseNote.isEmpty())
            console.Out(check.releaseNote);
        if (check.outcome != TUpdateCheckOutcome::NewerVersion && !check.offer.updatePageURL.isEmpty())
            console.Out(QStringLiteral("Webpagina: %1").arg(check.offer.updatePageURL));
        return outcome;
    }
};

// Repeats the check itself instead of relying on an earlier update check, and goes on only when a
// newer version came out of it. What it leaves in TempDownloads is what update install takes when
// no file is named.
class TUpdateDownloadCommand final : public TAdminCommand
{
public:
    TUpdateDownloadCommand()
        : TAdminCommand(QStringLiteral("update download"),
                        QStringLiteral("Downloadt en controleert de nieuwe versie in TempDownloads, zonder haar te "
                                       "installeren."))
    { }
    bool WritesSiteFolder() const override { return true; }
    QString Details() const override
    {
        return QStringLiteral("Gecontroleerd worden de grootte, het controlegetal en, met een ingestelde sleutel, de "
                              "handtekening en of de versie nieuwer is. Een bestand dat niet klopt wordt verwijderd.");
    }
    TSiteOutcome RunSite(TAdminSite &site, const QStringList &, const QCommandLineParser &, TConsole &console) override
    {
        THttpCli client;
        const TUpdateConfig config = AdminUpdateConfig(site);
        const TUpdateCheckResult check = CheckForUpdate(config, client);
        // The flag moves the announcement to standard error, because standard output is kept for
        // the path at the end.
        TSiteOutcome outcome(tellCheck(check, console, true));
        describeCheck(check, config, outcome);
        // The result set by tellCheck stands: Done when there is nothing newer, Refused for the
        // SQL scripts, Failed when the check could not be made.
        if (check.outcome != TUpdateCheckOutcome::NewerVersion)
            return outcome;
        // Stops before any transfer, since a package installation would refuse to install the file
        // anyway.
        if (TSystem::PackageInstall()) {
            console.Notify(TNotice::Warning(PackageManagedText()));
            outcome.result = TCommandResult::Refused;
            return outcome;
        }
        // Declared outside the block because it has to outlive the interrupt handler, which is
        // meant to cover the transfer only. The handler refers to client, and client is declared
        // earlier and so lives longer than it.
        std::optional<QString> file;
        {
            // Ctrl+C stops the transfer; the partial file goes with the download.
            const TStopOnInterrupt interrupt([&client] { client.Abort(); });
            file = DownloadUpdate({config, check.offer}, client, console);
        }
        // A download that was whole and verified before the signal stays: it is told as it is.
        if (!file) {
            // Looked at only after the download has failed. A signal that arrives when the file is
            // already complete therefore does not turn a good download into a failure.
            if (TInterrupt::Received())
                console.Notify(TNotice::Error(QStringLiteral("De download is afgebroken.")));
            outcome.result = TCommandResult::Failed;
            return outcome;
        }
        const QString path = QDir::toNativeSeparators(*file);
        // The list follows from the configuration, as the download's checks do. With a key set and
        // no hash type it reads size, signature, newer_version; with neither it holds size alone.
        QJsonArray verified {QStringLiteral("size")};
        if (config.hashType != THashType::None)
            verified << QStringLiteral("digest");
        if (!config.publicKey.trimmed().isEmpty())
            verified << QStringLiteral("signature") << QStringLiteral("newer_version");
        outcome.details.insert(QStringLiteral("path"), path);
        outcome.details.insert(QStringLiteral("verified"), verified);
        outcome.changed = true; // the verified file lies in TempDownloads
        // The path alone on standard output, for a script to take; the sentence for a person on standard error.
        console.Err(QStringLiteral("De update is gedownload en gecontroleerd."));
        // With JSON output the path is already in the details, and a bare line would break the
        // document on standard output.
        if (!console.json())
            console.Plain(path);
        outcome.result = TCommandResult::Done;
        return outcome;
    }
};

// The processes that run the program file at path (its real path): by their executable where the system shows it,
// else by the absolute path they were started with.
QList<qint64> processesRunning(const QString &path)
{
    // Symbolic links are resolved on this side as well, because the exe link in /proc gives the
    // real file. The path must exist: for a missing file the result is empty, and RunSite tests
    // for the file before it calls this.
    const QString real = QFileInfo(path).canonicalFilePath();
    QList<qint64> found;
    for (const QFileInfo &entry : QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // /proc also holds folders that are no process, such as "sys"; their names do not convert
        // to a number and are passed over. This process is left out too, so that it does not
        // report itself.
        bool number = false;
        const qint64 pid = entry.fileName().toLongLong(&number);
        if (!number || pid == QCoreApplication::applicationPid())
            continue;
        // The target is empty when the link cannot be read, as for another user's process without
        // enough rights, or for a kernel thread.
        QString program = QFileInfo(entry.filePath() + QStringLiteral("/exe")).symLinkTarget();
        if (program.isEmpty()) {
            // The arguments in cmdline are separated by zero bytes, so the part before the first
            // one is the name the process was started with. For "/opt/x/MolvarSQL", a zero byte
            // and "-a", that gives "/opt/x/MolvarSQL".
            QFile cmdline(entry.filePath() + QStringLiteral("/cmdline"));
            if (cmdline.open(QIODevice::ReadOnly))
                program = QFile::decodeName(cmdline.read(4096).split('\0').value(0));
            // A relative name cannot be resolved without the folder the process was started in. A
            // kernel thread, whose cmdline is empty, also drops out here.
            if (!QFileInfo(program).isAbsolute())
                continue;
            program = QFileInfo(program).canonicalFilePath();
        }
        // Linux adds this suffix to the link's target once the running file has been removed or
        // replaced. Without the suffix, a process still running the old file from the same path
        // matches too.
        program.remove(QStringLiteral(" (deleted)"));
        if (program == real)
            found << pid;
    }
    return found;
}

// Whether a Debian package owns the file (dpkg's lists of installed files name it).
bool ownedByPackage(const QString &path)
{
    // Compared as bytes, since dpkg's lists hold paths in the file system's encoding. The real
    // path is used, so a link to a packaged file counts as packaged.
    const QByteArray real = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    QDir lists(QStringLiteral("/var/lib/dpkg/info"));
    // On a system without dpkg this folder does not exist, the list is empty and the answer is
    // false.
    for (const QFileInfo &list : lists.entryInfoList({QStringLiteral("*.list")}, QDir::Files)) {
        QFile file(list.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // readLine keeps the newline at the end, and chopped(1) takes it off before the
        // comparison, so "/usr/bin/x" and a newline compares as "/usr/bin/x". Only a whole path
        // matches, not the start of a longer one.
        while (!file.atEnd())
            if (file.readLine().chopped(1) == real)
                return true;
    }
    return false;
}

// First come the refusals, then the lock, the backup and the replacement. Up to the backup nothing
// has been changed, which is why those cases give Refused; a backup or replacement that does not
// succeed gives Failed.
class TUpdateInstallCommand final : public TAdminCommand
{
public:
    TUpdateInstallCommand()
        : TAdminCommand(QStringLiteral("update install"),
                        QStringLiteral("Installeert de gedownloade en gecontroleerde versie over het programma naast "
                                       "molvar-admin, zonder venster en zonder herstart."),
                        QStringLiteral("[BESTAND]"), 0, 1)
    { }
    QString Details() const override
    {
        return QStringLiteral(
            "Zonder BESTAND: TempDownloads/MolvarSQL van de site (wat update download achterliet). Zoals het "
            "installatieprogramma: met een ingestelde sleutel eerst opnieuw de handtekening en of de versie nieuwer "
            "is, dan een kopie van het programma in Backups, dan het nieuwe bestand in één stap op zijn plaats. "
            "Geweigerd zolang het programma draait, en in een installatie uit een pakket (die werkt de "
            "pakketbeheerder bij).");
    }
    bool WritesSiteFolder() const override { return true; }
    TSiteOutcome RunSite(TAdminSite &site, const QStringList &arguments, const QCommandLineParser &,
                         TConsole &console) override
    {
        // A named file is made absolute against the working directory, so the messages and the
        // later steps do not depend on that directory.
        const QString source = arguments.isEmpty() ? site.ProgramFolder() + QStringLiteral("TempDownloads/MolvarSQL")
                                                   : QFileInfo(arguments.first()).absoluteFilePath();
        const TUpdatePaths paths = UpdatePaths(TSystem::ProgramFolder(), source);
        // Tells the reason as an error and yields the outcome to return, so that each refusal
        // below is a single statement.
        const auto refuse = [&](const QString &text) {
            console.Notify(TNotice::Error(text));
            return TSiteOutcome(TCommandResult::Refused);
        };
        if (!QFileInfo(source).isFile())
            return refuse(QStringLiteral("Er is geen gedownloade update: %1 bestaat niet (update download haalt "
                                         "haar op).")
                              .arg(QDir::toNativeSeparators(source)));
        // An update replaces a program of this installation; it never adds a file of another name.
        if (!QFileInfo(paths.TargetFile).isFile())
            return refuse(QStringLiteral("%1 is geen programma van deze installatie; er wordt niets geïnstalleerd.")
                              .arg(QDir::toNativeSeparators(paths.TargetFile)));
        // Two tests, because either may hold alone: the installation as a whole can come from a
        // package, or just this one file can be listed by dpkg.
        if (TSystem::PackageInstall() || ownedByPackage(paths.TargetFile))
            return refuse(QStringLiteral("%1 hoort bij een geïnstalleerd pakket; werk het bij met de "
                                         "pakketbeheerder (apt).")
                              .arg(QDir::toNativeSeparators(paths.TargetFile)));
        // The message names the first process found, even when there are more.
        if (const QList<qint64> running = processesRunning(paths.TargetFile); !running.isEmpty())
            return refuse(QStringLiteral("%1 draait nog (proces %2); sluit het programma en probeer opnieuw.")
                              .arg(QDir::toNativeSeparators(paths.TargetFile))
                              .arg(running.first()));
        // The key of the site's settings, else of the settings beside the program, as the installer reads them.
        QString publicKey = site.Store().updateSettings().publicKey().trimmed();
        // Both keys are trimmed, so one of only spaces counts as no key and leads to the settings
        // in the data folder. When that is empty as well, InstallUpdate gets an empty key.
        if (publicKey.isEmpty())
            publicKey = TSettingsStore::storedUpdateSettings(TSystem::DataFolder()).publicKey().trimmed();
        // The lock is on the program folder and not on the site's, because the program is shared
        // by the sites of this installation. The object lives until RunSite returns, so the
        // backup, the replacement and the reading of the version all fall within it.
        const TSiteLock installation(TSystem::ProgramFolder(), TSiteLock::ThisProgram());
        if (!installation.Held())
            return refuse(installation.Problem());
        // The backup has to come first and has to succeed: after InstallUpdate the old program is
        // no longer at this path. A value in the optional is the text of the failure, and no value
        // means success.
        if (const std::optional<QString> failure = MakeBackup(paths)) {
            console.Notify(TNotice::Error(*failure));
            return TSiteOutcome(TCommandResult::Failed);
        }
        // The key goes along because the file may have lain in the folder since its download, or
        // may be one the user named.
        if (const std::optional<QString> failure = InstallUpdate(paths, publicKey)) {
            console.Notify(TNotice::Error(*failure));
            return TSiteOutcome(TCommandResult::Failed);
        }
        // Read from the file now in place rather than taken from an offer, so it also holds for a
        // file the user named.
        const QString version = ProgramFileVersion(paths.TargetFile);
        TSiteOutcome outcome(TCommandResult::Done);
        outcome.changed = true;
        outcome.details.insert(QStringLiteral("installed_version"), version);
        outcome.details.insert(QStringLiteral("program"), QDir::toNativeSeparators(paths.TargetFile));
        // Put together here from the backup folder and the program's file name, so it has to agree
        // with the place MakeBackup writes to.
        outcome.details.insert(
            QStringLiteral("backup"),
            QDir::toNativeSeparators(paths.BackupFolder + QLatin1Char('/') + QFileInfo(paths.TargetFile).fileName()));
        console.Out(QStringLiteral("De update is geïnstalleerd: %1 heeft nu versie %2.")
                        .arg(QDir::toNativeSeparators(paths.TargetFile), version));
        return outcome;
    }
};

} // namespace

// The list receives raw pointers, in the order check, download, install; nothing in this file
// deletes them.
void AddUpdateCommands(QList<TAdminCommand *> &commands)
{
    commands << new TUpdateCheckCommand << new TUpdateDownloadCommand << new TUpdateInstallCommand;
}
