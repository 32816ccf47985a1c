/*
 * Runs the tool's work on the site database: the connection test, the lifecycle commands, the
 * company summary, the VAT number, the business type and the transfer file. Settings are copied
 * out of the shared fields and written back whole, the commands ask and report through the host,
 * and statements run over ADO while the company query reads over ADO2. The methods that change a
 * database, and the loading of a transfer file, take the site lock first and stop when it reports
 * a problem. The components have to be configured before the commands use them.
 */
#include "SiteCommands.h"

#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "CompanyRecord.h"
#include "ConnectionString.h"
#include "MolvarError.h"
#include "StatementBatch.h"
#include "System.h"
#include "TransferFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// ADO carries the command component and ADO2 the company query, so statements and the company rows
// do not share a connection. Login prompts are off on both; the connection string already holds
// the user and password.
void ConfigureSiteComponents(const TSiteConnections &connections)
{
    connections.ado.setConnectionTimeout(30);
    connections.ado.setCommandTimeout(60);
    connections.ado.setLoginPrompt(false);
    connections.ado2.setConnectionTimeout(15);
    connections.ado2.setCommandTimeout(60);
    connections.ado2.setLoginPrompt(false);
    connections.command.setConnection(&connections.ado);
    connections.command.setCommandTimeout(30);
    // Company 1 with its portal account of group 500, on the site connection; the rows are read whole (static).
    connections.company.setConnection(&connections.ado2);
    connections.company.setSQL(CompanyQueryLines());
    DeclareCompanyFields(connections.company);
}

namespace {

QString connectionString(const TSettingsFields &fields, const QString &database)
{
    // Both initialisers are positional: password, user, catalog, server, then mode, authority
    // file, fingerprint. All but the mode are texts, so a swapped pair would still compile.
    return BuildConnectionString({fields.paswoord, fields.inlognaam, database, fields.sqlServer},
                                 {fields.sqlVersleuteling, fields.sqlCertificaatautoriteit, fields.sqlVingerafdruk});
}

} // namespace

QString CurrentDatabaseConnectionString(const TSettingsFields &fields)
{
    return connectionString(fields, fields.database);
}

QString SiteDatabaseConnectionString(const TSettingsFields &fields)
{
    return connectionString(fields, SiteDatabaseName(fields.zosId));
}

// Gives both connections the same question, so a certificate accepted on either is stored in the
// same field. The question holds fields by reference and must not outlive it, while confirm and
// keep are copied. keep may be empty; confirm is called without a test and must be set.
void AskAboutCertificates(const TSiteConnections &connections, TSiteFields &fields,
                          const std::function<bool(const TQuestion &)> &confirm,
                          const std::function<void(const QString &)> &keep)
{
    const auto question = [&fields, confirm, keep](const QString &server, const QString &fingerprint) {
        TQuestion asked {EServerCertificateError::TrustQuestion(server, fingerprint),
                         QStringLiteral("Certificaat van de SQL Server"), TQuestionStyle::Question};
        // A refusal returns before anything is stored, so the fields keep the fingerprint they
        // had.
        if (!confirm(asked))
            return false;
        TSettingsFields changed = fields.Fields();
        changed.sqlVingerafdruk = fingerprint;
        fields.SetFields(changed);
        if (keep)
            keep(fingerprint);
        return true;
    };
    connections.ado.setCertificateQuestion(question);
    connections.ado2.setCertificateQuestion(question);
}

void MakeWorkingFolders(const QString &programFolder)
{
    // Databases must precede Databases/Defs: QDir::mkdir creates one level and fails when the
    // parent is absent.
    static const char *const folders[] = {"Databases", "Databases/Defs", "Scripts", "Backups", "SQLOnlineScripts"};
    QString folder = programFolder;
    // Names are appended directly below, so /opt/tool and /opt/tool/ must both become /opt/tool/.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QDir programDir(folder);
    for (const char *name : folders) {
        const QString relative = QString::fromLatin1(name);
        if (!QFileInfo(folder + relative).isDir())
            programDir.mkdir(relative);
    }
}

