#pragma once

#include "CommandHost.h"
#include "Dialogs.h"

// The windows' side of a command: each question and message as the dialog the tool shows for it (through the
// dialog service, so tests script them), "ERROR" played before a refused check that asks for it. Where the lines
// for "Logboek" and the status texts go is each window's own.
class TDialogCommandHost : public TCommandHost
{
public:
    bool Confirm(const TQuestion &question) override;
    // The question's dialog and the button that closed it (None: closed without an answer).
    static TMsgDlgBtn Ask(const TQuestion &question);
    void Notify(const TNotice &notice) override;
};
