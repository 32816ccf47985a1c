#pragma once

#include "SettingsFields.h"

#include <QString>

// Removes the leading and trailing characters with codes up to and including the space.
QString Trim(const QString &text);

// The site database's name: "MOLVAR_" followed by the trimmed ZOS ID.
QString SiteDatabaseName(const QString &zosId);

// One value of an OLE DB connection string: a value that holds ";" or a quotation mark, or that begins or
// ends with a blank or control character, is enclosed in double quotation marks with every double quotation
// mark inside doubled; any other value stands bare.
QString ConnectionStringValue(const QString &value);

// The settings a connection string is built from.
struct TConnectionSettings
{
    QString password;
    QString userId;
    QString initialCatalog;
    QString dataSource;
};

// The encryption settings a connection string is built with.
struct TConnectionEncryption
{
    TSqlEncryption mode = TSqlEncryption::Standaard;
    QString authorityFile; // Verplicht: further trusted authorities
    QString fingerprint; // Vastgezet: the trusted certificate (empty: asked at the first connection)
};

// "Provider=SQLOLEDB.1;Password=…;Persist Security Info=True;User ID=…;Initial Catalog=…;Data Source=…", then for
// Verplicht ";Use Encryption for Data=Mandatory;Trust Server Certificate=False" (and ";Certificate Authority
// File=…" when one is given), for Vastgezet ";Use Encryption for Data=Mandatory;Trust Server Certificate=True;
// Server Certificate SHA256=…". Standaard adds nothing.
QString BuildConnectionString(const TConnectionSettings &settings, const TConnectionEncryption &encryption = {});
