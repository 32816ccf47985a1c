// An error that escapes an event handler reaches the application's error box and the program goes on.
#include "Application.h"
#include "MolvarError.h"
#include "ScriptedDialogs.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

TEST(ApplicationError, UncaughtErrorOfAHandlerIsShownAndTheProgramGoesOn)
{
    // Has to be set before the application is constructed, because Qt chooses its platform plugin
    // then; "offscreen" needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "tst_applicationerror";
    char *argv[] = {name, nullptr};
    TMolvarApplication app(argc, argv);
    TDialogs::setApplicationTitle("Zavik Molvar® SQL Server Configuratie");

    TScriptedDialogs dialogs;
    // One answer for each of the two clicks below, queued beforehand because the error box is
    // answered while mouseClick is still running.
    dialogs.answer(TMsgDlgBtn::OK);
    dialogs.answer(TMsgDlgBtn::OK);

    QPushButton button("OPENEN");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        throw EMolvarError(QStringLiteral("Kan bestand /geen/toegang.zmd niet openen: Toegang geweigerd"));
    });
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));

    QTest::mouseClick(&button, Qt::LeftButton);
    // A fatal check, since constFirst on an empty list is undefined.
    ASSERT_EQ(dialogs.requests().size(), 1);
    const TDialogRequest &r = dialogs.requests().constFirst();
    EXPECT_EQ(r.kind, TDialogRequest::Kind::ApplicationError);
    EXPECT_EQ(r.title, "Zavik Molvar® SQL Server Configuratie");
    EXPECT_EQ(r.icon, TMsgBoxIcon::Stop);
    // The thrown text ends in a letter, so the box adds a full stop: "geweigerd" becomes
    // "geweigerd."
    EXPECT_EQ(r.text, "Kan bestand /geen/toegang.zmd niet openen: Toegang geweigerd.");

    // The program goes on: the button works again and reports again.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(dialogs.requests().size(), 2);
}
