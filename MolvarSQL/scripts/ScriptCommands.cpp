#include "ScriptCommands.h"

#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "FtpClient.h"
#include "ListingRule.h"
#include "MolvarError.h"
#include "ScriptSignature.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString kScriptFolder = QStringLiteral("SQLOnlineScripts");
const QString kAlreadyThere = QStringLiteral("Zavik Molvar SQL script bestaat al, toch downloaden?");

} // namespace

QString DefaultScriptFolder(const QString &programFolder)
{
    return programFolder + kScriptFolder;
}

QString ScriptPublisherKey(const TSettingsStore &settings)
{
    return settings.updateSettings().publicKey().trimmed();
}

TScriptServer ScriptServerOf(const TSettingsStore &settings, bool passive)
{
    return {settings.ftpServer(),          settings.ftpInlognaam(), settings.ftpPaswoord(), settings.ftpTls(), passive,
            settings.ftpCaFile().trimmed()};
}

void ConfigureScriptComponents(const TScriptConnections &connections)
{
    connections.site.setConnectionTimeout(30);
    connections.site.setCommandTimeout(60);
    connections.site.setLoginPrompt(false);
    connections.version.setConnection(&connections.site);
    DeclareVersionQuery(connections.version);
    connections.command.setConnection(&connections.site);
    connections.command.setCommandTimeout(60);
}

TScriptCommands::TScriptCommands(const TScriptConnections &connections, TCommandHost &host, const QString &publisherKey,
                                 const QString &localFolder)
    : m_ftp(connections.ftp)
    , m_versionQuery(connections.version)
    , m_command(connections.command)
    , m_host(host)
    , m_publisherKey(publisherKey.trimmed())
    , m_localFolder(localFolder)
{ }

TVersionRecord TScriptCommands::ReadVersion()
{
    if (!m_versionQuery.Active())
        m_versionQuery.Open();
    return VersionRecordOf(m_versionQuery);
}

void TScriptCommands::CloseVersion()
{
    if (m_versionQuery.Active())
        m_versionQuery.Close();
}

void TScriptCommands::Login(const TScriptServer &server)
{
    m_ftp.setPassive(server.passive);
    QString host;
    int port = 21;
    TFtpClient::ParseServer(server.server, host, port);
    m_ftp.setUsername(server.user);
    m_ftp.setPassword(server.password);
    m_ftp.setHost(host);
    m_ftp.setPort(port);
    m_ftp.setRequireTls(server.requireTls);
    // The environment's authority file (a test, a demo) wins over the site's setting.
    if (!server.caFile.isEmpty() && qEnvironmentVariable("MOLVAR_FTPS_CA_FILE").isEmpty())
        m_ftp.setExtraCertificatesFile(server.caFile);
    m_ftp.Connect();
}

QStringList TScriptCommands::Listing(const QString &versionKey, const QString &directory)
{
    return listing(versionKey, directory, true);
}

QStringList TScriptCommands::Offer(const QString &versionKey, const QString &directory)
{
    return listing(versionKey, directory, false);
}

QStringList TScriptCommands::listing(const QString &versionKey, const QString &directory, bool hideLocal)
{
    m_ftp.ChangeDir(directory);
    m_ftp.setTransferType(TFtpTransferType::ASCII);
    const QStringList lines = m_ftp.List();

    // The local folder as it is now: a file of the same name there hides the remote entry. Names are compared
    // without regard to case, as the local list's "*.SQL" matches them: 4-2-8.SQL here hides 4-2-8.sql there.
    const ListingRule::LocalNames local(m_localFolder.isEmpty() || !hideLocal
                                            ? QStringList()
                                            : QDir(m_localFolder).entryList(QDir::Files | QDir::Hidden | QDir::System));
    QStringList offered
        = ListingRule::ScriptsOnOffer(lines, versionKey, [&](const QString &name) { return local.contains(name); });
    if (ChecksSignatures())
        offered.removeIf(IsScriptSignatureName); // fetched beside their scripts, never on their own
    std::sort(offered.begin(), offered.end(), ListingRule::ListOrderLess);
    return offered;
}

