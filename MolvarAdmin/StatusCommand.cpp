// "status": a site's state read without changing anything: the SQL Server and its encryption, the site database on
// the server or its files at the location, its version record, company 1's VAT number, the business type of its
// computed columns, the local scripts the run would take, and on request the script server's offer and the
// update on offer. It asks nothing, writes no file, takes no lock and sends only statements that read.
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "AdminCommand.h"
#include "AdminSite.h"
#include "AdminUpdate.h"
#include "ConnectionString.h"
#include "Console.h"
#include "DatabaseError.h"
#include "HttpClient.h"
#include "LifecycleCommands.h"
#include "ListingRule.h"
#include "MolvarError.h"
#include "ScriptRun.h"
#include "ScriptSite.h"
#include "ServerTls.h"
#include "SiteState.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// Opens `query`; false when the server does not know a name in it in the current database (error 208: the table
// is not there). Any other failure is thrown on.
bool openUnlessMissing(TADOQuery &query)
{
    // The table's absence shows up as the failure of the open itself, so no separate query of the
    // catalogue is needed. When this returns false the query is not open, and both callers leave
    // at once without reading or closing it.
    try {
        query.Open();
    } catch (const EDatabaseError &error) {
        // One failure can carry several error records. A 208 in any of them counts as a missing
        // table, whatever else is listed beside it.
        for (const EDatabaseError::Record &record : error.records())
            if (record.nativeError == 208)
                return false;
        // A bare throw passes on the same exception object with its records, so RunSite's catch
        // still sees the server's own message.
        throw;
    }
    return true;
}

// Three answers, because a question that could not be put must not read as "nee": no value gives
// "onbekend", true gives "ja" and false gives "nee".
QString yesNo(const std::optional<bool> &value)
{
    return !value ? QStringLiteral("onbekend") : *value ? QStringLiteral("ja") : QStringLiteral("nee");
}

// A missing value and an empty one look the same on the console. The JSON is built separately in
// RunSite and does not go through here.
QString orNone(const std::optional<QString> &value)
{
    return value && !value->isEmpty() ? *value : QStringLiteral("geen");
}

// RunSite gathers the state into optionals first and tells it afterwards, so a failure halfway
// leaves what was already read in place and the rest without a value. The server and database part
// decides the result; the local scripts, the script server and the update check add details but do
// not change it.
class TStatusCommand final : public TAdminCommand
{
public:
    TStatusCommand()
        : TAdminCommand(QStringLiteral("status"),
                        QStringLiteral("Toont de toestand van de site zonder iets te wijzigen: SQL Server, database, "
                                       "versie, BTW nummer, bedrijfstype en scripts."))
    {
        // RunSite looks these options up again by the same literal names, so a name changed here
        // has to be changed there too. The option "passive" is read only when "remote" is set.
        m_options << QCommandLineOption {QStringLiteral("remote"),
                                         QStringLiteral("Ook de scripts die de script server aanbiedt, en of elk al in "
                                                        "de lokale map staat.")}
                  << QCommandLineOption {QStringLiteral("update"),
                                         QStringLiteral("Ook of er een nieuwe versie van de software is, en of ze "
                                                        "geweigerd zou worden voor de SQL scripts.")}
                  << QCommandLineOption {QStringLiteral("passive"),
                                         QStringLiteral("Met --remote: passieve FTP-verbindingen.")};
    }
    QString Details() const override
    {
        return QStringLiteral(
            "Leest alleen: stelt geen vraag, schrijft geen bestand en stuurt alleen opdrachten die lezen. Een site "
            "waarvan de SQL Server niet bereikbaar is, wordt toch gemeld (met de fout); afsluitcode 1. Een waarde "
            "die niet te lezen is, is null in JSON.");
    }
    // This holds because the login prompt is switched off in RunSite and the certificate question
    // gets its answer from a callback there instead of from the user.
    bool Asks() const override { return false; }
    bool ConnectsToSqlServer() const override { return true; }
    bool ReadOnlyWith(const QCommandLineParser &) const override { return true; }

