#pragma once

#include "UpdateCommands.h"

#include <QJsonObject>
#include <QString>

#include <optional>

class TAdminSite;

// The update check of a site as UPDATE SOFTWARE makes it: the site's update settings, the installed tool's version
// and the site database's version (databaseVersion when the caller has read it, else read here; empty when it
// cannot be read).
TUpdateConfig AdminUpdateConfig(TAdminSite &site, const std::optional<QString> &databaseVersion = std::nullopt);

// The outcome of a check as JSON keys: "check" (not_configured, fetch_failed, no_version_listed, no_newer_version,
// refused_sql_scripts, newer_version), "installed_version", "offered_version", and for a refusal
// "required_sql_version", "database_version" and "refused_because".
QJsonObject UpdateCheckDetails(const TUpdateCheckResult &check, const TUpdateConfig &config);
