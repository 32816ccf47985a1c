/*
 * Plays the user's part in dialogs: requests are recorded and then answered from a queue, first
 * in, first out. The object is the registered responder from construction to destruction, so it
 * has to exist before a dialog is asked for.
 */
#include "ScriptedDialogs.h"

#include <QtGlobal>

TScriptedDialogs::TScriptedDialogs()
{
    TDialogs::setResponder([this](const TDialogRequest &request) { return respond(request); });
}

TScriptedDialogs::~TScriptedDialogs()
{
    TDialogs::clearResponder();
}

void TScriptedDialogs::clear()
{
    // The unanswered handler stays set; only answers and records go.
    m_answers.clear();
    m_requests.clear();
}

void TScriptedDialogs::setUnansweredHandler(std::function<TDialogAnswer(const TDialogRequest &)> handler)
{
    m_unanswered = std::move(handler);
}

TDialogAnswer TScriptedDialogs::respond(const TDialogRequest &request)
{
    // Recorded before answering, so the handler already finds this request in the list.
    m_requests.append(request);
    if (!m_answers.isEmpty())
        return m_answers.dequeue();
    if (m_unanswered)
        return m_unanswered(request);
    qFatal("Dialog without a queued answer: %s", qPrintable(describe(request)));
}

QString TScriptedDialogs::describe(const TDialogRequest &request)
{
    // Indexed by the request's kind, so the order must match that enumeration.
    static const char *const kinds[]
        = {"message", "message box", "application error", "open file", "save file", "folder"};
    return QStringLiteral("%1 \"%2\": \"%3\"")
        .arg(QLatin1String(kinds[static_cast<int>(request.kind)]), request.title, request.text);
}