    TSiteOutcome RunSite(TAdminSite &site, const QStringList &, const QCommandLineParser &parser,
                         TConsole &console) override
    {
        // The result starts as Done and turns to Failed in only two places: when the server cannot
        // be opened, and when reading the site database fails. A blank ZOS ID or a database that
        // is not there leaves it at Done.
        TSiteOutcome outcome(TCommandResult::Done);
        const TSettingsFields fields = site.Fields();
        // This needs no connection, so the name and the files at the location can be told even
        // when the server is down. Whether the server knows the database is asked later, by
        // ReadDatabasePresence.
        TDatabaseState database = DatabaseAtLocation(fields);
        std::optional<QString> version;
        std::optional<QString> vatNumber;
        std::optional<QString> businessType;
        QString databaseError;

        // One session for every question: the server's catalogue from master, then the site database's own tables.
        TADOConnection connection;
        connection.setConnectionTimeout(15);
        connection.setCommandTimeout(30);
        // With a prompt the command could stand waiting for a user, while it has to be able to run
        // unattended.
        connection.setLoginPrompt(false);
        // Has to be set before Open, so that the encryption state reported after it belongs to
        // this session.
        connection.setWatchEncryption(true);
        // A pinned server's first certificate is refused, not asked about (--sql-fingerprint trusts it).
        connection.setCertificateQuestion([](const QString &, const QString &) { return false; });
        // A copy, so that fields keeps the site's own database name. The session starts in master
        // because that database exists on every SQL Server: opening on the site database would
        // fail when it is missing, and a missing database could then not be told apart from an
        // unreachable server.
        TSettingsFields master = fields;
        master.database = QStringLiteral("master");
        connection.setConnectionString(CurrentDatabaseConnectionString(master));

        QJsonObject server;
        // A failed open does not end the command. Connected() is then false, the database
        // questions are skipped, and the local part of the state is still told.
        try {
            connection.Open();
            server.insert(QStringLiteral("reachable"), true);
            server.insert(QStringLiteral("encryption"), EncryptionJson(connection.Encryption()));
            console.Out(QStringLiteral("SQL Server %1: bereikbaar. %2")
                            .arg(Trim(fields.sqlServer), EncryptionLine(connection.Encryption())));
        } catch (const EMolvarError &error) {
            // Notify comes before LastError: the error text for the JSON and the outcome is read
            // back from the console once the notice has been told.
            console.Notify(TNotice::Error(error.message()));
            server.insert(QStringLiteral("reachable"), false);
            server.insert(QStringLiteral("error"), console.LastError());
            outcome.result = TCommandResult::Failed;
            outcome.error = console.LastError();
        }

        // Without a ZOS ID there is no site database to ask for, so the block is skipped even on a
        // good connection. Presence then stays as DatabaseAtLocation left it, and the JSON gets
        // its own error further down.
        if (connection.Connected() && !Trim(fields.zosId).isEmpty()) {
            try {
                // Must run while the session is still in master, before the USE below. It has to
                // leave a value in present whenever it returns normally, because the next line
                // dereferences it without a test.
                ReadDatabasePresence(connection, database);
                if (*database.present) {
                    // The readers below name their tables without a database, so they depend on
                    // this switch of the session's current database. The name is quoted as an
                    // identifier because it is joined into the statement and cannot be passed as a
                    // parameter.
                    connection.Execute(QStringLiteral("USE ") + QuoteIdentifier(database.name));
                    // The order matters when one of these throws. If readVatNumber fails, version
                    // keeps its value while vatNumber and businessType stay empty, and the catch
                    // below marks the outcome as Failed.
                    version = readVersion(connection);
                    vatNumber = readVatNumber(connection);
                    businessType = ReadBusinessType(connection);
                }
            } catch (const EMolvarError &error) {
                console.Notify(TNotice::Error(error.message()));
                databaseError = console.LastError();
                outcome.result = TCommandResult::Failed;
                outcome.error = databaseError;
            }
        }
        // Reached on success and on failure alike. The session is not needed any more: the script
        // and update parts below work from the values already read.
        connection.Close();

        QJsonObject databaseJson {{QStringLiteral("name"), database.name},
                                  {QStringLiteral("present"), OptionalJson(database.present)},
                                  {QStringLiteral("files_at_location"), OptionalJson(database.filesAtLocation)},
                                  {QStringLiteral("data_file"), database.dataFile},
                                  {QStringLiteral("log_file"), database.logFile}};
        // Added only on a failure, so a consumer can test for the key itself.
        if (!databaseError.isEmpty())
            databaseJson.insert(QStringLiteral("error"), databaseError);
        // This cannot overwrite the error set just above: with a blank ZOS ID the block that fills
        // databaseError was skipped.
        if (Trim(fields.zosId).isEmpty())
            databaseJson.insert(QStringLiteral("error"),
                                QStringLiteral("Er is geen ZOS ID: zet P_ZOSID_Text in het instellingenbestand."));
        // The order of the branches separates three states. A present database shows its file
        // names; a value of false means the server answered that it is not there; no value at all
        // means it was not asked or the question failed. In the last two cases the files at the
        // location are the only clue.
        if (database.present.value_or(false))
            console.Out(QStringLiteral("Database %1: aanwezig (%2, %3)")
                            .arg(database.name, database.dataFile, database.logFile));
        else if (database.present)
            console.Out(QStringLiteral("Database %1: niet aanwezig; bestanden op de locatie: %2")
                            .arg(database.name, yesNo(database.filesAtLocation)));
        else
            console.Out(QStringLiteral("Database %1: onbekend; bestanden op de locatie: %2")
                            .arg(database.name, yesNo(database.filesAtLocation)));
        // The test is on presence and not on the values, so a present database whose version could
        // not be read still gets its line, with "geen".
        if (database.present.value_or(false)) {
            console.Out(QStringLiteral("Versie: %1").arg(orNone(version)));
            console.Out(QStringLiteral("BTW nummer: %1").arg(orNone(vatNumber)));
            console.Out(QStringLiteral("Bedrijfstype: %1").arg(typeWord(businessType)));
        }

        outcome.details.insert(QStringLiteral("server"), server);
        outcome.details.insert(QStringLiteral("database"), databaseJson);
        // An empty version record and a missing version table both become null here, so a consumer
        // of the JSON need not tell an empty string from null.
        outcome.details.insert(QStringLiteral("version"),
                               version && !version->isEmpty() ? QJsonValue(*version) : QJsonValue(QJsonValue::Null));
        outcome.details.insert(QStringLiteral("vat_number"), OptionalJson(vatNumber));
        outcome.details.insert(QStringLiteral("business_type"), OptionalJson(businessType));

        // Built after the database part because the version read there decides which scripts are
        // pending. When no version was read, an empty one is passed on.
        TScriptSite scripts(site, console);
        outcome.details.insert(QStringLiteral("scripts"),
                               localScripts(scripts.Commands(), version.value_or(QString()), database, console));
        // Reuses the same script site, so the lookup of local files and the server's offer work
        // from one set of commands.
        if (parser.isSet(QStringLiteral("remote")))
            outcome.details.insert(
                QStringLiteral("remote"),
                remoteScripts(scripts, version.value_or(QString()), parser.isSet(QStringLiteral("passive")), console));
        if (parser.isSet(QStringLiteral("update")))
            outcome.details.insert(QStringLiteral("update"), updateCheck(site, version, console));
        return outcome;
    }

private:
    // The version record, empty when the row or its value is missing; nothing when the table is not there.
    static std::optional<QString> readVersion(TADOConnection &connection)
    {
        // The query borrows the connection by pointer. It is a local and so is gone before RunSite
        // closes the connection.
        TADOQuery query;
        query.setObjectName(QStringLiteral("Status"));
        query.setConnection(&connection);
        DeclareVersionQuery(query);
        if (!openUnlessMissing(query))
            return std::nullopt;
        // The value is copied out before Close, since the record is read from the open query.
        const QString versie = VersionRecordOf(query).versie;
        query.Close();
        return versie;
    }

