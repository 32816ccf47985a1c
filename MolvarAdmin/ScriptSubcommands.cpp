// The script manager's commands: the scripts on the script server that the site database still needs, fetching
// them into the site's script folder, and running the local ones with the version stamp after each.
#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "AdminCommand.h"
#include "AdminSite.h"
#include "ConnectionString.h"
#include "Console.h"
#include "FtpClient.h"
#include "Interrupt.h"
#include "ListingRule.h"
#include "MolvarError.h"
#include "ScriptCommands.h"
#include "ScriptRun.h"
#include "ScriptSite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// The three keys shared by the JSON lines of all three commands; callers insert further keys, such
// as a version or an error, into the returned object.
QJsonObject scriptObject(const TAdminSite &site, const QString &script, const QString &result)
{
    return {
        {QStringLiteral("site"), site.Name()}, {QStringLiteral("script"), script}, {QStringLiteral("result"), result}};
}

// Shared by the pending and fetch commands, which both look it up by this name. The run command
// does not offer it because it never logs in to the script server.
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
        // Lives for this one call: its destructor disconnects from the script server on a normal
        // return and when an exception leaves the function.
        TScriptSite scripts(site, console);
        // Has to come first. It reads the database version, logs in to the script server and gives
        // the key that Listing takes; Versie() below is filled by this call as well.
        const QString versionKey = scripts.Login(parser.isSet(QStringLiteral("passive")));
        const QStringList offered = scripts.Commands().Listing(versionKey);
        for (const QString &name : offered) {
            if (console.json())
                console.Json(scriptObject(site, name, QStringLiteral("pending")));
            else
                console.Out(name);
        }
        // What is listed is the server's offer that is not yet fetched; scripts fetched but not yet run are the
        // run's to take, and said here so an empty list does not read as "nothing to do".
        if (!console.json()) {
            // Compared with the version Login just read. These remarks go to standard error, so
            // standard output stays a bare list of names that another program can take in.
            const TScriptCommands::TLocalScripts local = scripts.Commands().LocalScripts(scripts.Versie());
            if (offered.isEmpty())
                console.Err(QStringLiteral("De script server biedt geen scripts aan die nog niet in de lokale map "
                                           "staan."));
            if (!local.pending.isEmpty()) {
                // The local scripts are held as paths, but the run command accepts names without a
                // slash, so they are shown in the form a person can pass on to it.
                QStringList names;
                for (const QString &path : local.pending)
                    names << QFileInfo(path).fileName();
                console.Err(QStringLiteral("Al opgehaald en nog niet uitgevoerd (scripts run): %1")
                                .arg(names.join(QStringLiteral(", "))));
            }
        }
        // An empty offer is a good outcome too; failures along the way leave as exceptions.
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
                              "dat al in de lokale map staat wordt niet aangeboden. De map SQLOnlineScripts wordt "
                              "gemaakt waar ze ontbreekt.");
    }
    bool WritesSiteFolder() const override { return true; }
    TSiteOutcome RunSite(TAdminSite &site, const QStringList &, const QCommandLineParser &parser,
                         TConsole &console) override
    {
        // As the tool makes its working folders at start: only the owner may write into it.
        const QString folder = DefaultScriptFolder(site.ProgramFolder());
        // The folder is tested first because mkdir fails on one that exists. It makes a single
        // level, so the site's program folder has to be there already. The mode leaves writing to
        // the owner, and the umask can only narrow it further.
        if (!QFileInfo(folder).isDir() && ::mkdir(QFile::encodeName(folder).constData(), 0755) != 0) {
            console.Notify(TNotice::Error(
                QStringLiteral("De map %1 kon niet gemaakt worden: %2")
                    .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(errno)))));
            return TCommandResult::Failed;
        }
        TScriptSite scripts(site, console);
        // The login is the argument, so it has finished and supplied the version key before
        // FetchAll starts.
        const TScriptBatch batch = scripts.Commands().FetchAll(scripts.Login(parser.isSet(QStringLiteral("passive"))));
        // Goes through the fetched names whatever the batch result is, so scripts that arrived
        // before a failure are still reported.
        for (const QString &name : batch.fetched) {
            if (console.json())
                console.Json(scriptObject(site, name, QStringLiteral("fetched")));
            else
                console.Out(QStringLiteral("Opgehaald: %1").arg(name));
        }
        TSiteOutcome outcome(batch.result);
        outcome.details.insert(QStringLiteral("fetched"), QJsonArray::fromStringList(batch.fetched));
        // Follows the files and not the result: a batch that brought in two scripts and then
        // failed has changed the site's folder.
        outcome.changed = !batch.fetched.isEmpty();
        return outcome;
    }
};

