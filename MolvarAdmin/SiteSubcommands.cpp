// The commands of the tool's pages "Acties", "Instellingen" and "Type": the connection test, the site database's
// life cycle, the company record with its VAT number, the business type and the configuration transfer files.
#include "AdminCommand.h"
#include "AdminSite.h"
#include "ConnectionString.h"
#include "Console.h"
#include "MolvarError.h"
#include "SiteState.h"

#include <QDir>
#include <QJsonArray>

#include <memory>

// The order of the tests matters: without an observation the other two flags are not looked at,
// and a session encrypted as a whole is told as such even if loginOnly were set too.
QString EncryptionLine(const TEncryptionReport &report)
{
    QString session;
    if (!report.observed)
        session = QStringLiteral("onbekend");
    else if (report.wholeSession)
        session = QStringLiteral("de hele sessie is versleuteld (TLS)");
    else if (report.loginOnly)
        session = QStringLiteral("alleen de aanmelding is versleuteld, de rest van de sessie niet");
    else
        session = QStringLiteral("niet versleuteld");
    QString check;
    switch (report.check) {
    case TEncryptionReport::Check::Authority:
        // The clause about the file appears only when one is set. Both values go into one arg()
        // call, which fills the markers in a single pass, so a "%2" inside a path is not taken for
        // a marker.
        check = QStringLiteral("gecontroleerd tegen de vertrouwde certificaatautoriteiten%1 en de naam \"%2\"")
                    .arg(report.authorityFile.isEmpty() ? QString()
                                                        : QStringLiteral(" (ook uit \"%1\")").arg(report.authorityFile),
                         report.hostName);
        break;
    case TEncryptionReport::Check::Pin:
        check = QStringLiteral("vastgezet op vingerafdruk (SHA-256) %1").arg(report.fingerprint);
        break;
    case TEncryptionReport::Check::AuthorityAndPin:
        check = QStringLiteral("gecontroleerd tegen de vertrouwde certificaatautoriteiten en de naam \"%1\", en "
                               "vastgezet op vingerafdruk (SHA-256) %2")
                    .arg(report.hostName, report.fingerprint);
        break;
    case TEncryptionReport::Check::None:
        check = QStringLiteral("niet gecontroleerd");
        break;
    }
    // One call for both parts again: `check` can hold a host name or a path with a percent sign in
    // it.
    return QStringLiteral("Versleuteling: %1; certificaat: %2").arg(session, check);
}

QJsonObject EncryptionJson(const TEncryptionReport &report)
{
    // Indexed below by the number of the Check value, so the order here must follow the enum's. A
    // value added to or moved in TEncryptionReport::Check needs the same change in this array, or
    // the JSON names the wrong check or reads past its end.
    static const char *const checks[] = {"none", "authority", "pin", "authority+pin"};
    QJsonObject object {{QStringLiteral("session"),
                         !report.observed          ? QStringLiteral("unknown")
                             : report.wholeSession ? QStringLiteral("encrypted")
                             : report.loginOnly    ? QStringLiteral("login-only")
                                                   : QStringLiteral("none")},
                        {QStringLiteral("certificate"), QLatin1String(checks[int(report.check)])}};
    // An empty value leaves its key out altogether, so a reader of the JSON must test for the key
    // and not expect an empty string.
    if (!report.fingerprint.isEmpty())
        object.insert(QStringLiteral("fingerprint_sha256"), report.fingerprint);
    if (!report.hostName.isEmpty())
        object.insert(QStringLiteral("host_name"), report.hostName);
    if (!report.authorityFile.isEmpty())
        object.insert(QStringLiteral("authority_file"), report.authorityFile);
    return object;
}

namespace {

// Runs a command of the site on the site's connections, fields and the console.
class TSiteCommand : public TAdminCommand
{
public:
    using TAdminCommand::TAdminCommand;

