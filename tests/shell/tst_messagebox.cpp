// The real message box of the dialog service: a dialog closed without an answer (its close box, the window
// system) gives TMsgDlgBtn::None, which differs from No; Escape presses the dialog's Cancel, No or OK button and
// does nothing when it has none of them. The scripted responder can give the same None.
#include "Dialogs.h"
#include "ScriptedDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Shows a real dialog and does `act` to it once it stands on the screen; a dialog still open a second later is
// closed so that no test can hang on it.
TMsgDlgBtn showAndDo(TMsgDlgButtons buttons, const std::function<void(QMessageBox *)> &act)
{
    bool acted = false;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        act(box);
        acted = true;
        QTimer::singleShot(1000, box, [box] {
            if (box->isVisible()) {
                ADD_FAILURE() << "the dialog stayed open";
                box->done(0);
            }
        });
    });
    const TMsgDlgBtn result
        = TDialogs::MessageDlg(QStringLiteral("Toch downloaden?"), TMsgDlgType::Confirmation, buttons);
    EXPECT_TRUE(acted);
    return result;
}

void pressEscape(QMessageBox *box)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &press);
}

TEST(MessageBox, ClosedWithoutAnswerIsNoneNotTheEscapeButton)
{
    ASSERT_FALSE(TDialogs::hasResponder());
    const TMsgDlgButtons yesNo = TMsgDlgBtn::Yes | TMsgDlgBtn::No;
    EXPECT_EQ(showAndDo(yesNo, [](QMessageBox *box) { box->close(); }), TMsgDlgBtn::None);
    EXPECT_EQ(showAndDo(yesNo, pressEscape), TMsgDlgBtn::No);
    EXPECT_EQ(showAndDo(TMsgDlgBtn::Yes | TMsgDlgBtn::No | TMsgDlgBtn::Cancel, pressEscape), TMsgDlgBtn::Cancel);
    EXPECT_EQ(showAndDo(TMsgDlgBtn::OK, pressEscape), TMsgDlgBtn::OK);
    EXPECT_EQ(showAndDo(TMsgDlgBtn::OK, [](QMessageBox *box) { box->close(); }), TMsgDlgBtn::None);
    EXPECT_EQ(showAndDo(yesNo,
                        [](QMessageBox *box) {
                            for (QAbstractButton *b : box->buttons())
                                if (b->text() == QLatin1String("&Ja"))
                                    b->click();
                        }),
              TMsgDlgBtn::Yes);
}

TEST(MessageBox, EscapeDoesNothingWithoutAnEscapeButton)
{
    // Yes and Yes to all: Escape leaves the question open; the close box still ends it without an answer.
    EXPECT_EQ(showAndDo(TMsgDlgBtn::Yes | TMsgDlgBtn::YesToAll,
                        [](QMessageBox *box) {
                            pressEscape(box);
                            EXPECT_TRUE(box->isVisible());
                            box->close();
                        }),
              TMsgDlgBtn::None);
}

TEST(MessageBox, ScriptedResponderGivesClosedWithoutAnswer)
{
    TScriptedDialogs dialogs;
    dialogs.answerClosed();
    dialogs.answer(TMsgDlgBtn::None);
    dialogs.answer(TMsgDlgBtn::No);
    const TMsgDlgButtons yesNo = TMsgDlgBtn::Yes | TMsgDlgBtn::No;
    EXPECT_EQ(TDialogs::MessageDlg("Vraag", TMsgDlgType::Confirmation, yesNo), TMsgDlgBtn::None);
    EXPECT_EQ(TDialogs::MessageBox("Vraag", "Titel", TMsgBoxIcon::Question, yesNo), TMsgDlgBtn::None);
    EXPECT_EQ(TDialogs::MessageDlg("Vraag", TMsgDlgType::Confirmation, yesNo), TMsgDlgBtn::No);
}

} // namespace