class TScriptsRunCommand final : public TAdminCommand
{
public:
    TScriptsRunCommand()
        : TAdminCommand(QStringLiteral("scripts run"),
                        QStringLiteral("Voert lokale scripts uit en zet na elk de versie van de database."),
                        QStringLiteral("[NAAM...]"), 0, -1)
    {
        m_options << QCommandLineOption {
            QStringLiteral("dry-run"),
            QStringLiteral("Toont wat de run zou doen (de scripts in volgorde, hun handtekening, de versie voor en na "
                           "elk) zonder iets uit te voeren of te schrijven; verbindt alleen om de versie te lezen. "
                           "Afsluitcode 0 als de run zou doorgaan, 1 als ze geweigerd zou worden.")};
    }
    QString Details() const override
    {
        return QStringLiteral("Zonder namen: elk script in de lokale map dat nieuwer is dan de versie van de "
                              "database, in versievolgorde. De eerste fout stopt de reeks en wordt gemeld met de "
                              "opdracht die liep. Met een ingestelde sleutel loopt alleen een script met een "
                              "geldige handtekening.");
    }
    // Destructive and WritesSiteFolder answer for the command as a whole; this singles out the dry
    // run, which executes and writes nothing.
    bool ReadOnlyWith(const QCommandLineParser &parser) const override
    {
        return parser.isSet(QStringLiteral("dry-run"));
    }
    bool Destructive() const override { return true; }
    bool WritesSiteFolder() const override { return true; }
    QString CheckArguments(const QStringList &arguments) const override
    {
        // A name must stay inside the local folder: "../x.sql" is refused for its slash and ".."
        // for itself, while "..x.sql" is an ordinary file name and passes. An empty name is
        // refused too.
        for (const QString &name : arguments)
            if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
                || name == QLatin1String(".."))
                return QStringLiteral("\"%1\" is geen naam van een script in de lokale map").arg(name);
        return {};
    }
    TSiteOutcome RunSite(TAdminSite &site, const QStringList &arguments, const QCommandLineParser &parser,
                         TConsole &console) override
    {
        TScriptSite scripts(site, console);
        TScriptCommands &commands = scripts.Commands();
        // The starting version. In the loop below it is replaced by the record each run brings
        // back, so a script is always run against the state its predecessor left.
        TVersionRecord version = commands.ReadVersion();
        TSiteOutcome outcome(TCommandResult::Done);
        outcome.hasVersions = true;
        outcome.versionBefore = version.versie;
        // Equal to the version before until a script has run, so the early returns report a
        // database that did not move.
        outcome.versionAfter = version.versie;
        const bool dryRun = parser.isSet(QStringLiteral("dry-run"));
        if (dryRun) {
            // Nothing else is asked of the database.
            commands.CloseVersion();
            outcome.details.insert(QStringLiteral("dry_run"), true);
        }
        // Copies the versions as they stand when it is called, so each return path calls it last,
        // after versionAfter has its final value.
        const auto versions = [&outcome] {
            outcome.details.insert(QStringLiteral("before"),
                                   QJsonObject {{QStringLiteral("version"), outcome.versionBefore}});
            outcome.details.insert(QStringLiteral("after"),
                                   QJsonObject {{QStringLiteral("version"), outcome.versionAfter}});
        };

        QStringList paths;
        if (arguments.isEmpty()) {
            const TScriptCommands::TLocalScripts local = commands.LocalScripts(version.versie);
            // Without a usable database version it cannot be told which scripts are newer, so the
            // run is refused before any starts. Scripts given by name do not pass this test.
            if (!local.versionProblem.isEmpty()) {
                console.Notify(TNotice::Error(local.versionProblem));
                outcome.result = TCommandResult::Refused;
                versions();
                return outcome;
            }
            // What does not run by itself is named, so an upgrade never stops unseen behind a stray file.
            for (const auto &[name, reason] : local.skipped) {
                if (console.json()) {
                    QJsonObject object = scriptObject(site, name, QStringLiteral("skipped"));
                    object.insert(QStringLiteral("reason"), reason);
                    console.Json(object);
                } else {
                    console.Err(QStringLiteral("Overgeslagen: %1 (%2); het loopt alleen als het genoemd wordt.")
                                    .arg(name, reason));
                }
            }
            paths = local.pending;
            // Nothing to do is no failure: the loops below have no work and the result stays Done.
            if (paths.isEmpty())
                console.Out(QStringLiteral("Er zijn geen scripts om uit te voeren."));
        }
        // All names are looked up before the first script starts, so a mistyped third name stops
        // the run with the database untouched. The scripts keep the order in which they were
        // typed, and a name given twice is taken twice.
        for (const QString &name : arguments) {
            const QString path = commands.LocalFile(name);
            if (path.isEmpty()) {
                console.Notify(TNotice::Error(QStringLiteral("Het script %1 staat niet in %2.")
                                                  .arg(name, QDir::toNativeSeparators(commands.LocalFolder()))));
                // A dry run reports what would be refused, so a missing script counts as a refusal
                // there and as a failure in a real run.
                outcome.result = dryRun ? TCommandResult::Refused : TCommandResult::Failed;
                versions();
                return outcome;
            }
            paths << path;
        }
        if (dryRun) {
            // Must come before the versions are copied into the details, because it sets
            // versionAfter to the expected one.
            DryRun(site, commands, paths, outcome, console);
            versions();
            return outcome;
        }

        // Ctrl+C lets the script under way end and be stamped (or fail and be told): a script cut off half-way would
        // leave the database changed and not stamped. No further script starts.
        const TFinishOnInterrupt finishFirst;
        for (const QString &path : std::as_const(paths)) {
            const QString name = QFileInfo(path).fileName();
            // Looked at between scripts only. A signal during the last script finds no next one to
            // hold back, so the result stays as that script left it.
            if (TInterrupt::Received()) {
                console.Err(QStringLiteral("Onderbroken: %1 en de scripts erna zijn niet uitgevoerd.").arg(name));
                outcome.result = TCommandResult::Declined;
                break;
            }
            // Without this, the error text and Logboek lines read after the run could still be
            // those of an earlier script.
            console.ClearRecord();
            const TScriptRun run = commands.Run(path, version.versie);
            // A run that brings no version record leaves the last known version standing, which is
            // then also what is reported.
            if (run.version)
                version = *run.version;
            outcome.versionAfter = version.versie;
            if (console.json()) {
                QJsonObject object = scriptObject(site, name, ResultKey(run.result));
                object.insert(QStringLiteral("version"), version.versie);
                if (run.result != TCommandResult::Done) {
                    const QStringList logboek = console.LastLogboek();
                    object.insert(QStringLiteral("error"), console.FailureText());
                    // LogFailure takes the first line as the error, so that one is already in the
                    // error key and the rest form the statement. Of three lines the second and
                    // third are joined here; a single line gives no statement key.
                    if (logboek.size() > 1)
                        object.insert(QStringLiteral("statement"), logboek.mid(1).join(QLatin1Char('\n')));
                }
                console.Json(object);
            } else if (run.result == TCommandResult::Done) {
                console.Out(
                    QStringLiteral("Script %1 uitgevoerd; de database heeft versie %2.").arg(name, version.versie));
            }
            // A script that ran changed the database; one that failed on the server may have changed part of it.
            if (run.executed || (run.result == TCommandResult::Failed && run.read))
                outcome.changed = true;
            // A script that was refused, or whose file was never read, gets no such warning. Nor
            // does a failure after the script had executed, though that one was counted as a
            // change above.
            if (run.result == TCommandResult::Failed && run.read && !run.executed) {
                // The server ran the script up to its error: what ran before it stays unless the script guarded it.
                console.Err(QStringLiteral("De database kan een deel van de wijzigingen van %1 bevatten; de versie is "
                                           "niet gezet en blijft %2. Zie \"Een mislukt script\" in de README.")
                                .arg(name, version.versie.isEmpty() ? QStringLiteral("leeg") : version.versie));
            }
            // The first result other than Done ends the series, since later scripts build on the
            // version this one should have reached. The result is passed on as it is, so a refusal
            // stays distinct from a failure.
            if (run.result != TCommandResult::Done) {
                outcome.result = run.result;
                break;
            }
        }
        versions();
        return outcome;
    }