    // The frame around each command of a site: it builds the TSiteCommands, clears what an earlier
    // run left, calls the subclass's Run and then copies the details and the changed flag into the
    // outcome. Subclasses therefore report by filling m_details and m_changed before they return;
    // their return value carries only the result.
    TSiteOutcome RunSite(TAdminSite &site, const QStringList &arguments, const QCommandLineParser &parser,
                         TConsole &console) override
    {
        TSiteCommands commands(site.Connections(), site, console);
        commands.setLockFolder(site.ProgramFolder());
        // The command object can be run more than once, so both start afresh; otherwise one run's
        // "before" and "after" could show up in the next one's outcome.
        m_details = {};
        m_changed = false;
        // A borrowed pointer, valid during the call only. Code outside Run must not use it, and
        // the constructor, where the options are declared, has none yet.
        m_parser = &parser;
        TSiteOutcome outcome(Run(commands, site, arguments, console));
        m_parser = nullptr;
        outcome.details = m_details;
        outcome.changed = m_changed;
        return outcome;
    }

protected:
    // What Run found, for the site's JSON object, and whether it changed the site.
    QJsonObject m_details;
    bool m_changed = false;
    // The options of the run under way (while Run runs).
    const QCommandLineParser *m_parser = nullptr;

    // The commands and the site belong together: `commands` is built on this site's connections
    // and on the site itself, so a field set through `site` is set on the object that `commands`
    // was given.
    virtual TCommandResult Run(TSiteCommands &commands, TAdminSite &site, const QStringList &arguments,
                               TConsole &console)
        = 0;
};

// Changes nothing on the site: m_changed keeps the false that RunSite gave it, and the report
// about the encryption is the only detail.
class TTestCommand final : public TSiteCommand
{
public:
    TTestCommand()
        : TSiteCommand(QStringLiteral("test"),
                       QStringLiteral("Test de verbinding met de SQL Server (TEST VERBINDING)."))
    { }
    TCommandResult Run(TSiteCommands &commands, TAdminSite &site, const QStringList &, TConsole &console) override
    {
        // The test says what the server agreed to, also where the settings leave the encryption to it.
        TADOConnection &connection = site.Connections().ado;
        // Watching must be on before TestConnection connects, for the report is about that
        // connection. It goes off right after, so that later use of the shared connection is not
        // watched.
        connection.setWatchEncryption(true);
        const TCommandResult result = commands.TestConnection();
        connection.setWatchEncryption(false);
        if (result == TCommandResult::Done) {
            console.Out(QStringLiteral("Database met succes geopend"));
            // Read only after success; on any other result the outcome carries no "encryption"
            // key.
            const TEncryptionReport report = connection.Encryption();
            console.Out(EncryptionLine(report));
            m_details.insert(QStringLiteral("encryption"), EncryptionJson(report));
        }
        return result;
    }
};

// One class for create, attach, detach and drop. The kind chooses the batch and whether the
// command counts as destructive; the measuring of the state before and after is the same for the
// four.
class TLifecycleAdminCommand final : public TSiteCommand
{
public:
    TLifecycleAdminCommand(TLifecycleKind kind, const QString &name, const QString &description)
        : TSiteCommand(name, description)
        , m_kind(kind)
    { }
    // Create is left out since it removes nothing when the database is not there yet; Run decides
    // about its question once the server has told whether it is.
    bool Destructive() const override { return m_kind == TLifecycleKind::Drop || m_kind == TLifecycleKind::Detach; }
    bool ChangesSite() const override { return true; }
    QString Details() const override
    {
        if (m_kind == TLifecycleKind::Create)
            return QStringLiteral("Bestaat de database van de ZOS ID al, dan wordt eerst gevraagd (op een terminal) "
                                  "of is --yes nodig.");
        return {};
    }
    TCommandResult Run(TSiteCommands &commands, TAdminSite &site, const QStringList &, TConsole &console) override
    {
        // The state before and after, from a connection of its own to master (a session there keeps no database in
        // use); unknown where the server cannot be asked. The command's checks and failures stay its own.
        const TSettingsFields fields = site.Fields();
        // Holds the name, the paths and the file check already, so the "before" state has its file
        // part even when the server gives no answer.
        TDatabaseState before = DatabaseAtLocation(fields);
        TADOConnection probe;
        probe.setConnectionTimeout(15);
        // The probe serves only the report, so it must not stop the command with a login question
        // of its own. It does take over the certificate question of the site's connection.
        probe.setLoginPrompt(false);
        probe.setCertificateQuestion(site.Connections().ado.certificateQuestion());
        // The string is made from a copy of the fields in which only the database is replaced, so
        // the site's own database setting stays as it is. The handler refers to `probe` and `site`
        // without owning them; both outlive it, since the connection between signal and handler
        // ends with the probe.
        QObject::connect(&probe, &TADOConnection::beforeConnect, [&probe, &site] {
            TSettingsFields master = site.Fields();
            master.database = QStringLiteral("master");
            probe.setConnectionString(CurrentDatabaseConnectionString(master));
        });
        // Remembers that the first reading succeeded. Without a ZOS ID or a location, or after a
        // failure, the second reading is not tried either, and `after` keeps an unknown presence.
        bool asked = false;
        if (!Trim(fields.zosId).isEmpty() && !Trim(fields.locatieDatabase).isEmpty()) {
            try {
                ReadDatabasePresence(probe, before);
                asked = true;
            } catch (const EMolvarError &) {
                // The failure is swallowed: it costs the report its "before" value but does not
                // stop the command.
                probe.Close();
            }
        }
        // Creating over a database that is already there is asked like the commands that remove one.
        const bool asking = console.asking();
        // Only create changes the setting; the other kinds keep the one the console came with. An
        // unknown presence counts as not there.
        if (m_kind == TLifecycleKind::Create)
            console.setAsking(before.present.value_or(false));
        const TCommandResult result = commands.Lifecycle(m_kind);
        console.setAsking(asking);
        // The fields and the files are read anew, for the batch may have made, moved or removed
        // them since `before` was filled in.
        TDatabaseState after = DatabaseAtLocation(site.Fields());
        if (asked) {
            try {
                ReadDatabasePresence(probe, after);
            } catch (const EMolvarError &) {
                // ReadDatabasePresence sets `present` before it walks the rows, so a failure
                // halfway could leave a value behind. Clearing it makes the state unknown, which
                // counts as changed below.
                after.present.reset();
            }
        }
        probe.Close();
        const QJsonObject beforeJson = LifecycleStateJson(before);
        const QJsonObject afterJson = LifecycleStateJson(after);
        m_details.insert(QStringLiteral("before"), beforeJson);
        m_details.insert(QStringLiteral("after"), afterJson);
        // A batch that ran changed the site unless both states are known and equal.
        m_changed = result == TCommandResult::Done
            && (beforeJson != afterJson || !before.present.has_value() || !after.present.has_value());
        return result;
    }

private:
    TLifecycleKind m_kind;
};

// Shared by the company and the VAT command, which look the option up by this literal name; a new
// name has to be changed there too.
QCommandLineOption secretsOption()
{
    return {QStringLiteral("show-secrets"),
            QStringLiteral("Met --json: ook het portaalwachtwoord en de pincode (zonder deze optie weggelaten).")};
}

// The summary as the window puts it on "Logboek"; with --json its fields, the portal password and the PIN code only
// when asked for.
void tellSummary(TSiteCommands &commands, TConsole &console, bool secrets, QJsonObject &details)
{
    // Read at the moment of the call, so after an update it shows the new number. `secrets`
    // governs only the JSON fields; the lines for the console are the same either way.
    const TCompanySummary company = commands.Company();
    for (const QString &line : CompanySummaryLines(company))
        console.Out(line);
    details.insert(QStringLiteral("portal_login"), company.inlogcode);
    details.insert(QStringLiteral("vat_number"), company.btwnummer);
    if (secrets) {
        details.insert(QStringLiteral("portal_password"), company.paswoord);
        details.insert(QStringLiteral("pin_code"), company.pincode);
    }
}

// Only reads, so m_changed stays false. There is no failure result to pass on: when the company
// cannot be read, the exception of Company() leaves Run.
class TCompanyCommand final : public TSiteCommand
{
public:
    TCompanyCommand()
        : TSiteCommand(QStringLiteral("company"),
                       QStringLiteral("Toont bedrijf 1 met zijn portaalaccount (STANDAARD BEDRIJF)."))
    {
        m_options << secretsOption();
    }
    TCommandResult Run(TSiteCommands &commands, TAdminSite &, const QStringList &, TConsole &console) override
    {
        tellSummary(commands, console, m_parser->isSet(QStringLiteral("show-secrets")), m_details);
        return TCommandResult::Done;
    }
};

class TVatCommand final : public TSiteCommand
{
public:
    TVatCommand()
        : TSiteCommand(QStringLiteral("vat"),
                       QStringLiteral("Zet het BTW nummer van bedrijf 1: NUMMER, of dat van het instellingenbestand."),
                       QStringLiteral("[NUMMER]"), 0, 1)
    {
        m_options << secretsOption();
    }
    bool ChangesSite() const override { return true; }
    TCommandResult Run(TSiteCommands &commands, TAdminSite &site, const QStringList &arguments,
                       TConsole &console) override
    {
        // UpdateVatNumber takes no argument, so a number from the command line goes into the
        // site's fields first. Without one the number that is already there is used. SaveFields is
        // not called here, unlike in the command that opens a transfer file.
        if (!arguments.isEmpty()) {
            TSettingsFields fields = site.Fields();
            fields.btwNummer = arguments.first();
            site.SetFields(fields);
        }
        // The number before, where the company can be read; the update runs whatever it is, as the window runs it.
        std::optional<QString> before;
        if (!Trim(site.Fields().zosId).isEmpty()) {
            try {
                before = commands.Company().btwnummer;
            } catch (const EMolvarError &) {
                before.reset();
            }
        }
        const TCommandResult result = commands.UpdateVatNumber();
        if (result == TCommandResult::Done) {
            // Must come before the next line: it reads the company again and puts the "vat_number"
            // into m_details from which `after` is taken. The comparison is thus with what the
            // database holds now and not with what was typed.
            tellSummary(commands, console, m_parser->isSet(QStringLiteral("show-secrets")), m_details);
            const QString after = m_details.value(QStringLiteral("vat_number")).toString();
            m_details.insert(QStringLiteral("before"),
                             QJsonObject {{QStringLiteral("vat_number"), OptionalJson(before)}});
            m_details.insert(QStringLiteral("after"), QJsonObject {{QStringLiteral("vat_number"), after}});
            // The same number before and after is no change, although the update ran; an unknown
            // number before always counts as one.
            m_changed = !before || *before != after;
        }
        return result;
    }
};

class TBusinessTypeCommand final : public TSiteCommand
{
public:
    TBusinessTypeCommand()
        : TSiteCommand(QStringLiteral("business-type"),
                       QStringLiteral("Richt de bedragkolommen in voor een taxi- of een koeriersbedrijf."),
                       QStringLiteral("taxi|courier"), 1, 1)
    { }
    bool ChangesSite() const override { return true; }
    bool Destructive() const override { return true; }
    // Refuses a word that kind() does not know. first() needs no test for an empty list, since the
    // constructor asks for exactly one argument.
    QString CheckArguments(const QStringList &arguments) const override
    {
        if (kind(arguments.first()))
            return {};
        return QStringLiteral("\"%1\" is geen bedrijfstype; kies taxi of courier").arg(arguments.first());
    }
    TCommandResult Run(TSiteCommands &commands, TAdminSite &site, const QStringList &arguments, TConsole &) override
    {
        // The type the columns of the current database show before and after; the batch runs whatever it is.
        TADOConnection &connection = site.Connections().ado;
        // Turns a failed reading into "nothing", so the report cannot make the command fail. An
        // empty database gives the same, which is why both appear as null.
        const auto read = [&connection]() -> std::optional<QString> {
            try {
                return ReadBusinessType(connection);
            } catch (const EMolvarError &) {
                return std::nullopt;
            }
        };
        const std::optional<QString> before = read();
        // The optional is taken apart without a test: this relies on CheckArguments having
        // accepted the word before Run is called.
        const TCommandResult result = commands.SetBusinessType(*kind(arguments.first()));
        if (result == TCommandResult::Done) {
            const std::optional<QString> after = read();
            m_details.insert(QStringLiteral("before"),
                             QJsonObject {{QStringLiteral("business_type"), OptionalJson(before)}});
            m_details.insert(QStringLiteral("after"),
                             QJsonObject {{QStringLiteral("business_type"), OptionalJson(after)}});
            // From "other" to "taxi" is a change, from "taxi" to "taxi" is none. When either side
            // is unknown, equality cannot be shown and the command reports a change.
            m_changed = !before || !after || *before != *after;
        }
        return result;
    }

private:
    // The one place that knows the words, used by the check and by the run, so the two cannot
    // disagree. "koerier" is taken as well as "courier"; the case counts, so "Taxi" is refused.
    static std::optional<TBusinessKind> kind(const QString &word)
    {
        if (word == QLatin1String("taxi"))
            return TBusinessKind::Taxi;
        if (word == QLatin1String("courier") || word == QLatin1String("koerier"))
            return TBusinessKind::Courier;
        return std::nullopt;
    }
};

class TTransferSaveCommand final : public TSiteCommand
{
public:
    TTransferSaveCommand()
        : TSiteCommand(QStringLiteral("transfer save"),
                       QStringLiteral("Bewaart de acht instellingen in een configuratiebestand (.zmd)."),
                       QStringLiteral("BESTAND"), 1, 1)
    { }
    bool Asks() const override { return false; } // it reads the settings file and connects to nothing
    TCommandResult Run(TSiteCommands &commands, TAdminSite &, const QStringList &arguments, TConsole &) override
    {
        // No result comes back to test; the lines below are reached whenever the call returns, and
        // a raised error skips them.
        commands.SaveTransfer(arguments.first());
        m_changed = true; // the transfer file was written
        return TCommandResult::Done;
    }
};

// The settings a transfer file carries, by the names of their fields, and which of them are secrets.
struct TTransferField
{
    const char *name;
    // A pointer to a member, so that one loop can compare any of these settings between two
    // TSettingsFields objects.
    QString TSettingsFields::*member;
    bool secret;
};
// A setting without a row here is not compared: its change would be missing from "changed_fields"
// and would not count towards m_changed. A new secret needs `true`, or its value ends up in the
// JSON.
constexpr TTransferField kTransferFields[] = {
    {"P_SQLSERVER", &TSettingsFields::sqlServer, false},
    {"P_INLOGNAAM", &TSettingsFields::inlognaam, false},
    {"P_PASWOORD", &TSettingsFields::paswoord, true},
    {"P_DATABASE", &TSettingsFields::database, false},
    {"P_ZOSID", &TSettingsFields::zosId, false},
    {"P_PINCODE", &TSettingsFields::pincode, true},
    {"LocatieDatabase", &TSettingsFields::locatieDatabase, false},
    {"BTWnummer", &TSettingsFields::btwNummer, false},
};

// Brings a transfer file into the site's settings and reports the difference. The order is fixed:
// copy the old fields, open the file, save, and read the fields again, so that "after" is what the
// site holds once the saving is done.
class TTransferOpenCommand final : public TSiteCommand
{
public:
    TTransferOpenCommand()
        : TSiteCommand(QStringLiteral("transfer open"),
                       QStringLiteral("Neemt de acht instellingen van een configuratiebestand over in het "
                                      "instellingenbestand."),
                       QStringLiteral("BESTAND"), 1, 1)
    { }
    bool WritesSiteFolder() const override { return true; }
    bool MakesSite() const override { return true; }
    QString Details() const override
    {
        return QStringLiteral("Ontbreekt het instellingenbestand, dan wordt een nieuwe site gemaakt: de map met haar "
                              "werkmappen en het instellingenbestand (alleen leesbaar voor de eigenaar).");
    }
    TCommandResult Run(TSiteCommands &commands, TAdminSite &site, const QStringList &arguments,
                       TConsole &console) override
    {
        // A copy, not a reference; it has to keep the old values while OpenTransfer and SaveFields
        // work on the site.
        const TSettingsFields before = site.Fields();
        commands.OpenTransfer(arguments.first());
        QString problem;
        // Two answers come back: whether the file was saved, and a text when something went wrong.
        // They are independent, for a saved file can come with a problem, so both are tested
        // below.
        const bool saved = site.SaveFields(problem);
        // The settings that changed by name; the values of the secrets never leave the settings file.
        const TSettingsFields after = site.Fields();
        QJsonArray changedFields;
        QJsonObject beforeJson;
        QJsonObject afterJson;
        // If P_DATABASE and P_PINCODE differ, "changed_fields" names both, while "before" and
        // "after" hold only P_DATABASE. Equal settings appear nowhere.
        for (const TTransferField &field : kTransferFields) {
            if (before.*field.member == after.*field.member)
                continue;
            changedFields << QString::fromLatin1(field.name);
            if (!field.secret) {
                beforeJson.insert(QString::fromLatin1(field.name), before.*field.member);
                afterJson.insert(QString::fromLatin1(field.name), after.*field.member);
            }
        }
        // Filled in before the failure is decided, so a failed run also reports what differed, and
        // m_changed can be true along with Failed when the file was saved with a problem.
        m_details.insert(QStringLiteral("changed_fields"), changedFields);
        m_details.insert(QStringLiteral("before"), beforeJson);
        m_details.insert(QStringLiteral("after"), afterJson);
        // A new site's settings file was made, whatever it holds.
        m_changed = saved && (site.IsNew() || !changedFields.isEmpty());
        if (!problem.isEmpty())
            console.Notify(TNotice::Error(problem));
        // A secret that could not be sealed was not stored: the settings file does not hold what the transfer file
        // brought, which is a failure, not a success with a warning.
        if (!saved || !problem.isEmpty())
            return TCommandResult::Failed;
        // The window says to restart; here the settings file is what changed.
        console.Out(QStringLiteral("De instellingen van %1 zijn overgenomen in %2; MolvarSQL gebruikt ze bij zijn "
                                   "volgende start.")
                        .arg(QDir::toNativeSeparators(arguments.first()), site.Name()));
        return TCommandResult::Done;
    }
};

} // namespace

// Appends one object of each command, with the lifecycle class four times, once for each kind. The
// objects are made with new and handed over as plain pointers; nothing here deletes them, so their
// lifetime is up to the holder of the list. A new command class has to be added here to get into
// that list.
void AddSiteCommands(QList<TAdminCommand *> &commands)
{
    commands << new TTestCommand
             << new TLifecycleAdminCommand(TLifecycleKind::Create, QStringLiteral("create"),
                                           QStringLiteral("Maakt de database van de ZOS ID aan op de locatie."))
             << new TLifecycleAdminCommand(TLifecycleKind::Attach, QStringLiteral("attach"),
                                           QStringLiteral("Koppelt de database van de locatie aan de SQL Server."))
             << new TLifecycleAdminCommand(TLifecycleKind::Detach, QStringLiteral("detach"),
                                           QStringLiteral("Ontkoppelt de database van de SQL Server."))
             << new TLifecycleAdminCommand(TLifecycleKind::Drop, QStringLiteral("drop"),
                                           QStringLiteral("Verwijdert de database, met haar bestanden."))
             << new TCompanyCommand << new TVatCommand << new TBusinessTypeCommand << new TTransferSaveCommand
             << new TTransferOpenCommand;
}
