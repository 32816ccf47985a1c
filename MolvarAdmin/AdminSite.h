#pragma once

#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "SettingsStore.h"
#include "SiteCommands.h"

#include <QString>

// One site as the command line sees it: its settings file, read as the tool reads it (protected passwords opened
// for this user), the fields the tool would start with, and the site's own connections. The folder of the settings
// file is the site's program folder (its script folder, its download folder).
//
// The password of the SQL Server login may come from the environment (MOLVAR_SQL_PASSWORD) and the script
// server's from MOLVAR_FTP_PASSWORD; a set variable wins over the settings file. Neither is ever taken from the
// command line, where every user of the machine could read it.
// The name of a site in every message and JSON object: the absolute path of its settings file.
QString SiteName(const QString &settingsPath);

class TAdminSite final : public TSiteFields
{
public:
    explicit TAdminSite(const QString &settingsPath);

    TAdminSite(const TAdminSite &) = delete;
    TAdminSite &operator=(const TAdminSite &) = delete;

    // Reads the settings file. False, with the reason, when it is missing or cannot be read; nothing is written.
    bool Load(QString &problem);
    // A new site where its settings file is missing: the folder and its working folders are made (as the tool makes
    // them at its first start) and the fields are the start-up ones; SaveFields then makes the settings file,
    // owner-only. False, with the reason, when the folder cannot be made or a settings file is there after all.
    bool Create(QString &problem);
    bool IsNew() const { return m_new; }
    // A warning the person should read (stored secrets that could not be opened), or empty.
    QString Warning() const { return m_warning; }

    QString SettingsPath() const { return m_store.filePath(); }
    QString Name() const { return SiteName(m_store.filePath()); }
    // Why this user may not write into the site's folder: the settings file or the folder belongs to another
    // user (a command run as root would leave files that user cannot read or replace). Empty when it may.
    QString ForeignOwner() const;
    QString ProgramFolder() const { return m_programFolder; }
    TSettingsStore &Store() { return m_store; }
    TSiteConnections Connections() { return {m_ado, m_ado2, m_command, m_company}; }
    TADOConnection &SiteConnection() { return m_ado2; }

    // What to fix, after a failure whose message alone does not say it: a server that cannot be reached (named with
    // its port), a login without a password because the stored one is sealed with another user's key. Empty when
    // the message says enough.
    QString FailureHint(const QString &failure) const;
    // The fingerprint the administrator gave (--sql-fingerprint): the SQL Server connection accepts only that
    // certificate in this run. A pinned site that has none stored yet keeps it in its settings file once a
    // connection with it has been made.
    // keep false: used in this run only, never stored (a command that writes nothing).
    void TrustFingerprint(const QString &fingerprint, bool keep = true);

    // The script server's password: the environment's, else the stored one.
    QString FtpPassword() const;

    // Writes the fields into the settings file (only after a transfer file was opened, as the tool does when it
    // closes). False, with the reason, when nothing was written; true with a reason when a secret could not be
    // sealed and was not stored (the reason names it).
    bool SaveFields(QString &problem);

    TSettingsFields Fields() const override { return m_fields; }
    void SetFields(const TSettingsFields &fields) override { m_fields = fields; }

private:
    QString m_programFolder;
    TSettingsStore m_store;
    TSettingsFields m_fields;
    QString m_warning;
    bool m_new = false;
    QString m_pendingFingerprint; // --sql-fingerprint, to be kept after the first connection with it
    TADOConnection m_ado;
    TADOConnection m_ado2;
    TADOCommand m_command;
    TADOQuery m_company;
};