private:
    // What the run would do with these scripts: each one's signature and the version it would stamp, in order,
    // up to the first that would be refused. Nothing runs and nothing is asked.
    static void DryRun(const TAdminSite &site, const TScriptCommands &commands, const QStringList &paths,
                       TSiteOutcome &outcome, TConsole &console)
    {
        // A running forecast that starts at the real version: when A and B are pending, the
        // version A would stamp is A's version after and B's version before.
        QString version = outcome.versionBefore;
        QStringList names;
        for (const QString &path : paths) {
            const QString name = QFileInfo(path).fileName();
            QString signature = commands.ChecksSignatures() ? QStringLiteral("verified") : QStringLiteral("unchecked");
            std::optional<QString> refusal;
            // A script that cannot be read is refused just as one with a bad signature is; both
            // end up in the same optional. The tests below ask whether it holds a value, so even
            // an empty reason would count as a refusal.
            try {
                refusal = commands.SignatureProblem(path, ReadScriptBytes(path));
                if (refusal)
                    signature = QStringLiteral("refused");
            } catch (const EMolvarError &error) {
                refusal = error.message();
            }
            // Taken before the forecast moves on. For a refused script, or one whose name is not
            // in version form, the versions before and after are therefore equal.
            const QString before = version;
            // Only a name in version form is stamped; the run reads the stamp back as the next script's version.
            if (!refusal && ListingRule::IsVersionScriptName(name))
                version = ScriptVersion(path);
            // In JSON the refused script gets an object of its own with the reason; for a person
            // the error below is the only mention of it.
            if (console.json()) {
                QJsonObject object
                    = scriptObject(site, name, refusal ? QStringLiteral("refused") : QStringLiteral("would-run"));
                object.insert(QStringLiteral("signature"), signature);
                object.insert(QStringLiteral("version_before"), before);
                object.insert(QStringLiteral("version_after"), version);
                if (refusal)
                    object.insert(QStringLiteral("error"), *refusal);
                console.Json(object);
            } else if (!refusal) {
                console.Out(QStringLiteral("Zou uitvoeren: %1 (versie %2 -> %3, handtekening: %4)")
                                .arg(name, before.isEmpty() ? QStringLiteral("leeg") : before, version,
                                     SignatureWord(signature)));
            }
            if (refusal) {
                // The run stops at the first refusal: what follows would not run.
                console.Notify(TNotice::Error(*refusal));
                outcome.result = TCommandResult::Refused;
                break;
            }
            // Reached only by accepted scripts, so the list in the details leaves out the refused
            // one.
            names << name;
        }
        // The forecast and not a value read from the database, which still has the version before.
        outcome.versionAfter = version;
        outcome.details.insert(QStringLiteral("scripts"), QJsonArray::fromStringList(names));
        // An empty list also leaves the result at Done, so the second test is what keeps this
        // false when there is nothing to run.
        outcome.details.insert(QStringLiteral("would_change"),
                               outcome.result == TCommandResult::Done && !names.isEmpty());
    }

    // Gives the Dutch word for the line a person reads; the JSON objects carry the English key
    // itself.
    static QString SignatureWord(const QString &signature)
    {
        if (signature == QLatin1String("verified"))
            return QStringLiteral("geldig");
        if (signature == QLatin1String("refused"))
            return QStringLiteral("geweigerd");
        return QStringLiteral("niet gecontroleerd (geen sleutel)");
    }
};

} // namespace

void AddScriptCommands(QList<TAdminCommand *> &commands)
{
    // The commands are made with new and nothing here deletes them: the pointers go to the holder
    // of the list. Their RunSite methods keep nothing in the command object between calls, so one
    // object can serve several sites in turn.
    commands << new TScriptsPendingCommand << new TScriptsFetchCommand << new TScriptsRunCommand;
}
