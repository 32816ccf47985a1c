// The dialog service: titles, icons and Dutch button captions of the message dialogs, the application's error
// box with its full-stop rule, and file and folder dialogs, answered by a scripted responder or, for one real
// dialog, by pressing its button.
#include "Dialogs.h"
#include "FileDialogs.h"
#include "MolvarError.h"
#include "ScriptedDialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

TEST(Dialogs, MessageKindsHaveTheirTitleAndIcon)
{
    struct Case
    {
        TMsgDlgType type;
        QString title;
        TMsgBoxIcon icon;
    };
    const Case cases[] = {
        {TMsgDlgType::Warning, "Molvar® waarschuwing", TMsgBoxIcon::Exclamation},
        {TMsgDlgType::Error, "Molvar® fout", TMsgBoxIcon::Stop},
        {TMsgDlgType::Information, "Molvar® informatie", TMsgBoxIcon::Information},
        {TMsgDlgType::Confirmation, "Molvar® bevestiging", TMsgBoxIcon::Question},
    };
    TScriptedDialogs dialogs;
    for (const Case &c : cases) {
        // The answer is queued before the call because MessageDlg returns it at once. No differs
        // from the default Yes, which shows that the result comes from the script and not from the
        // default button.
        dialogs.answer(TMsgDlgBtn::No);
        EXPECT_EQ(TDialogs::MessageDlg("Tekst", c.type, TMsgDlgBtn::Yes | TMsgDlgBtn::No), TMsgDlgBtn::No);
        // Taken afresh in each round, since the next dialog adds to the list and may move its
        // elements.
        const TDialogRequest &r = dialogs.requests().constLast();
        EXPECT_EQ(r.kind, TDialogRequest::Kind::Message);
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.icon, c.icon);
        EXPECT_EQ(r.text, "Tekst");
        EXPECT_EQ(r.buttons, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
        EXPECT_EQ(r.defaultButton, TMsgDlgBtn::Yes);
    }
    EXPECT_EQ(dialogs.requests().size(), 4);
}

TEST(Dialogs, ButtonCaptions)
{
    // "&" marks the letter that works with Alt. "N&ee op alles" takes the e, so it does not
    // compete with "&Nee"; OK and Cancel have no such letter.
    const std::pair<TMsgDlgBtn, QString> cases[] = {
        {TMsgDlgBtn::Yes, "&Ja"},
        {TMsgDlgBtn::No, "&Nee"},
        {TMsgDlgBtn::OK, "OK"},
        {TMsgDlgBtn::Cancel, "Cancel"},
        {TMsgDlgBtn::Abort, "&Afbreken"},
        {TMsgDlgBtn::Retry, "&Herhaal"},
        {TMsgDlgBtn::Ignore, "&Negeer"},
        {TMsgDlgBtn::All, "&Alles"},
        {TMsgDlgBtn::NoToAll, "N&ee op alles"},
        {TMsgDlgBtn::YesToAll, "Ja op &alles"},
        {TMsgDlgBtn::Help, "&Help"},
        {TMsgDlgBtn::Close, "&Sluiten"},
    };
    for (const auto &[button, caption] : cases)
        EXPECT_EQ(TDialogs::Caption(button), caption);
}

// The real dialog, closed by pressing one of its buttons from a timer.
TEST(Dialogs, RealMessageDialogShowsTitleIconAndCaptionsAndReturnsThePressedButton)
{
    // With a responder still installed, no real box would open and the timer below would find no
    // modal widget.
    ASSERT_FALSE(TDialogs::hasResponder());
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList captions;
    QString defaultCaption;
    // MessageDlg blocks until the box closes, so the inspection is scheduled before the call and
    // runs inside the box's own event loop. The captured locals are filled by the time MessageDlg
    // returns.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        icon = box->icon();
        for (QAbstractButton *b : box->buttons())
            captions.append(b->text());
        if (box->defaultButton())
            defaultCaption = box->defaultButton()->text();
        // The click comes last because it closes the box; title, icon and captions have been read
        // by then.
        for (QAbstractButton *b : box->buttons())
            if (b->text() == "&Nee")
                b->click();
    });
    const TMsgDlgBtn pressed = TDialogs::MessageDlg("Een nieuwe database aanmaken op de gekozen locatie?",
                                                    TMsgDlgType::Warning, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
    EXPECT_EQ(pressed, TMsgDlgBtn::No);
    EXPECT_EQ(title, "Molvar® waarschuwing");
    EXPECT_EQ(icon, QMessageBox::Warning);
    // Qt orders a message box's buttons by the platform's layout, so the captions are sorted
    // before they are compared.
    captions.sort();
    EXPECT_EQ(captions, QStringList({"&Ja", "&Nee"}));
    EXPECT_EQ(defaultCaption, "&Ja");
}