    // Company 1's VAT number, the field the vat command writes; nothing when the table or the row is not there.
    static std::optional<QString> readVatNumber(TADOConnection &connection)
    {
        TADOQuery query;
        query.setObjectName(QStringLiteral("Status"));
        query.setConnection(&connection);
        query.setSQL({QStringLiteral("SELECT bdr_btwnummer FROM dbo.Bedrijven WHERE bdr_id = 1")});
        if (!openUnlessMissing(query))
            return std::nullopt;
        // Starts without a value, so "no row" and "NULL in the field" give the same answer. An
        // empty string in the field is still a value: it is returned as such and shown as "geen"
        // on the console.
        std::optional<QString> number;
        // Eof is tested first, because without a row there is no field value to look at.
        if (!query.Eof() && !query.FieldByName(QStringLiteral("bdr_btwnummer")).IsNull())
            number = query.FieldByName(QStringLiteral("bdr_btwnummer")).AsString();
        query.Close();
        return number;
    }

    // Turns the stored word into the one for the console; the JSON keeps the stored word, so
    // "taxi" there is "taxibedrijf" here.
    static QString typeWord(const std::optional<QString> &type)
    {
        // No value means the type was not established, which differs from a type that was read but
        // is neither of the two known ones.
        if (!type)
            return QStringLiteral("onbekend");
        if (*type == QLatin1String("taxi"))
            return QStringLiteral("taxibedrijf");
        if (*type == QLatin1String("courier"))
            return QStringLiteral("koeriersbedrijf");
        return QStringLiteral("anders (de bedragkolommen zijn niet die van een taxi- of koeriersbedrijf)");
    }

