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
    bool neededYes = false; // declined because a question had no terminal and no --yes
    // Whether the command changed the site (its database, its files, its settings) or wrote a file it was asked to
    // write; false where nothing changed or the command only reads.
    bool changed = false;
    bool hasVersions = false;
    QString versionBefore;
    QString versionAfter;
    // What the command found or made, as keys of the site's JSON object (the company's fields, the version on
    // offer, the downloaded file); never a secret.
    QJsonObject details;
    // Why the site did not end "done", for its summary line and its JSON object.
    QString error;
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
    // Whether the command may ask anything that --yes answers: every command that connects to the SQL Server may
    // be asked to trust a pinned server's first certificate, besides the questions of the destructive commands.
    // Only these take --yes.
    virtual bool Asks() const { return true; }
    // Whether the command connects to the SQL Server: the database driver is then loaded while the site's
    // settings are read.
    virtual bool ConnectsToSqlServer() const { return Asks(); }
    // Whether the command writes into the site's folder (its settings file, its script or download folder): it
    // then refuses a site whose folder or settings file belongs to another user, before it changes anything.
    virtual bool WritesSiteFolder() const { return false; }
    // Whether the command changes the site (its database or its files): it then holds the site's lock
    // (TSiteLock) for as long as it runs on the site, and a site whose lock another process holds is refused.
    virtual bool ChangesSite() const { return WritesSiteFolder(); }
    // Whether the command, with these options, only reads (status, a dry run): it then asks nothing, writes no file,
    // takes no lock, needs no --yes and runs no statement that changes anything; a pinned server's first
    // certificate is refused rather than asked about, and a fingerprint given is used, not kept.
    virtual bool ReadOnlyWith(const QCommandLineParser &) const { return false; }
    // Whether the command sets up a new site where its settings file is missing (TAdminSite::Create).
    virtual bool MakesSite() const { return false; }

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

// Exit codes. A site whose question needed --yes off a terminal ends the run with kExitWrongUse unless another
// site failed.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitWrongUse = 2;

// A result's word in JSON output: done, declined, refused, failed.
QString ResultKey(TCommandResult result);

// Every subcommand, in the order --help lists them.
QList<TAdminCommand *> AdminCommands();
void AddStatusCommand(QList<TAdminCommand *> &commands);
void AddSiteCommands(QList<TAdminCommand *> &commands);
void AddScriptCommands(QList<TAdminCommand *> &commands);
void AddUpdateCommands(QList<TAdminCommand *> &commands);

// The whole command line (arguments as main() got them, program name first): finds the subcommand, reads the
// options, runs it on every site and returns the exit code.
int RunAdmin(const QStringList &arguments);
