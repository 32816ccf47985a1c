// Showing the window: the caption carries the running program's version, the update component gets the same
// version, "SIGNOFF" sounds; an error on the way goes to the application's error box and the window opens.
#include "AppUpdate.h"
#include "Hoofdscherm.h"
#include "MolvarError.h"
#include "WindowTestSupport.h"

#include <QFile>
#include <QLineEdit>

// The tests choose the program file before createWindow(), then let showWindow() do the work under
// test. The results are read from the caption, AppUpdate1, and the sounds and dialog requests that
// the fixture records.
class FormShow : public WindowTest
{
};

TEST_F(FormShow, CaptionCarriesTheVersionOfTheProgramFile)
{
    // Without the built program there would be no version to read, and the caption check would
    // fail for the wrong reason.
    ASSERT_TRUE(QFile::exists(builtMolvarSql()));
    TSystem::setProgramFile(builtMolvarSql());
    auto w = createWindow();
    // Before the show the caption still ends in "Configuratie" and nothing has sounded, so both
    // changes below belong to showing.
    EXPECT_EQ(w->windowTitle(), "Zavik Molvar® SQL Server Configuratie");
    EXPECT_TRUE(m_sounds.isEmpty());

    showWindow(*w);
    const QString version = QStringLiteral(MOLVAR_VERSION);
    EXPECT_EQ(w->windowTitle(), "Zavik Molvar® SQL Server - v" + version);
    EXPECT_EQ(w->AppUpdate1->Version(), version);
    EXPECT_EQ(m_sounds, QStringList({"SIGNOFF"}));
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

TEST_F(FormShow, ProgramFileWithoutVersionGivesAnEmptyVersionAndNoMessage)
{
    QFile plain(programFolder() + "MolvarSQL");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    // A plain script as program file: it exists and can be read, but carries no version.
    plain.write("#!/bin/sh\nexit 0\n");
    plain.close();
    TSystem::setProgramFile(plain.fileName());
    auto w = createWindow();
    showWindow(*w);
    // The prefix stays when the version is empty, so the caption ends in a bare "v".
    EXPECT_EQ(w->windowTitle(), "Zavik Molvar® SQL Server - v");
    EXPECT_EQ(w->AppUpdate1->Version(), QString());
    EXPECT_EQ(m_sounds, QStringList({"SIGNOFF"}));
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

TEST_F(FormShow, ErrorWhileShowingGoesToTheErrorBoxAndTheWindowOpens)
{
    TSystem::setProgramFile(builtMolvarSql());
    // Makes the sound step fail: the recorder throws at the moment "SIGNOFF" would be noted.
    TSound::setRecorder([](const QString &) { throw EMolvarError("Geluidskaart bezet"); });
    // Queued beforehand, as the box appears while showWindow() is still running.
    m_dialogs->answer(TMsgDlgBtn::OK);
    THoofdscherm::InitialiseApplication();
    auto w = createWindow();
    showWindow(*w);
    EXPECT_TRUE(w->isVisible());
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    const TDialogRequest &r = m_dialogs->requests().constFirst();
    EXPECT_EQ(r.kind, TDialogRequest::Kind::ApplicationError);
    EXPECT_EQ(r.title, "Zavik Molvar® SQL Server Configuratie");
    EXPECT_EQ(r.icon, TMsgBoxIcon::Stop);
    // The exception text has no full stop; the box adds one.
    EXPECT_EQ(r.text, "Geluidskaart bezet.");
    // The steps before the failing one took effect.
    EXPECT_EQ(w->windowTitle(), "Zavik Molvar® SQL Server - v" + QStringLiteral(MOLVAR_VERSION));
}

TEST_F(FormShow, EveryShowSoundsButStoredSettingsAreAppliedOnce)
{
    auto w = createWindow();
    showWindow(*w);
    // Typed between the two shows: if the second show filled the fields again, this text would be
    // lost.
    w->P_SQLSERVER->setText("127.0.0.1,1433");
    w->hide();
    showWindow(*w);
    EXPECT_EQ(m_sounds, QStringList({"SIGNOFF", "SIGNOFF"}));
    EXPECT_EQ(w->P_SQLSERVER->text(), "127.0.0.1,1433");
}
