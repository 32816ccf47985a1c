#pragma once

#include "CommandHost.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The terminal side of a command: what a window would show is printed (messages and results on standard output,
// warnings, errors and "Logboek" failures on standard error), questions are asked on the terminal, and progress
// is drawn only when standard error is a terminal. With --json, standard output carries only JSON objects, one per
// line.
class TConsole final : public TCommandHost
{
public:
    TConsole(bool assumeYes, bool json);

    TConsole(const TConsole &) = delete;
    TConsole &operator=(const TConsole &) = delete;

    // Whether the questions of the command that runs now are asked (a destructive command) or answered Yes
    // without asking (the others: the command line was the request).
    void setAsking(bool asking) { m_asking = asking; }
    bool asking() const { return m_asking; }
    // Whether a question would be put to a person: standard input is a terminal.
    static bool OnTerminal();
    // --no-input or MOLVAR_NO_INPUT: no question is put to a person, also on a terminal (a fleet tool over SSH often
    // gives the command a terminal nobody watches); a question then needs --yes as off a terminal.
    void setNoInput(bool noInput) { m_noInput = noInput; }
    bool noInput() const { return m_noInput; }
    // Whether a question can be put to a person now: a terminal, and questions allowed.
    bool CanAsk() const { return !m_noInput && OnTerminal(); }
    // Whether MOLVAR_NO_INPUT asks for no questions: set, and neither empty nor "0".
    static bool NoInputFromEnvironment();
    bool assumeYes() const { return m_assumeYes; }
    bool json() const { return m_json; }

    bool Confirm(const TQuestion &question) override;
    void Notify(const TNotice &notice) override;
    void LogFailure(const QStringList &lines) override;
    void LogLine(const QString &line) override;
    void Status(const QString &text) override;
    void Progress(const QString &what, qint64 done, qint64 total) override;

    // The site's passwords: a message that holds one, in any case or quoting (a server that echoes it), is left out
    // whole, on standard error and in JSON alike.
    void setSecrets(const QStringList &secrets) { m_secrets = secrets; }

    // What every line of a site starts with when a run has several sites ("<site>: "); empty for one site.
    void setPrefix(const QString &prefix) { m_prefix = prefix; }

    // A result line for a person (left out with --json), an error line, a JSON object.
    void Out(const QString &text);
    void Err(const QString &text);
    // A result line without the site's prefix (the summary lines, which name their site).
    void Plain(const QString &text);
    void Json(const QJsonObject &object);

    // What the site's run told as failures, for its JSON result and its summary: the last error message and the
    // lines for "Logboek"; cleared per site.
    void ClearRecord();
    QString LastError() const { return m_lastError; }
    QStringList LastLogboek() const { return m_lastLogboek; }
    QString LastStatus() const { return m_lastStatus; }
    // The error told last, else the last state text: why the command failed.
    QString FailureText() const;
    // After a failure: tells the last state text as an error where nothing else told why.
    void ReportFailure();
    // A question was left unanswered because there was no terminal and no --yes (cleared per site).
    bool NeededYes() const { return m_neededYes; }
    QString NeedsYesText() const;

private:
    void endProgress();
    QString withoutSecrets(const QString &text) const;

    bool m_assumeYes;
    bool m_json;
    bool m_asking = false;
    bool m_noInput = false;
    bool m_progressShown = false;
    bool m_neededYes = false;
    QString m_lastError;
    QStringList m_lastLogboek;
    QString m_lastStatus;
    QStringList m_secrets;
    QString m_prefix;
};