    // The local scripts the automatic run would take, in order, with their signatures; the .sql files it skips.
    static QJsonObject localScripts(const TScriptCommands &commands, const QString &version,
                                    const TDatabaseState &database, TConsole &console)
    {
        QJsonObject json;
        // The lists follow from the version alone, and a problem with that version comes back in
        // versionProblem instead of as an exception. The version may be empty here, when none was
        // read.
        const TScriptCommands::TLocalScripts local = commands.LocalScripts(version);
        QJsonArray pending;
        QStringList pendingText;
        for (const QString &path : local.pending) {
            const QString name = QFileInfo(path).fileName();
            QJsonObject script {{QStringLiteral("name"), name}, {QStringLiteral("version"), ScriptVersion(path)}};
            // This word stands only when signatures are not checked; the other branch replaces it.
            QString word = QStringLiteral("niet gecontroleerd");
            if (!commands.ChecksSignatures()) {
                script.insert(QStringLiteral("signature"), QStringLiteral("unchecked"));
            } else {
                // No value means the signature holds. A text is the reason for refusal, and a
                // script that cannot be read gets the exception's message as its reason, so one
                // bad file does not end the listing of the others.
                std::optional<QString> problem;
                try {
                    problem = commands.SignatureProblem(path, ReadScriptBytes(path));
                } catch (const EMolvarError &error) {
                    problem = error.message();
                }
                script.insert(QStringLiteral("signature"),
                              problem ? QStringLiteral("refused") : QStringLiteral("verified"));
                if (problem)
                    script.insert(QStringLiteral("signature_error"), *problem);
                // A reason can run over several lines. The console line takes only the first, so
                // that the scripts still fit in one list, while signature_error in the JSON keeps
                // the whole text.
                word = problem ? QStringLiteral("geweigerd: ") + problem->section(QLatin1Char('\n'), 0, 0)
                               : QStringLiteral("geldig");
            }
            pending << script;
            // Both texts go in with one call of arg, so a "%2" inside a file name is not taken for
            // the place of the second text.
            pendingText << QStringLiteral("%1 (handtekening %2)").arg(name, word);
        }
        QJsonArray skipped;
        // Skipped files are told one by one here, before the summary line of the pending ones.
        for (const auto &[name, reason] : local.skipped) {
            skipped << QJsonObject {{QStringLiteral("name"), name}, {QStringLiteral("reason"), reason}};
            console.Out(QStringLiteral("Overgeslagen script: %1 (%2)").arg(name, reason));
        }
        json.insert(QStringLiteral("pending"), pending);
        json.insert(QStringLiteral("skipped"), skipped);
        // A problem with the version goes first. The missing database is named only when there is
        // none, and only when the server positively said so; an unknown presence adds no error.
        QString error = local.versionProblem;
        if (error.isEmpty() && database.present && !*database.present)
            error = QStringLiteral("De database %1 is er niet; de run zou geen verbinding krijgen.").arg(database.name);
        if (!error.isEmpty())
            json.insert(QStringLiteral("error"), error);
        // The list is told even when there is an error, so the output shows both the waiting
        // scripts and why the run would not get to them.
        console.Out(QStringLiteral("Scripts om uit te voeren: %1")
                        .arg(pendingText.isEmpty() ? QStringLiteral("geen") : pendingText.join(QStringLiteral(", "))));
        if (!error.isEmpty())
            console.Out(error);
        return json;
    }