TEST(Dialogs, RealDialogClosedWithEscapeAnswersCancelOrNo)
{
    ASSERT_FALSE(TDialogs::hasResponder());
    // Escape answers Cancel where that button exists, No for a Yes/No question, and OK when it is
    // the only button.
    const std::pair<TMsgDlgButtons, TMsgDlgBtn> cases[] = {
        {TMsgDlgBtn::OK | TMsgDlgBtn::Cancel, TMsgDlgBtn::Cancel},
        {TMsgDlgBtn::Yes | TMsgDlgBtn::No, TMsgDlgBtn::No},
        {TMsgDlgBtn::OK, TMsgDlgBtn::OK},
    };
    for (const auto &[buttons, expected] : cases) {
        // Each round needs its own timer, since a single shot fires once and every MessageDlg call
        // blocks until its box is closed.
        QTimer::singleShot(0, [] {
            if (QWidget *box = QApplication::activeModalWidget()) {
                // The key goes straight to the box, so the test does not depend on which window
                // has the keyboard focus.
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(box, &escape);
            }
        });
        EXPECT_EQ(TDialogs::MessageDlg("Tekst", TMsgDlgType::Confirmation, buttons), expected);
    }
}

TEST(Dialogs, SystemMessageBoxCarriesItsOwnTitleIconAndPlacement)
{
    TScriptedDialogs dialogs;
    dialogs.answer(TMsgDlgBtn::Yes);
    // An empty title stays empty and is not replaced by a standard one. The scripted Yes differs
    // from the default No, so the answer and the default button are checked apart from each other.
    EXPECT_EQ(TDialogs::MessageBox("Instellingen database aanpassen naar taxibedrijf?", QString(),
                                   TMsgBoxIcon::Question, TMsgDlgBtn::Yes | TMsgDlgBtn::No, true, TMsgDlgBtn::No),
              TMsgDlgBtn::Yes);
    ASSERT_EQ(dialogs.requests().size(), 1);
    const TDialogRequest &r = dialogs.requests().constFirst();
    EXPECT_EQ(r.kind, TDialogRequest::Kind::MessageBox);
    EXPECT_EQ(r.title, QString());
    EXPECT_EQ(r.icon, TMsgBoxIcon::Question);
    EXPECT_TRUE(r.topMost);
    EXPECT_EQ(r.defaultButton, TMsgDlgBtn::No);
}

