#pragma once

#include "CommandHost.h"
#include "ScriptRun.h"
#include "SiteLock.h"

#include <QString>
#include <QStringList>

#include <optional>

class TADOCommand;
class TADOConnection;
class TADOQuery;
class TFtpClient;
class TSettingsStore;

// The script manager's commands without a window: log in to the script server, list the scripts on offer, fetch
// them (with their signatures when a publisher key is set), list the local scripts still to run, and run one
// against the site database. The script manager window and the command line both drive them; what a command asks
// or reports goes through its TCommandHost.
//
// With a publisher key nothing runs unless its signature file verifies; without one scripts are not checked.

// The folder the scripts are fetched into unless another is chosen: "SQLOnlineScripts" in the program folder
// (given with its trailing "/").
QString DefaultScriptFolder(const QString &programFolder);

// The publisher's public key as the settings give it (their own, else the packager's), without surrounding
// blanks; empty when scripts are not checked.
QString ScriptPublisherKey(const TSettingsStore &settings);

// How to reach the script server.
struct TScriptServer
{
    QString server; // "host" or "host:port" as the settings store holds it
    QString user;
    QString password;
    bool requireTls = false; // FTP with TLS or nothing
    bool passive = false; // passive data connections (always passive where active ones cannot do TLS)
    // Extra certificate authorities for TLS (a PEM file), unless MOLVAR_FTPS_CA_FILE names one; empty: none.
    QString caFile;
};

// The script server of the settings, with the given choice of passive mode.
TScriptServer ScriptServerOf(const TSettingsStore &settings, bool passive);

// The script server's client and the site database: a connection of the commands' own (its connection string is
// the caller's to set), the version record's query and the command that runs a script and stamps the version.
struct TScriptConnections
{
    TFtpClient &ftp;
    TADOConnection &site;
    TADOQuery &version;
    TADOCommand &command;
};

// Gives the site connection, the version query and the command the script manager's set-up: 30 seconds to
// connect, 60 per statement, no login prompt, the version record's statement and fields (DeclareVersionQuery), the
// query and the command on the site connection.
void ConfigureScriptComponents(const TScriptConnections &connections);

// One script fetched into the local folder.
struct TScriptFetch
{
    // Done: fetched (with its signature when scripts are checked). Declined: a file of that name was already there
    // and the answer was not Yes. Refused: no local folder. Failed: the transfer failed (status text; the
    // script's failure also as a Logboek line).
    TCommandResult result = TCommandResult::Done;
    bool fetched = false; // the script is in the local folder (new, or the earlier file continued)
    bool stop = false; // a batch ends here: an earlier file met, or a failed transfer
    // False when the window's batch turn ends at once, without reading its lists again: no local folder, or a
    // failed continuation of an earlier file.
    bool relist = true;
};

// Every script on offer fetched, one by one.
struct TScriptBatch
{
    TCommandResult result = TCommandResult::Done; // of the fetch that ended the batch, or the listing's Failed
    QStringList fetched; // the names fetched, in order
};

// One local script run.
struct TScriptRun
{
    // Done: run, stamped, its file removed and the version read again. Declined: a question was not answered
    // Yes. Refused: its signature did not verify. Failed: the file could not be read (status text), or the
    // script, the stamp or the reading of the version failed (LogFailure).
    TCommandResult result = TCommandResult::Declined;
    bool read = false; // the file's bytes were read
    bool executed = false; // the script and the stamp ran; the file (and its signature) removed
    std::optional<TVersionRecord> version; // the version record read after the run
};

class TScriptCommands final
{
public:
    // The connections and the host must outlive the commands. publisherKey empty: scripts are not checked.
    TScriptCommands(const TScriptConnections &connections, TCommandHost &host, const QString &publisherKey,
                    const QString &localFolder);

    TScriptCommands(const TScriptCommands &) = delete;
    TScriptCommands &operator=(const TScriptCommands &) = delete;

    QString LocalFolder() const { return m_localFolder; }
    void setLocalFolder(const QString &folder) { m_localFolder = folder; }
    bool ChecksSignatures() const { return !m_publisherKey.isEmpty(); }
    // The site folder whose lock (TSiteLock) Fetch and Run hold while they run; empty (the default): no lock. A
    // lock that another process holds refuses the command (host.Notify) before anything changes.
    void setLockFolder(const QString &folder) { m_lockFolder = folder; }
    // The site database and its server as a terminal's questions name them ("MOLVAR_12 op 127.0.0.1,1433"); empty:
    // the window's questions alone.
    void setTargetText(const QString &text) { m_targetText = text; }

