// First start in a program folder: the working folders are made one level at a time, the start-up defaults
// are set, and a folder that cannot be made gives no message.
#include "Controls.h"
#include "FileDialogs.h"
#include "Hoofdscherm.h"
#include "WindowTestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

// The tests add nothing to the base fixture: each one arranges the program folder or the computer
// name first, then calls createWindow() and looks at the result. That order matters, because the
// folders and defaults are checked as soon as createWindow() returns, before any show.
class FirstStart : public WindowTest
{
};

TEST_F(FirstStart, EmptyFolderGetsTheWorkingFoldersAndTheDefaults)
{
    // Guards the checks below: a folder left from elsewhere would make them pass without the
    // window having made anything.
    ASSERT_TRUE(QDir(programFolder()).isEmpty());
    auto w = createWindow();
    // The names are appended without a separator, so programFolder() has to end in one.
    for (const char *folder : {"Databases", "Databases/Defs", "Scripts", "Backups", "SQLOnlineScripts"})
        EXPECT_TRUE(QFileInfo(programFolder() + QLatin1String(folder)).isDir()) << folder;

    EXPECT_EQ(w->P_SQLSERVER->text(), QString::fromLatin1(kComputerName) + "\\SQLEXPRESS");
    EXPECT_EQ(w->P_DATABASE->text(), "master");
    EXPECT_EQ(w->P_INLOGNAAM->text(), "sa");
    EXPECT_EQ(w->P_PASWOORD->text(), QString());
    EXPECT_EQ(w->P_ZOSID->text(), QString());
    EXPECT_EQ(w->P_PINCODE->text(), QString());
    EXPECT_EQ(w->BTWnummer->text(), QString());
    EXPECT_FALSE(w->P_UPDATES->isChecked());
    EXPECT_EQ(w->LocatieDatabase->text(), programFolder() + "Databases");
    // Both dialogs start one level deeper than the folder in LocatieDatabase: "Databases/Defs"
    // against "Databases".
    EXPECT_EQ(w->OpenDialog1->InitialDir(), programFolder() + "Databases/Defs");
    EXPECT_EQ(w->SaveDialog1->InitialDir(), programFolder() + "Databases/Defs");

    // Shown: the defaults stand, as there is no settings file yet.
    showWindow(*w);
    EXPECT_EQ(w->P_SQLSERVER->text(), QString::fromLatin1(kComputerName) + "\\SQLEXPRESS");
    EXPECT_EQ(w->P_DATABASE->text(), "master");
    EXPECT_EQ(w->LocatieDatabase->text(), programFolder() + "Databases");
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

TEST_F(FirstStart, UnknownComputerNameGivesTheUnknownServer)
{
    // Has to come before createWindow(), since the server field is already filled when that
    // returns.
    TSystem::setComputerName("(Unknown)");
    auto w = createWindow();
    EXPECT_EQ(w->P_SQLSERVER->text(), "(Unknown)\\SQLEXPRESS");
}

TEST_F(FirstStart, FoldersThatCannotBeMadeGiveNoMessage)
{
    // "Databases" is a file: "Databases/Defs" cannot be made; the other folders are made.
    QFile blocker(programFolder() + "Databases");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("geen map");
    blocker.close();

    auto w = createWindow();
    showWindow(*w);
    // The blocking file is neither removed nor replaced by a folder.
    EXPECT_TRUE(QFileInfo(programFolder() + "Databases").isFile());
    EXPECT_FALSE(QFileInfo::exists(programFolder() + "Databases/Defs"));
    // One failure does not end the series: these three are still made although "Databases/Defs"
    // was not.
    for (const char *folder : {"Scripts", "Backups", "SQLOnlineScripts"})
        EXPECT_TRUE(QFileInfo(programFolder() + QLatin1String(folder)).isDir()) << folder;
    // The field names the default path even though a file stands there.
    EXPECT_EQ(w->LocatieDatabase->text(), programFolder() + "Databases");
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

TEST_F(FirstStart, ExistingFoldersAndTheirContentsAreKept)
{
    ASSERT_TRUE(QDir(programFolder()).mkpath("Scripts"));
    QFile script(programFolder() + "Scripts/9-0-1-20.sql");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("SELECT 1");
    script.close();
    auto w = createWindow();
    EXPECT_TRUE(QFileInfo(programFolder() + "Databases/Defs").isDir());
    // "SELECT 1" is 8 bytes, so a script that was emptied or appended to would show up as another
    // size.
    EXPECT_EQ(QFileInfo(programFolder() + "Scripts/9-0-1-20.sql").size(), 8);
}

TEST_F(FirstStart, BrowseButtonPicksTheDatabaseFolderThroughTheDialogService)
{
    auto w = createWindow();
    const QString chosen = programFolder() + "Databases";
    // Answers are queued before the click, because the outcome is read directly after it.
    m_dialogs->answerPath(chosen);
    w->LocatieDatabase->BrowseButton()->click();
    // Stops the test on an empty list, on which constFirst() may not be called.
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(m_dialogs->requests().constFirst().kind, TDialogRequest::Kind::Folder);
    EXPECT_EQ(w->LocatieDatabase->text(), chosen);

    // Cancelled: the text stays; the picker starts in the folder the field names.
    m_dialogs->answerCancel();
    w->LocatieDatabase->BrowseButton()->click();
    EXPECT_EQ(m_dialogs->requests().constLast().initialDir, chosen);
    EXPECT_EQ(w->LocatieDatabase->text(), chosen);

    // From the keyboard: Alt+Down in the field.
    showWindow(*w);
    // A field on a hidden page cannot hold the keyboard focus, so the page is brought to the front
    // first.
    w->PageControl1->setCurrentWidget(w->TabInstellingen);
    w->LocatieDatabase->Edit()->setFocus();
    m_dialogs->answerPath(programFolder() + "Scripts");
    QTest::keyClick(w->LocatieDatabase->Edit(), Qt::Key_Down, Qt::AltModifier);
    // The requests add up over the whole test: chosen, cancelled, then the keyboard.
    EXPECT_EQ(m_dialogs->requests().size(), 3);
    EXPECT_EQ(w->LocatieDatabase->text(), programFolder() + "Scripts");
}