TEST(Dialogs, ApplicationErrorTextAddsAFullStopAfterCharactersAboveIt)
{
    // A full stop is added when the last character sorts above "." (U+002E). Letters, digits and
    // "/" (U+002F) therefore get one, as does "é", while "!", ")", ",", "-" and the blank lie
    // below it and get none. A text that already ends in "." and an empty text stay as they are.
    const std::pair<QString, QString> cases[] = {
        {"Bestand niet gevonden", "Bestand niet gevonden."},
        {"Fout 42", "Fout 42."},
        {"pad /tmp/", "pad /tmp/."},
        {"Klaar.", "Klaar."},
        {"Let op!", "Let op!"},
        {"(zie boven)", "(zie boven)"},
        {"a,", "a,"},
        {"einde ", "einde "},
        {"streep-", "streep-"},
        {"", ""},
        {"Ünïcode é", "Ünïcode é."},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(TDialogs::ApplicationErrorText(text), expected) << text.toStdString();
}

TEST(Dialogs, ApplicationErrorBoxShowsTheErrorOfAnException)
{
    TDialogs::setApplicationTitle("Zavik Molvar® SQL Server Configuratie");
    TScriptedDialogs dialogs;
    dialogs.answer(TMsgDlgBtn::OK);
    dialogs.answer(TMsgDlgBtn::OK);
    // make_exception_ptr supplies the exception without a throw. The program's own error type and
    // a standard exception both show their message, and both follow the full-stop rule: the second
    // ends in "!" and stays unchanged.
    TDialogs::HandleException(std::make_exception_ptr(EMolvarError("Kan bestand x.zmd niet openen")));
    TDialogs::HandleException(std::make_exception_ptr(std::runtime_error("disk full!")));
    ASSERT_EQ(dialogs.requests().size(), 2);
    const TDialogRequest &r = dialogs.requests().at(0);
    EXPECT_EQ(r.kind, TDialogRequest::Kind::ApplicationError);
    EXPECT_EQ(r.title, "Zavik Molvar® SQL Server Configuratie");
    EXPECT_EQ(r.icon, TMsgBoxIcon::Stop);
    EXPECT_EQ(r.buttons, TMsgDlgButtons(TMsgDlgBtn::OK));
    EXPECT_EQ(r.text, "Kan bestand x.zmd niet openen.");
    EXPECT_EQ(dialogs.requests().at(1).text, "disk full!");
}

// A message carries what a server said: escape sequences and bidirectional controls are shown, never obeyed; line
// breaks stay line breaks.
TEST(Dialogs, MessagesShowControlCharactersAndBidirectionalControlsEscaped)
{
    TScriptedDialogs dialogs;
    dialogs.answer(TMsgDlgBtn::OK);
    dialogs.answer(TMsgDlgBtn::OK);
    TDialogs::MessageDlg(QStringLiteral("530 \x1b[2J\u202Eweigerd\rtweede regel"), TMsgDlgType::Error, TMsgDlgBtn::OK);
    // The other entry point escapes in the same way: U+2067 and U+2069 get four digits, the bell
    // character two.
    TDialogs::MessageBox(QStringLiteral("naam \u2067x\u2069\x07"), QStringLiteral("Titel"), TMsgBoxIcon::Stop,
                         TMsgDlgBtn::OK);
    ASSERT_EQ(dialogs.requests().size(), 2);
    EXPECT_EQ(dialogs.requests().at(0).text, QStringLiteral("530 \\x1b[2J\\u202eweigerd\rtweede regel"));
    EXPECT_EQ(dialogs.requests().at(1).text, QStringLiteral("naam \\u2067x\\u2069\\x07"));
}

TEST(Dialogs, FileDialogsPassTheirSetUpAndAddTheDefaultExtension)
{
    TScriptedDialogs dialogs;
    TSaveDialog save;
    save.setTitle("Bewaar configuratie als");
    save.setFilter("Zavik Molvar SQL configuraties|*.zmd|Alle bestanden|*.*");
    save.setDefaultExt("zmd");
    save.setInitialDir("/srv/molvar/Databases/Defs");

    // The default extension is added only to a name that has none: "/tmp/site" gains ".zmd", and
    // "/tmp/site.txt" further down keeps its own.
    dialogs.answerPath("/tmp/site");
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(save.FileName(), "/tmp/site.zmd");
    dialogs.answerPath("/tmp/site.txt");
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(save.FileName(), "/tmp/site.txt");
    // Only the last part of the path counts: the dot in the folder "map.d" is no extension, so
    // "site" still gains ".zmd".
    dialogs.answerPath("/tmp/map.d/site");
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(save.FileName(), "/tmp/map.d/site.zmd");
    // Cancelling leaves the name of the previous Execute in place, so a caller has to look at the
    // result of Execute and not at FileName.
    dialogs.answerCancel();
    EXPECT_FALSE(save.Execute());
    EXPECT_EQ(save.FileName(), "/tmp/map.d/site.zmd");

    // The cancelled dialog is recorded too, hence four requests for three chosen names.
    ASSERT_EQ(dialogs.requests().size(), 4);
    const TDialogRequest &r = dialogs.requests().constFirst();
    EXPECT_EQ(r.kind, TDialogRequest::Kind::SaveFile);
    EXPECT_EQ(r.title, "Bewaar configuratie als");
    EXPECT_EQ(r.initialDir, "/srv/molvar/Databases/Defs");
    // Pairs of label and pattern separated by "|" become Qt's "label (pattern)" form. "*.*" turns
    // into "*", which also matches names without a dot.
    EXPECT_EQ(TDialogs::NameFilters(r.filter),
              QStringList({"Zavik Molvar SQL configuraties (*.zmd)", "Alle bestanden (*)"}));

    TOpenDialog open;
    open.setTitle("Open configuratie ");
    dialogs.answerPath("/tmp/other.zmd");
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(open.FileName(), "/tmp/other.zmd");
    EXPECT_EQ(dialogs.requests().constLast().kind, TDialogRequest::Kind::OpenFile);

    dialogs.answerPath("/data/sql");
    // The folder dialog returns the path directly, and its second argument arrives as the
    // request's initial folder.
    EXPECT_EQ(TDialogs::SelectDirectory("Locatie", "/data"), "/data/sql");
    EXPECT_EQ(dialogs.requests().constLast().kind, TDialogRequest::Kind::Folder);
    EXPECT_EQ(dialogs.requests().constLast().initialDir, "/data");
}

TEST(DialogsDeathTest, ADialogWithoutQueuedAnswerFailsLoudly)
{
    // The "threadsafe" style runs the test program anew for the child process instead of only
    // forking, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No unanswered handler is set here, unlike in the window tests, so the missing answer ends
    // the process. The dialogs object is created inside the statement and thus lives only in the
    // child; the expected text is matched against the child's error output.
    EXPECT_DEATH(
        {
            TScriptedDialogs dialogs;
            TDialogs::MessageDlg("Niemand antwoordt", TMsgDlgType::Warning, TMsgDlgBtn::OK);
        },
        "Dialog without a queued answer: message \"Molvar® waarschuwing\": \"Niemand antwoordt\"");
}
