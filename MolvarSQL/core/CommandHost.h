#pragma once

#include <QString>
#include <QStringList>

// What a command of the tool asks and reports while it runs, without knowing who is in front of it: the main
// window and its script manager show each as the dialog the tool has always shown, the command line prints it
// and asks on the terminal.

// How a question is put on a window. The command line asks each the same way.
enum class TQuestionStyle {
    Warning, // warning dialog with Yes and No
    Confirmation, // confirmation dialog with Yes and No
    Question, // message box with the question icon, Yes and No, No as the default answer
    Exclamation, // message box with the exclamation icon, Yes and No, No as the default answer
};

struct TQuestion
{
    QString text;
    QString caption; // the message box's title; empty: the application's own
    TQuestionStyle style = TQuestionStyle::Warning;
    // A message box that stays above every window of the system (the business-type question).
    bool topMost = false;
    // The question as a terminal puts it, naming what a window shows in its fields (the database and the server);
    // empty: the text. A window never shows it.
    QString terminalText = {};
};

enum class TNoticeKind { Information, Warning, Error };

// A message the person must read: a refused check, a failure, a success.
struct TNotice
{
    TNoticeKind kind = TNoticeKind::Information;
    QString text;
    QString caption; // set: shown as a message box with this title; empty: a message dialog
    bool topMost = false; // the message box stays above every window of the system
    bool errorSound = false; // the window plays "ERROR" first

    static TNotice Information(const QString &text) { return make(TNoticeKind::Information, text); }
    static TNotice Warning(const QString &text) { return make(TNoticeKind::Warning, text); }
    static TNotice Error(const QString &text) { return make(TNoticeKind::Error, text); }

private:
    static TNotice make(TNoticeKind kind, const QString &text)
    {
        TNotice notice;
        notice.kind = kind;
        notice.text = text;
        return notice;
    }
};

// How a command ended. Declined: the person answered No (or nothing) to a question, nothing was done.
// Refused: a check before any work failed (an empty field, an untrusted file). Failed: the work itself failed.
enum class TCommandResult { Done, Declined, Refused, Failed };

class TCommandHost
{
public:
    virtual ~TCommandHost() = default;

    // True only for the answer Yes.
    virtual bool Confirm(const TQuestion &question) = 0;
    virtual void Notify(const TNotice &notice) = 0;
    // The lines of a failure whose details belong on "Logboek": the error, then the statement that was under way.
    virtual void LogFailure(const QStringList &lines) = 0;
    // A line for "Logboek" that reports no failure of the command itself (a script that could not be fetched).
    virtual void LogLine(const QString &line) = 0;
    // A short state text (the window's status bar); the command line shows it only where it says what failed.
    virtual void Status(const QString &text) { (void)text; }
    // Progress of long work: done of total (bytes of a download, scripts of a fetch), total 0 while unknown.
    virtual void Progress(const QString &what, qint64 done, qint64 total)
    {
        (void)what;
        (void)done;
        (void)total;
    }
};
