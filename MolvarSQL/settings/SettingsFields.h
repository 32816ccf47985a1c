#pragma once

#include <QString>

// The encryption of the SQL Server connection, beside the server fields.
enum class TSqlEncryption {
    Standaard, // the driver asks for TLS: the login is encrypted whenever the server can, nothing is checked
    Verplicht, // the whole session in TLS, the certificate checked against the trusted authorities and the name
    Vastgezet, // the whole session in TLS, only the certificate with the kept SHA-256 fingerprint is accepted
};

// The values of the settings fields on the main window's page "Instellingen". The window copies its widgets into
// this struct before the settings store applies or collects, and copies it back after applying.
struct TSettingsFields
{
    QString sqlServer; // P_SQLSERVER
    QString inlognaam; // P_INLOGNAAM
    QString paswoord; // P_PASWOORD
    QString database; // P_DATABASE
    QString zosId; // P_ZOSID
    QString pincode; // P_PINCODE
    QString locatieDatabase; // LocatieDatabase
    QString btwNummer; // BTWnummer
    bool updates = false; // P_UPDATES
    TSqlEncryption sqlVersleuteling = TSqlEncryption::Standaard; // P_SQLVERSLEUTELING
    QString sqlCertificaatautoriteit; // P_SQLCABESTAND: a PEM file of further trusted authorities (Verplicht)
    QString sqlVingerafdruk; // P_SQLVINGERAFDRUK: the trusted certificate's SHA-256 (Vastgezet)

    friend bool operator==(const TSettingsFields &, const TSettingsFields &) = default;
};