TSettingsFields StartupFields(const QString &programFolder)
{
    TSettingsFields fields;
    fields.sqlServer = TSystem::ComputerName() + QStringLiteral("\\SQLEXPRESS");
    // master exists on every SQL Server, so it can serve as the catalog before a site database has
    // been created.
    fields.database = QStringLiteral("master");
    QString folder = programFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // The default location names the folder the tool makes beside itself (file names are case-sensitive here).
    fields.locatieDatabase = QDir::toNativeSeparators(folder + QStringLiteral("Databases"));
    return fields;
}

TSiteCommands::TSiteCommands(const TSiteConnections &connections, TSiteFields &fields, TCommandHost &host)
    : m_connections(connections)
    , m_fields(fields)
    , m_host(host)
{ }

// Callers keep the result in a local, so it lives until their method returns. Without a lock
// folder a default TSiteLock is returned.
TSiteLock TSiteCommands::lockSite() const
{
    if (m_lockFolder.isEmpty())
        return {};
    return TSiteLock(m_lockFolder, TSiteLock::ThisProgram());
}

// A connection that is already open is left as it is. Only EMolvarError is turned into a call of
// fail and the result false; another exception passes on to the caller.
bool TSiteCommands::opened(TADOConnection &connection, const std::function<void(const QString &)> &fail)
{
    try {
        if (!connection.Connected())
            connection.Open();
        return true;
    } catch (const EMolvarError &e) {
        fail(e.message());
        return false;
    }
}

// Opens ADO directly, without the Connected test of opened(), and takes no site lock. Success is
// told by the result alone.
TCommandResult TSiteCommands::TestConnection()
{
    try {
        m_connections.ado.Open();
        return TCommandResult::Done;
    } catch (const EMolvarError &e) {
        m_host.Notify(TNotice::Error(e.message()));
        return TCommandResult::Failed;
    }
}

namespace {

// "De database MOLVAR_12 op 127.0.0.1,1433 verwijderen?": what a terminal asks, as the window's fields are not in
// sight there.
QString LifecycleTerminalQuestion(TLifecycleKind kind, const TSettingsFields &fields)
{
    const QString database = SiteDatabaseName(fields.zosId);
    const QString server = Trim(fields.sqlServer);
    switch (kind) {
    case TLifecycleKind::Create:
        // The arguments go in with one call of arg, so a %1 typed in the location is not itself
        // replaced.
        return QStringLiteral("De database %1 op %2 aanmaken in %3?").arg(database, server, fields.locatieDatabase);
    case TLifecycleKind::Attach:
        return QStringLiteral("De database %1 op %2 koppelen vanuit %3?").arg(database, server, fields.locatieDatabase);
    case TLifecycleKind::Drop:
        return QStringLiteral("De database %1 op %2 verwijderen, met haar bestanden?").arg(database, server);
    case TLifecycleKind::Detach:
        return QStringLiteral("De database %1 op %2 ontkoppelen?").arg(database, server);
    }
    return {};
}

} // namespace

