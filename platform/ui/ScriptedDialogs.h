#pragma once

#include "Dialogs.h"

#include <QQueue>

// Answers the dialog service from a queue instead of showing real dialogs, and records every dialog asked
// for. Installs itself on construction and removes itself on destruction. A dialog with no answer queued
// is reported through the "unanswered" handler (by default a fatal error naming the dialog), so that no
// test can wait on a modal dialog that nobody will close.
class TScriptedDialogs final
{
public:
    TScriptedDialogs();
    ~TScriptedDialogs();
    TScriptedDialogs(const TScriptedDialogs &) = delete;
    TScriptedDialogs &operator=(const TScriptedDialogs &) = delete;

    // The button pressed; TMsgDlgBtn::None answers as a dialog closed without an answer (as answerClosed()).
    void answer(TMsgDlgBtn button) { m_answers.enqueue(TDialogAnswer::Button(button)); }
    void answerClosed() { answer(TMsgDlgBtn::None); }
    void answerPath(const QString &path) { m_answers.enqueue(TDialogAnswer::Path(path)); }
    void answerCancel() { m_answers.enqueue(TDialogAnswer::Cancelled()); }

    const QList<TDialogRequest> &requests() const { return m_requests; }
    qsizetype pendingAnswers() const { return m_answers.size(); }
    void clear();

    // Called for a dialog that found no queued answer; its result answers the dialog.
    void setUnansweredHandler(std::function<TDialogAnswer(const TDialogRequest &)> handler);

    // A one-line description of a request, for failure messages.
    static QString describe(const TDialogRequest &request);

private:
    TDialogAnswer respond(const TDialogRequest &request);

    QQueue<TDialogAnswer> m_answers;
    QList<TDialogRequest> m_requests;
    std::function<TDialogAnswer(const TDialogRequest &)> m_unanswered;
};
