#pragma once

#include "BusinessType.h"
#include "CommandHost.h"
#include "CompanyRecord.h"
#include "LifecycleCommands.h"
#include "SettingsFields.h"
#include "SiteLock.h"

#include <QString>
#include <QStringList>

#include <functional>

class TADOCommand;
class TADOConnection;
class TADOQuery;

// The commands of the main window's pages "Acties", "Instellingen" and "Type", without the window: the connection
// test, create, attach, drop and detach, the company summary and its VAT number, the taxi and courier setup, and
// the configuration transfer files. The main window and the command line run them on their own connections and
// fields and answer their questions through a TCommandHost.

// The settings fields as a command reads them and sets them. A command reads them whenever it needs them, so the
// connection strings follow a field that it has just set (back to master before attach, drop and detach).
class TSiteFields
{
public:
    virtual ~TSiteFields() = default;
    virtual TSettingsFields Fields() const = 0;
    virtual void SetFields(const TSettingsFields &fields) = 0;
};

// The connection of the current database (ADO, with its command) and of the site database (ADO2, with the company
// query). Each sets its connection string from the fields as they are when it connects.
struct TSiteConnections
{
    TADOConnection &ado;
    TADOConnection &ado2;
    TADOCommand &command;
    TADOQuery &company;
};

// Gives the four components their time-outs, the command its connection and the company query its statement and
// fields, as the main window has them.
void ConfigureSiteComponents(const TSiteConnections &connections);

// The connection strings of the current database and of the site database named by the ZOS ID.
QString CurrentDatabaseConnectionString(const TSettingsFields &fields);
QString SiteDatabaseConnectionString(const TSettingsFields &fields);

// Puts the question of a pinned server's first certificate (its SHA-256 fingerprint; No is the default answer)
// through confirm for both connections. On Yes the fingerprint goes into the fields and to keep (which stores it
// in the settings file), and the connection is made accepting only that certificate.
void AskAboutCertificates(const TSiteConnections &connections, TSiteFields &fields,
                          const std::function<bool(const TQuestion &)> &confirm,
                          const std::function<void(const QString &)> &keep = {});

// The fields of a first start: the server of this computer's SQLEXPRESS instance, the master database and the
// program folder's "Databases" as the location; the rest empty.
TSettingsFields StartupFields(const QString &programFolder);

// Makes the working folders of a program folder that are missing ("Databases", "Databases/Defs", "Scripts",
// "Backups", "SQLOnlineScripts"), one level at a time, as the tool does at its start. A folder that cannot be made is
// left to the commands that use it.
void MakeWorkingFolders(const QString &programFolder);

class TSiteCommands final
{
public:
    TSiteCommands(const TSiteConnections &connections, TSiteFields &fields, TCommandHost &host);

    TSiteCommands(const TSiteCommands &) = delete;
    TSiteCommands &operator=(const TSiteCommands &) = delete;

    // Opens the connection of the current database; a failure is told as an error.
    TCommandResult TestConnection();
    // Create, attach, drop or detach the site database at the location: checks the ZOS ID and the location, opens
    // the connection, asks, runs the batch and tells the outcome.
    TCommandResult Lifecycle(TLifecycleKind kind);
    // The company summary's lines for "Logboek"; the company's pincode goes into the fields. Errors raise
    // EMolvarError.
    QStringList CompanySummary();
    // The same summary as its fields (for the command line's JSON).
    TCompanySummary Company();
    // Writes the VAT number of the fields into company 1 after the checks and the question.
    TCommandResult UpdateVatNumber();
    // Redefines the computed amount columns for a taxi or courier company in the current database.
    TCommandResult SetBusinessType(TBusinessKind kind);
    // The eight settings into a transfer file, replacing one of that name. Errors raise EMolvarError.
    void SaveTransfer(const QString &path);
    // The eight settings from a transfer file into the fields; nothing changes when the file cannot be read
    // (EMolvarError).
    void OpenTransfer(const QString &path);
    // The text said after a transfer file was opened.
    static QString RestartText();

    // The site folder whose lock (TSiteLock) the commands that change the site hold while they run: create, attach,
    // drop, detach, the VAT number, the business type and opening a transfer file. Empty (the default): no lock.
    void setLockFolder(const QString &folder) { m_lockFolder = folder; }

private:
    // The site's lock for a command that changes it; not held when another process holds it (its Problem() says
    // who), and nothing then is changed.
    TSiteLock lockSite() const;

    bool opened(TADOConnection &connection, const std::function<void(const QString &)> &fail);

    TSiteConnections m_connections;
    TSiteFields &m_fields;
    TCommandHost &m_host;
    QString m_lockFolder;
};