    // The site database's version record (the version query opened when closed). Raises EMolvarError when the
    // database cannot be read. Asks nothing.
    TVersionRecord ReadVersion();
    // Closes the version query.
    void CloseVersion();

    // Sets up the client for the server and logs in. Raises EMolvarError for a bad server text, an unreachable
    // server, a refused login or TLS that cannot be had. Asks nothing.
    void Login(const TScriptServer &server);
    // Changes to the remote directory and gives the scripts on offer there for the version key (VersionKey of the
    // database's version): newer than the key, no file of that name in the local folder (whatever its case),
    // signature files left out when scripts are checked, in the list's order. Raises EMolvarError. Asks nothing.
    QStringList Listing(const QString &versionKey, const QString &directory = QStringLiteral("/"));
    // The same offer without leaving out what the local folder holds already: every script the listing rule offers
    // for the version key. Raises EMolvarError. Asks nothing.
    QStringList Offer(const QString &versionKey, const QString &directory = QStringLiteral("/"));

    // Fetches the script `name` of the current remote directory into the local folder, and its signature beside
    // it when scripts are checked (in place of any earlier one). Asks host.Confirm (Confirmation) whether to go on
    // when a file of that name, whatever its case, is already there; a Yes continues that file. A failed transfer
    // goes to host.Status, a failed script also to host.LogLine ("Script <name> kon niet opgehaald worden: ...").
    TScriptFetch Fetch(const QString &name);
    // Fetches everything on offer in "/", listing again after each script, until the list is empty or a fetch
    // does not end Done or ends the batch; at most as many scripts as the first listing offered. A failed listing
    // goes to host.Status. Asks what Fetch asks.
    TScriptBatch FetchAll(const QString &versionKey);

    // The path of the local file of that name, found without regard to case as the local list matches names;
    // empty when there is none.
    QString LocalFile(const QString &name) const;

    // What the automatic run takes from the local folder: the scripts whose names are versions ("4-2-8.sql", the
    // extension in any case) newer than the database's version, compared number by number, in the order of their
    // versions; the other .sql files are skipped, each with the reason. A database version that is no version
    // (neither empty nor digit groups joined by ".") runs nothing: versionProblem says so.
    struct TLocalScripts
    {
        QStringList pending; // paths
        QList<std::pair<QString, QString>> skipped; // name, why it does not run by itself
        QString versionProblem;
    };
    TLocalScripts LocalScripts(const QString &databaseVersion) const;

    // Why the script at `path` with these bytes would be refused (its signature, with a key set), as the run words
    // it; nothing when it would run. Tells nothing.
    std::optional<QString> SignatureProblem(const QString &path, QByteArrayView bytes) const;
    QStringList LocalPending(const QString &databaseVersion) const { return LocalScripts(databaseVersion).pending; }

    // Runs the script at `path` against the site database, whose version is `databaseVersion`: its bytes read
    // once (a failure to host.Status); with a key, its signature checked (a refusal to host.LogLine, then
    // host.Notify as an error); host.Confirm (Exclamation) first when it is older than the database, then
    // host.Confirm (Question) to run it; then the version query closed, the script and the stamp executed, the
    // file (and its signature) removed and the version read again. A failure goes to host.LogFailure: its message,
    // then the statement under way. A script whose name is no version runs without a stamp (host.LogLine says so):
    // the version record only ever holds a version.
    TScriptRun Run(const QString &path, const QString &databaseVersion);

private:
    QStringList listing(const QString &versionKey, const QString &directory, bool hideLocal);
    // The site's lock, or its problem told through the host (not held then).
    TSiteLock lockSite();
    void logFetchFailure(const QString &name, const QString &message);
    // Fetches the signature of a script just fetched; false (with a status text) when it could not be had.
    bool fetchSignature(const QString &name);
    // Whether the bytes about to run carry the publisher's signature (always without a key).
    bool isTrusted(const QString &path, const QByteArray &bytes);
    // Whether a script older than the database may run: asked, or true when it is not older.
    bool confirmOlderScript(const QString &path, const QString &databaseVersion);

    TFtpClient &m_ftp;
    TADOQuery &m_versionQuery;
    TADOCommand &m_command;
    TCommandHost &m_host;
    QString m_publisherKey;
    QString m_localFolder;
    QString m_lockFolder;
    QString m_targetText;
};
