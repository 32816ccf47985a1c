#pragma once

#include <QString>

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

    friend bool operator==(const TSettingsFields &, const TSettingsFields &) = default;
};