QString TScriptCommands::LocalFile(const QString &name) const
{
    const QDir folder(m_localFolder);
    if (QFileInfo(folder.filePath(name)).isFile())
        return folder.filePath(name);
    for (const QString &present : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (QString::compare(present, name, Qt::CaseInsensitive) == 0)
            return folder.filePath(present);
    return {};
}

TSiteLock TScriptCommands::lockSite()
{
    if (m_lockFolder.isEmpty())
        return {};
    TSiteLock lock(m_lockFolder, TSiteLock::ThisProgram());
    if (!lock.Problem().isEmpty())
        m_host.Notify(TNotice::Error(lock.Problem()));
    return lock;
}

void TScriptCommands::logFetchFailure(const QString &name, const QString &message)
{
    // The status text does not last in the window: the listing that follows in the same turn replaces it.
    m_host.LogLine(QStringLiteral("Script %1 kon niet opgehaald worden: %2").arg(name, message));
}

TScriptFetch TScriptCommands::Fetch(const QString &name)
{
    TScriptFetch fetch;
    const TSiteLock lock = lockSite();
    if (!lock.Problem().isEmpty()) {
        fetch.result = TCommandResult::Refused;
        fetch.stop = true;
        fetch.relist = false;
        return fetch;
    }
    m_ftp.setTransferType(TFtpTransferType::Binary);
    if (m_localFolder.isEmpty()) {
        m_host.Status(QStringLiteral("Er is geen lokale map gekozen"));
        fetch.result = TCommandResult::Refused;
        fetch.relist = false;
        return fetch;
    }
    // A file of the same name, whatever its case, is the one the fetch would meet on a file system that ignores
    // case; it is continued under its own name, and the batch ends with it.
    const QString existing = LocalFile(name);
    if (!existing.isEmpty()) {
        fetch.stop = true;
        if (!m_host.Confirm({kAlreadyThere, QString(), TQuestionStyle::Confirmation})) {
            fetch.result = TCommandResult::Declined;
            return fetch;
        }
        try {
            m_ftp.Get(name, existing, false, true);
        } catch (const EMolvarError &error) {
            logFetchFailure(name, error.message());
            m_host.Status(error.message());
            fetch.result = TCommandResult::Failed;
            fetch.relist = false;
            return fetch;
        }
    } else {
        try {
            m_ftp.Get(name, QDir(m_localFolder).filePath(name), true, true);
        } catch (const EMolvarError &error) {
            fetch.stop = true;
            m_host.Status(error.message());
            logFetchFailure(name, error.message());
            fetch.result = TCommandResult::Failed;
            return fetch;
        }
    }
    fetch.fetched = true;
    if (ChecksSignatures() && !fetchSignature(name)) {
        fetch.stop = true;
        fetch.result = TCommandResult::Failed;
    }
    return fetch;
}

bool TScriptCommands::fetchSignature(const QString &name)
{
    const QString remote = ScriptSignaturePath(name);
    const QString local = QDir(m_localFolder).filePath(remote);
    // The signature of an earlier copy never stays beside a script fetched anew.
    QFile::remove(local);
    try {
        m_ftp.setTransferType(TFtpTransferType::Binary);
        m_ftp.Get(remote, local, true, false);
        return true;
    } catch (const EMolvarError &error) {
        m_host.Status(QStringLiteral("De handtekening %1 kon niet opgehaald worden: %2").arg(remote, error.message()));
        return false;
    }
}

TScriptBatch TScriptCommands::FetchAll(const QString &versionKey)
{
    TScriptBatch batch;
    try {
        QStringList pending = Listing(versionKey);
        const qsizetype offered = pending.size();
        // Each fetched script leaves the listing, so a server whose listing keeps growing cannot keep the batch
        // going beyond what it first offered.
        for (qsizetype turns = pending.size(); turns > 0 && !pending.isEmpty(); --turns) {
            const QString name = pending.first();
            m_host.Progress(QStringLiteral("Ophalen %1").arg(name), offered - turns, offered);
            const TScriptFetch fetch = Fetch(name);
            if (fetch.fetched)
                batch.fetched << name;
            if (fetch.result != TCommandResult::Done || fetch.stop) {
                batch.result = fetch.result;
                return batch;
            }
            pending = Listing(versionKey);
        }
    } catch (const EMolvarError &error) {
        m_host.Status(error.message());
        batch.result = TCommandResult::Failed;
    }
    return batch;
}

TScriptCommands::TLocalScripts TScriptCommands::LocalScripts(const QString &databaseVersion) const
{
    TLocalScripts scripts;
    if (m_localFolder.isEmpty())
        return scripts;
    const QList<quint32> database = ListingRule::VersionNumbers(databaseVersion.trimmed(), u'.');
    if (!databaseVersion.trimmed().isEmpty() && database.isEmpty()) {
        scripts.versionProblem = QStringLiteral("De versie van de database (%1) is geen versienummer; er loopt geen "
                                                "script vanzelf. Noem de scripts die moeten lopen.")
                                     .arg(databaseVersion);
        return scripts;
    }
    QDir folder(m_localFolder);
    folder.setNameFilters({QStringLiteral("*.SQL")}); // name filters match without regard to case
    folder.setFilter(QDir::Files | QDir::Hidden | QDir::System);
    QList<std::pair<QList<quint32>, QString>> newer;
    for (const QString &name : folder.entryList()) {
        if (!ListingRule::IsVersionScriptName(name)) {
            scripts.skipped.append({name, QStringLiteral("de naam is geen versie")});
            continue;
        }
        const QList<quint32> version = ListingRule::VersionNumbers(ListingRule::WithoutExtension(name), u'-');
        if (ListingRule::CompareVersionNumbers(version, database) <= 0) {
            scripts.skipped.append({name, QStringLiteral("niet nieuwer dan de database")});
            continue;
        }
        newer.append({version, name});
    }
    std::sort(newer.begin(), newer.end(), [](const auto &a, const auto &b) {
        const int order = ListingRule::CompareVersionNumbers(a.first, b.first);
        return order != 0 ? order < 0 : QString::compare(a.second, b.second, Qt::CaseSensitive) < 0;
    });
    std::sort(scripts.skipped.begin(), scripts.skipped.end());
    for (const auto &[version, name] : std::as_const(newer))
        scripts.pending << folder.filePath(name);
    return scripts;
}

std::optional<QString> TScriptCommands::SignatureProblem(const QString &path, QByteArrayView bytes) const
{
    if (!ChecksSignatures())
        return std::nullopt;
    const QString name = QFileInfo(path).fileName();
    const auto problem = ScriptSignatureProblem(m_publisherKey, name, bytes, ScriptSignaturePath(path));
    if (!problem)
        return std::nullopt;
    return ScriptRefusal(name, *problem);
}

bool TScriptCommands::isTrusted(const QString &path, const QByteArray &bytes)
{
    const std::optional<QString> problem = SignatureProblem(path, bytes);
    if (!problem)
        return true;
    const QString &refusal = *problem;
    m_host.LogLine(refusal.section(QLatin1Char('\n'), 0, 0));
    m_host.Notify(TNotice::Error(refusal));
    return false;
}

// Any script may run, but one that would take the database back to an older version is asked about first, with
// No as the answer Enter gives: the listing would offer the newer scripts again, to run twice.
bool TScriptCommands::confirmOlderScript(const QString &path, const QString &databaseVersion)
{
    const QString name = QFileInfo(path).fileName();
    // Two versions compare number by number (4-2-10 is newer than 4-2-9); anything else as the listing compares.
    const QList<quint32> script = ListingRule::VersionNumbers(ListingRule::WithoutExtension(name), u'-');
    const QList<quint32> database = ListingRule::VersionNumbers(databaseVersion.trimmed(), u'.');
    const bool older = !script.isEmpty() && !database.isEmpty()
        ? ListingRule::CompareVersionNumbers(script, database) < 0
        : ListingRule::IsOlder(name, VersionKey(databaseVersion));
    if (!older)
        return true;
    TQuestion question {OlderScriptQuestion(name, ScriptVersion(path), databaseVersion), RunQuestionTitle(),
                        TQuestionStyle::Exclamation};
    if (!m_targetText.isEmpty())
        question.terminalText
            = QStringLiteral("Het script %1 (versie %2) is ouder dan de versie %3 van de database %4; "
                             "toch uitvoeren?")
                  .arg(name, ScriptVersion(path), databaseVersion, m_targetText);
    return m_host.Confirm(question);
}

TScriptRun TScriptCommands::Run(const QString &path, const QString &databaseVersion)
{
    TScriptRun run;
    const TSiteLock lock = lockSite();
    if (!lock.Problem().isEmpty()) {
        run.result = TCommandResult::Refused;
        return run;
    }
    // What is checked is what runs: the bytes are read once.
    QByteArray bytes;
    try {
        bytes = ReadScriptBytes(path);
    } catch (const EMolvarError &error) {
        m_host.Status(error.message());
        run.result = TCommandResult::Failed;
        return run;
    }
    run.read = true;
    if (!isTrusted(path, bytes)) {
        run.result = TCommandResult::Refused;
        return run;
    }
    const QString text = ScriptText(bytes);
    TQuestion runQuestion {RunQuestion(QFileInfo(path).fileName()), RunQuestionTitle(), TQuestionStyle::Question};
    if (!m_targetText.isEmpty())
        runQuestion.terminalText = QStringLiteral("Het script %1 uitvoeren op de database %2?")
                                       .arg(QFileInfo(path).fileName(), m_targetText);
    if (!confirmOlderScript(path, databaseVersion) || !m_host.Confirm(runQuestion)) {
        run.result = TCommandResult::Declined;
        return run;
    }
    // Only a name in version form gives a stamp: "notes.sql" would otherwise stamp the version "notes", after which
    // no upgrade is ever newer.
    const bool stamps = ListingRule::IsVersionScriptName(QFileInfo(path).fileName());
    try {
        CloseVersion();
        m_command.setCommandText(text);
        m_command.Execute();
        if (stamps) {
            m_command.setCommandText(StampStatement(ScriptVersion(path)));
            m_command.Execute();
        }
        run.executed = true;
        QFile::remove(path); // a failure to delete is ignored: the file stays in the list
        if (ChecksSignatures())
            QFile::remove(ScriptSignaturePath(path));
        run.version = ReadVersion();
        run.result = TCommandResult::Done;
        if (!stamps)
            m_host.LogLine(QStringLiteral("Het script %1 heeft geen versie als naam; de versie van de database is niet "
                                          "gewijzigd.")
                               .arg(QFileInfo(path).fileName()));
    } catch (const EMolvarError &error) {
        // The error, then the command that was under way: the script, or the stamp when a later step failed.
        m_host.LogFailure({error.message(), LogLines(m_command.CommandText()).join(u'\n')});
        run.result = TCommandResult::Failed;
    }
    return run;
}
