/*
 * Shows a command's questions and notices as dialogs. Confirm reduces the button that Ask returns
 * to yes or no, so a dialog closed without an answer counts as no; a caller that must tell the two
 * apart uses Ask itself. A question's style, and for a notice the presence of a caption, decides
 * between MessageDlg and MessageBox.
 */
#include "DialogCommandHost.h"

#include "Dialogs.h"
#include "Sound.h"

bool TDialogCommandHost::Confirm(const TQuestion &question)
{
    return Ask(question) == TMsgDlgBtn::Yes;
}

TMsgDlgBtn TDialogCommandHost::Ask(const TQuestion &question)
{
    const TMsgDlgButtons yesNo = TMsgDlgBtn::Yes | TMsgDlgBtn::No;
    switch (question.style) {
    case TQuestionStyle::Warning:
        return TDialogs::MessageDlg(question.text, TMsgDlgType::Warning, yesNo);
    case TQuestionStyle::Confirmation:
        return TDialogs::MessageDlg(question.text, TMsgDlgType::Confirmation, yesNo);
    // These two leave the switch for MessageBox, which also gets the caption, topMost and No as
    // the default button; the styles above pass none of these.
    case TQuestionStyle::Question:
    case TQuestionStyle::Exclamation:
        break;
    }
    const TMsgBoxIcon icon
        = question.style == TQuestionStyle::Question ? TMsgBoxIcon::Question : TMsgBoxIcon::Exclamation;
    return TDialogs::MessageBox(question.text, question.caption, icon, yesNo, question.topMost, TMsgDlgBtn::No);
}

void TDialogCommandHost::Notify(const TNotice &notice)
{
    if (notice.errorSound)
        TSound::Play(QStringLiteral("ERROR"));
    // Without a caption topMost goes unused as well.
    if (notice.caption.isEmpty()) {
        const TMsgDlgType type = notice.kind == TNoticeKind::Information ? TMsgDlgType::Information
            : notice.kind == TNoticeKind::Warning                        ? TMsgDlgType::Warning
                                                                         : TMsgDlgType::Error;
        TDialogs::MessageDlg(notice.text, type, TMsgDlgBtn::OK);
        return;
    }
    const TMsgBoxIcon icon = notice.kind == TNoticeKind::Information ? TMsgBoxIcon::Information
        : notice.kind == TNoticeKind::Warning                        ? TMsgBoxIcon::Exclamation
                                                                     : TMsgBoxIcon::Stop;
    TDialogs::MessageBox(notice.text, notice.caption, icon, TMsgDlgBtn::OK, notice.topMost);
}