    // What the script server offers for the database's version, and whether each is already local.
    static QJsonObject remoteScripts(TScriptSite &scripts, const QString &version, bool passive, TConsole &console)
    {
        QJsonObject json;
        // The login has to come before the offer. The scripts key is inserted only after the whole
        // offer was gone through, so a failure halfway yields an error without a partial list.
        try {
            scripts.LoginServer(passive);
            const QStringList offer = scripts.Commands().Offer(VersionKey(version));
            QJsonArray list;
            QStringList text;
            for (const QString &name : offer) {
                // An empty path from LocalFile means the file is not in the local folder.
                const bool local = !scripts.Commands().LocalFile(name).isEmpty();
                list << QJsonObject {{QStringLiteral("name"), name}, {QStringLiteral("local"), local}};
                text << (local ? name + QStringLiteral(" (lokaal)") : name);
            }
            json.insert(QStringLiteral("scripts"), list);
            console.Out(
                QStringLiteral("Script server: %1")
                    .arg(text.isEmpty() ? QStringLiteral("geen scripts aangeboden") : text.join(QStringLiteral(", "))));
        } catch (const EMolvarError &error) {
            // Told, but the rest of the state stands: a script server that is down is no site that is down.
            console.Notify(TNotice::Warning(error.message()));
            json.insert(QStringLiteral("error"), console.LastError());
        }
        return json;
    }

    // Whether a newer tool is on offer, and whether it would be refused for the SQL scripts.
    static QJsonObject updateCheck(TAdminSite &site, const std::optional<QString> &version, TConsole &console)
    {
        THttpCli client;
        // The version is passed as a value even when it could not be read. AdminUpdateConfig would
        // otherwise take its absence as a request to connect and read it, and a site with an
        // unreachable server would wait for a second connection.
        const TUpdateConfig config = AdminUpdateConfig(site, version.value_or(QString()));
        const TUpdateCheckResult check = CheckForUpdate(config, client);
        QJsonObject json = UpdateCheckDetails(check, config);
        // A failed check is told and put under error in this object, but it does not touch the
        // command's result. The refusal for the SQL scripts gets no error key, because its reason
        // is already among the details.
        switch (check.outcome) {
        case TUpdateCheckOutcome::NewerVersion:
            console.Out(QStringLiteral("Update: een nieuwe versie is beschikbaar: %1").arg(check.offer.version));
            break;
        case TUpdateCheckOutcome::RefusedForSqlScripts:
            console.Out(QStringLiteral("Update: %1").arg(check.Text()));
            break;
        case TUpdateCheckOutcome::FetchFailed:
            console.Out(QStringLiteral("Update: %1").arg(check.failureLine));
            json.insert(QStringLiteral("error"), check.failureLine);
            break;
        case TUpdateCheckOutcome::NotConfigured:
            console.Out(QStringLiteral("Update: %1").arg(check.Text()));
            json.insert(QStringLiteral("error"), check.Text());
            break;
        case TUpdateCheckOutcome::NoVersionListed:
        case TUpdateCheckOutcome::NoNewerVersion:
            console.Out(QStringLiteral("Update: %1").arg(NoUpdateText()));
            break;
        }
        return json;
    }
};

} // namespace

// The list receives a raw pointer; nothing in this file deletes the command.
void AddStatusCommand(QList<TAdminCommand *> &commands)
{
    commands << new TStatusCommand;
}
