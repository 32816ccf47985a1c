#pragma once

#include <QString>
#include <QStringList>

// The four commands on the "Acties" page that create, attach, drop and detach the site database. They run one
// shared sequence; everything in which they differ is data.
enum class TLifecycleKind { Create, Attach, Drop, Detach };

struct TLifecycleCommand
{
    TLifecycleKind kind;
    bool resetConnections; // close ADO and ADO2 and go back to master before the checks
    bool failuresToLogboek; // failures as a new line in Logboek instead of an error dialog
    bool errorSoundOnChecks; // "ERROR" before a failed check's warning
    QString confirmation;
    QString successFormat; // %1 is the site database name
};

const TLifecycleCommand &LifecycleCommand(TLifecycleKind kind);

// A name as a bracket-quoted identifier: "]" doubled, so no value can end the identifier early.
QString QuoteIdentifier(const QString &name);
// A value for inside a string literal: single quotes doubled.
QString EscapeLiteral(const QString &value);

// The statement lines of a command for the given ZOS ID (trimmed here) and location (as typed).
QStringList LifecycleBatch(TLifecycleKind kind, const QString &zosId, const QString &location);