// The order is lock, reset, field checks, connection, question, execution. A stop before
// connecting gives Refused, a failing connection or statement Failed, the answer No Declined. The
// reset comes before the checks, so even a refused drop leaves both connections closed and the
// database field at master.
TCommandResult TSiteCommands::Lifecycle(TLifecycleKind kind)
{
    const TSiteLock lock = lockSite();
    if (!lock.Problem().isEmpty()) {
        m_host.Notify(TNotice::Error(lock.Problem()));
        return TCommandResult::Refused;
    }
    const TLifecycleCommand &command = LifecycleCommand(kind);
    // Only Create has failuresToLogboek set, so its connection and statement errors go to the log
    // and those of the other kinds to an error message. The lock problem above does not take this
    // path.
    const auto reportFailure = [&](const QString &text) {
        if (command.failuresToLogboek)
            m_host.LogFailure({text});
        else
            m_host.Notify(TNotice::Error(text));
    };
    const auto refuse = [&](const QString &warning) {
        TNotice notice = TNotice::Warning(warning);
        notice.errorSound = command.errorSoundOnChecks;
        m_host.Notify(notice);
        return TCommandResult::Refused;
    };

    // Attach, drop and detach start from closed connections and the master database, whatever follows.
    if (command.resetConnections) {
        m_connections.ado.Close();
        m_connections.ado2.Close();
        // Pending events are handled before the fields are read, so a change their handlers make
        // is not overwritten with an older copy.
        QCoreApplication::processEvents();
        TSettingsFields fields = m_fields.Fields();
        fields.database = QStringLiteral("master");
        m_fields.SetFields(fields);
    }

    // Read after the reset, so the copy includes its change. The checks, the batch and the
    // terminal question use this one copy and therefore speak of the same site.
    const TSettingsFields fields = m_fields.Fields();
    if (Trim(fields.zosId).isEmpty())
        return refuse(QStringLiteral("Voer een geldige ZOS ID in en probeer opnieuw"));
    if (Trim(fields.locatieDatabase).isEmpty())
        return refuse(QStringLiteral("Voer een locatie database in en probeer opnieuw"));

    if (!opened(m_connections.ado, reportFailure))
        return TCommandResult::Failed;

    try {
        const QStringList batch = LifecycleBatch(kind, fields.zosId, fields.locatieDatabase);
        TQuestion question {command.confirmation, QString(), TQuestionStyle::Warning};
        question.terminalText = LifecycleTerminalQuestion(kind, fields);
        if (!m_host.Confirm(question))
            return TCommandResult::Declined;
        m_connections.command.setCommandText(BatchText(batch));
        m_connections.command.Execute();
        m_host.Notify(TNotice::Information(command.successFormat.arg(SiteDatabaseName(fields.zosId))));
        return TCommandResult::Done;
    } catch (const EMolvarError &e) {
        reportFailure(e.message());
        return TCommandResult::Failed;
    }
}

QStringList TSiteCommands::CompanySummary()
{
    return CompanySummaryLines(Company());
}

// Closes the query whether reading the row succeeds or throws, so the next call opens it anew.
// Errors are not reported to the host but passed to the caller, unlike in the commands.
TCompanySummary TSiteCommands::Company()
{
    TADOQuery &query = m_connections.company;
    if (!m_connections.ado2.Connected())
        m_connections.ado2.Open();
    if (!query.Active())
        query.Open();
    TCompanySummary summary;
    try {
        summary = ReadCompanySummary(query);
    } catch (...) {
        // The next summary reads the database again instead of these rows.
        query.Close();
        throw;
    }
    TSettingsFields fields = m_fields.Fields();
    // An empty result gives an empty pincode, which replaces the one in the settings.
    fields.pincode = summary.pincode;
    m_fields.SetFields(fields);
    query.Close();
    return summary;
}

// Follows the order of Lifecycle without its reset. The checks look at trimmed values, so a field
// of blanks counts as empty, yet the number itself goes into the batch untrimmed.
TCommandResult TSiteCommands::UpdateVatNumber()
{
    const TSiteLock lock = lockSite();
    if (!lock.Problem().isEmpty()) {
        m_host.Notify(TNotice::Error(lock.Problem()));
        return TCommandResult::Refused;
    }
    const auto refuse = [&](const QString &warning) {
        m_host.Notify(TNotice::Warning(warning));
        return TCommandResult::Refused;
    };
    const TSettingsFields fields = m_fields.Fields();
    if (Trim(fields.zosId).isEmpty())
        return refuse(QStringLiteral("Voer een geldige ZOS ID in en probeer opnieuw"));
    if (Trim(fields.locatieDatabase).isEmpty())
        return refuse(QStringLiteral("Voer een locatie database in en probeer opnieuw"));
    // An empty number would wipe the company's VAT number.
    if (Trim(fields.btwNummer).isEmpty())
        return refuse(VatNumberMissing());
    // A connection failure is shown as an error message, whereas a failed update below goes to the
    // log.
    if (!opened(m_connections.ado, [&](const QString &text) { m_host.Notify(TNotice::Error(text)); }))
        return TCommandResult::Failed;
    if (!m_host.Confirm({VatNumberConfirmation(), QString(), TQuestionStyle::Warning}))
        return TCommandResult::Declined;

    // A failed update leaves its line under what Logboek already holds.
    try {
        m_connections.command.setCommandText(BatchText(VatNumberBatch(fields.zosId, fields.btwNummer)));
        m_connections.command.Execute();
        m_host.Notify(TNotice::Information(VatNumberSuccess()));
        return TCommandResult::Done;
    } catch (const EMolvarError &e) {
        m_host.LogFailure({e.message()});
        return TCommandResult::Failed;
    }
}

