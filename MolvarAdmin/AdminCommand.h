#pragma once

#include "CommandHost.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class TAdminSite;
class TConsole;

// How a command ended on one site, with the database version before and after a script run.
struct TSiteOutcome
{
    TSiteOutcome(TCommandResult outcome = TCommandResult::Done)
        : result(outcome)
    { }

    TCommandResult result;
    bool hasVersions = false;
    QString versionBefore;
    QString versionAfter;
    // Further members of the site's JSON object.
    QJsonObject details;
};

// One subcommand of molvar-admin: its name ("scripts run"), a line that describes it, the syntax of its arguments,
// its own options, and what it does on one site. The runner reads each site's settings file and runs the command
// on every site in turn.
class TAdminCommand
{
public:
    TAdminCommand(QString name, QString description, QString syntax = {}, int minArguments = 0, int maxArguments = 0);
    virtual ~TAdminCommand() = default;

    TAdminCommand(const TAdminCommand &) = delete;
    TAdminCommand &operator=(const TAdminCommand &) = delete;

    const QString &Name() const { return m_name; }
    const QString &Description() const { return m_description; }
    const QString &Syntax() const { return m_syntax; }
    const QList<QCommandLineOption> &Options() const { return m_options; }
    // A longer text for --help, after the description.
    virtual QString Details() const { return {}; }

    // Whether the command's questions are put to the person (a command that removes or changes data without an
    // easy way back): on a terminal they are asked, elsewhere --yes answers them.
    virtual bool Destructive() const { return false; }

    // Why these arguments are wrong use, or empty. The count is checked before.
    virtual QString CheckArguments(const QStringList &arguments) const;

    // Runs the command on one site whose settings have been read. EMolvarError reaching the runner is the site's
    // failure.
    virtual TSiteOutcome RunSite(TAdminSite &site, const QStringList &arguments, const QCommandLineParser &parser,
                                 TConsole &console)
        = 0;

    int MinArguments() const { return m_minArguments; }
    int MaxArguments() const { return m_maxArguments; } // -1: any number

protected:
    QList<QCommandLineOption> m_options;

private:
    QString m_name;
    QString m_description;
    QString m_syntax;
    int m_minArguments;
    int m_maxArguments;
};

// Exit codes.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitWrongUse = 2;

// A result's word in JSON output: done, declined, refused, failed.
QString ResultKey(TCommandResult result);

// Every subcommand, in the order --help lists them.
QList<TAdminCommand *> AdminCommands();
void AddSiteCommands(QList<TAdminCommand *> &commands);
void AddScriptCommands(QList<TAdminCommand *> &commands);
void AddUpdateCommands(QList<TAdminCommand *> &commands);

// The whole command line (arguments as main() got them, program name first): finds the subcommand, reads the
// options, runs it on every site and returns the exit code.
int RunAdmin(const QStringList &arguments);