// The statements depend on the kind alone; the settings fields only supply the names in the
// terminal question. Nothing is executed before the answer Yes.
TCommandResult TSiteCommands::SetBusinessType(TBusinessKind kind)
{
    const TSiteLock lock = lockSite();
    if (!lock.Problem().isEmpty()) {
        m_host.Notify(TNotice::Error(lock.Problem()));
        return TCommandResult::Refused;
    }
    // The statements name no database: they run in the current database of ADO.
    const QStringList batch = BusinessTypeBatch(kind);
    TQuestion question {BusinessTypeConfirmation(kind), QString(), TQuestionStyle::Question};
    question.topMost = true;
    {
        const TSettingsFields fields = m_fields.Fields();
        question.terminalText
            = QStringLiteral("De bedragkolommen van de database %1 op %2 inrichten voor een %3?")
                  .arg(Trim(fields.database), Trim(fields.sqlServer),
                       kind == TBusinessKind::Taxi ? QStringLiteral("taxibedrijf") : QStringLiteral("koeriersbedrijf"));
    }
    if (!m_host.Confirm(question))
        return TCommandResult::Declined;
    try {
        m_connections.command.setCommandText(BatchText(batch));
        m_connections.command.Execute();
        TNotice success = TNotice::Information(BusinessTypeSuccess(kind));
        success.caption = BusinessTypeSuccessCaption();
        success.topMost = true;
        m_host.Notify(success);
        return TCommandResult::Done;
    } catch (const EMolvarError &e) {
        m_host.Notify(TNotice::Error(e.message()));
        return TCommandResult::Failed;
    }
}

namespace {

// The settings fields a transfer file carries, each with its value in the file.
constexpr std::pair<QString TSettingsFields::*, QString TTransferSettings::*> kTransferFields[] = {
    {&TSettingsFields::sqlServer, &TTransferSettings::sqlServer},
    {&TSettingsFields::inlognaam, &TTransferSettings::inlognaam},
    {&TSettingsFields::paswoord, &TTransferSettings::paswoord},
    {&TSettingsFields::database, &TTransferSettings::database},
    {&TSettingsFields::zosId, &TTransferSettings::zosId},
    {&TSettingsFields::pincode, &TTransferSettings::pincode},
    {&TSettingsFields::locatieDatabase, &TTransferSettings::locatieDatabase},
    {&TSettingsFields::btwNummer, &TTransferSettings::btwNummer},
};

} // namespace

// One table of member pointer pairs drives both saving and loading, so a field added to it is
// carried in both directions. Errors are not caught here.
void TSiteCommands::SaveTransfer(const QString &path)
{
    const TSettingsFields fields = m_fields.Fields();
    TTransferSettings settings;
    for (const auto &[field, value] : kTransferFields)
        settings.*value = fields.*field;
    SaveTransferFile(path, settings);
}

void TSiteCommands::OpenTransfer(const QString &path)
{
    const TSiteLock lock = lockSite();
    // The method returns no result, so a lock problem becomes an exception instead of a notice.
    if (!lock.Problem().isEmpty())
        throw EMolvarError(lock.Problem());
    // The file is loaded before a field is touched, so an exception here leaves the settings as
    // they were.
    const TTransferSettings settings = LoadTransferFile(path);
    // Starting from the current fields keeps those the table does not list, such as the encryption
    // mode and the fingerprint.
    TSettingsFields fields = m_fields.Fields();
    for (const auto &[field, value] : kTransferFields)
        fields.*field = settings.*value;
    m_fields.SetFields(fields);
}

QString TSiteCommands::RestartText()
{
    return QStringLiteral("Herstart software om de configuratie actief te maken");
}
