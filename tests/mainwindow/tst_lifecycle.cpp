// Create, attach, detach and drop on the "Acties" page against the SQL Server stand-in, over TCP through the
// real ODBC driver: real database files appear, are released, come back and vanish; checks, confirmations,
// success messages and where each command reports a failure.
#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ConnectionString.h"
#include "Controls.h"
#include "Hoofdscherm.h"
#include "SqlServerStandIn.h"
#include "WindowTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTest>

namespace {

const QString kFailedSeeLogboek = QStringLiteral("De opdracht is mislukt; de details staan op \"Logboek\".");

class LifecycleTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(m_server.start()) << m_server.errorString().toStdString();
        m_location = programFolder() + "Databases";
        w = createConnectedWindow(m_server.dataSource(), m_server.user(), m_server.password());
    }

    QString dataFile(const QString &db = "MOLVAR_12") const { return m_location + "/" + db + ".mdf"; }
    QString logFile(const QString &db = "MOLVAR_12") const { return m_location + "/" + db + "_log.ldf"; }

    // Whether the server knows the database: a fresh login with it as the initial database succeeds.
    bool databaseExists(const QString &name)
    {
        TADOConnection probe;
        probe.setConnectionString(
            BuildConnectionString({m_server.password(), m_server.user(), name, m_server.dataSource()}));
        try {
            probe.Open();
            return true;
        } catch (const EMolvarError &) {
            return false;
        }
    }

    // Presses a button, confirming its question with the given answer and acknowledging what follows.
    void press(QPushButton *button, TMsgDlgBtn confirmation, int acknowledgements = 1)
    {
        m_dialogs->answer(confirmation);
        for (int i = 0; i < acknowledgements; ++i)
            m_dialogs->answer(TMsgDlgBtn::OK);
        button->click();
    }

    void expectDialog(int index, TMsgDlgType type, const QString &text, TMsgDlgButtons buttons)
    {
        ASSERT_GT(m_dialogs->requests().size(), index);
        const TDialogRequest &r = m_dialogs->requests().at(index);
        EXPECT_EQ(r.type, type) << r.text.toStdString();
        EXPECT_EQ(r.text, text);
        EXPECT_EQ(r.buttons, buttons) << r.text.toStdString();
    }

    SqlServerStandIn m_server;
    QString m_location;
    std::unique_ptr<THoofdscherm> w;
};

TEST_F(LifecycleTest, CreateDetachAttachDropWithRealFiles)
{
    press(w->Button4, TMsgDlgBtn::Yes);
    expectDialog(0, TMsgDlgType::Warning, "Een nieuwe database aanmaken op de gekozen locatie?",
                 TMsgDlgBtn::Yes | TMsgDlgBtn::No);
    expectDialog(1, TMsgDlgType::Information, "De database MOLVAR_12 werd met succes aangemaakt", TMsgDlgBtn::OK);
    EXPECT_TRUE(QFileInfo::exists(dataFile()));
    EXPECT_TRUE(QFileInfo::exists(logFile()));
    EXPECT_TRUE(databaseExists("MOLVAR_12"));
    EXPECT_TRUE(w->ADO->Connected());
    EXPECT_EQ(w->Logboek->toPlainText(), QString());
    EXPECT_TRUE(m_sounds.isEmpty());

    // Detach releases the database and keeps its files; the Database field goes back to master.
    w->P_DATABASE->setText("MOLVAR_12");
    m_dialogs->clear();
    press(w->Button7, TMsgDlgBtn::Yes);
    expectDialog(0, TMsgDlgType::Warning, "De database ontkoppelen van deze locatie?",
                 TMsgDlgBtn::Yes | TMsgDlgBtn::No);
    expectDialog(1, TMsgDlgType::Information, "De database MOLVAR_12 werd met succes ontkoppeld", TMsgDlgBtn::OK);
    EXPECT_EQ(w->P_DATABASE->text(), "master");
    EXPECT_FALSE(databaseExists("MOLVAR_12"));
    EXPECT_TRUE(QFileInfo::exists(dataFile()));
    EXPECT_TRUE(QFileInfo::exists(logFile()));

    // Attach brings it back from the same files.
    m_dialogs->clear();
    press(w->Button5, TMsgDlgBtn::Yes);
    expectDialog(0, TMsgDlgType::Warning, "De database koppelen met de gekozen locatie?",
                 TMsgDlgBtn::Yes | TMsgDlgBtn::No);
    expectDialog(1, TMsgDlgType::Information, "De database MOLVAR_12 werd met succes gekoppeld", TMsgDlgBtn::OK);
    EXPECT_TRUE(databaseExists("MOLVAR_12"));

    // Drop removes it and its files.
    m_dialogs->clear();
    press(w->Button6, TMsgDlgBtn::Yes);
    expectDialog(0, TMsgDlgType::Warning, "De database verwijderen op de gekozen locatie?",
                 TMsgDlgBtn::Yes | TMsgDlgBtn::No);
    expectDialog(1, TMsgDlgType::Information, "De database MOLVAR_12 werd met succes verwijderd", TMsgDlgBtn::OK);
    EXPECT_FALSE(databaseExists("MOLVAR_12"));
    EXPECT_FALSE(QFileInfo::exists(dataFile()));
    EXPECT_FALSE(QFileInfo::exists(logFile()));
    EXPECT_EQ(w->Logboek->toPlainText(), QString());
    EXPECT_TRUE(m_sounds.isEmpty());
}

TEST_F(LifecycleTest, TrimmedZosIdAndLocationAsTyped)
{
    EXPECT_EQ(w->ADOCommand->CommandTimeout(), 30);

    // " 12 " names MOLVAR_12; the location keeps its trailing separator, so the server gets two in a row.
    w->P_ZOSID->setText("  12 ");
    w->LocatieDatabase->setText(m_location + "\\");
    press(w->Button4, TMsgDlgBtn::Yes);
    expectDialog(1, TMsgDlgType::Information, "De database MOLVAR_12 werd met succes aangemaakt", TMsgDlgBtn::OK);
    EXPECT_TRUE(QFileInfo::exists(dataFile()));
    EXPECT_TRUE(QFileInfo::exists(logFile()));

    m_dialogs->clear();
    press(w->Button7, TMsgDlgBtn::Yes);
    m_dialogs->clear();
    press(w->Button5, TMsgDlgBtn::Yes);
    expectDialog(1, TMsgDlgType::Information, "De database MOLVAR_12 werd met succes gekoppeld", TMsgDlgBtn::OK);
    EXPECT_TRUE(databaseExists("MOLVAR_12"));

    // A leading blank passes the check (it trims) but stays in the path: the files land in a folder whose
    // name starts with a blank, which does not exist, so the server refuses and Logboek says so.
    w->P_ZOSID->setText("13");
    w->LocatieDatabase->setText(" " + m_location);
    m_dialogs->clear();
    m_dialogs->answer(TMsgDlgBtn::Yes);
    w->Button4->click();
    EXPECT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_TRUE(w->Logboek->toPlainText().contains(" " + m_location)) << w->Logboek->toPlainText().toStdString();
    EXPECT_FALSE(databaseExists("MOLVAR_13"));
}

// A server's message that carries a bidirectional control (here in the path it names) is shown with the control
// escaped on Logboek, so no line is turned around.
TEST_F(LifecycleTest, ServerTextsOnLogboekShowBidirectionalControlsEscaped)
{
    w->P_ZOSID->setText("14");
    w->LocatieDatabase->setText(m_location + QStringLiteral("/\u202Edlof"));
    m_dialogs->answer(TMsgDlgBtn::Yes);
    w->Button4->click();
    const QString log = w->Logboek->toPlainText();
    EXPECT_TRUE(log.contains(m_location + QStringLiteral("/\\u202edlof"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QChar(0x202E))) << log.toStdString();
    EXPECT_FALSE(databaseExists("MOLVAR_14"));
}

TEST_F(LifecycleTest, AnsweringNoChangesNothing)
{
    for (QPushButton *button : {w->Button4, w->Button5, w->Button6, w->Button7}) {
        m_dialogs->clear();
        m_dialogs->answer(TMsgDlgBtn::No);
        button->click();
        ASSERT_EQ(m_dialogs->requests().size(), 1) << button->text().toStdString();
        EXPECT_EQ(m_dialogs->requests().constFirst().type, TMsgDlgType::Warning);
    }
    EXPECT_FALSE(QFileInfo::exists(dataFile()));
    EXPECT_FALSE(databaseExists("MOLVAR_12"));
    EXPECT_EQ(w->Logboek->toPlainText(), QString());

    // With the database in place, No to drop and detach leaves it attached with its files.
    press(w->Button4, TMsgDlgBtn::Yes);
    ASSERT_TRUE(databaseExists("MOLVAR_12"));
    for (QPushButton *button : {w->Button6, w->Button7}) {
        m_dialogs->answer(TMsgDlgBtn::No);
        button->click();
    }
    EXPECT_TRUE(databaseExists("MOLVAR_12"));
    EXPECT_TRUE(QFileInfo::exists(dataFile()));
}

TEST_F(LifecycleTest, CreateReportsServerErrorsInLogboekOnly)
{
    press(w->Button4, TMsgDlgBtn::Yes);
    ASSERT_TRUE(databaseExists("MOLVAR_12"));
    w->Logboek->setPlainText("eerdere regel");

    // The name exists: the server's message becomes a new line at the end of Logboek, no error dialog and no
    // success message; the page is not brought to the front.
    m_dialogs->clear();
    m_dialogs->answer(TMsgDlgBtn::Yes);
    w->Button4->click();
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    const QStringList lines = w->Logboek->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "eerdere regel");
    EXPECT_TRUE(lines[1].contains("Database 'MOLVAR_12' already exists")) << lines[1].toStdString();
    EXPECT_EQ(w->PageControl1->currentWidget(), w->TabActies);
    // The page in front says that the command failed and where its details are.
    EXPECT_EQ(w->StatusText(), kFailedSeeLogboek);

    // Pressed with the mouse: when the question closes, the button beneath the pointer sends its hint again
    // without the pointer having moved; the text stays until the pointer moves onto another control.
    const auto pointAt = [&](QWidget *control) {
        QTest::mouseMove(w.get(), control->mapTo(w.get(), control->rect().center()));
    };
    pointAt(w->Button4);
    m_dialogs->answer(TMsgDlgBtn::Yes);
    w->Button4->click();
    EXPECT_EQ(w->StatusText(), kFailedSeeLogboek);
    for (const QString &tip : {QString(), w->Button4->statusTip()}) {
        QStatusTipEvent event(tip);
        QCoreApplication::sendEvent(w->Button4, &event);
    }
    EXPECT_EQ(w->StatusText(), kFailedSeeLogboek);
    pointAt(w->Button5);
    EXPECT_EQ(w->StatusText(), "Database koppelen aan de locatie");
}

TEST_F(LifecycleTest, CreateWhileTheDatabaseFieldNamesAMissingDatabaseLeavesOnlyALogLine)
{
    w->P_DATABASE->setText("BESTAAT_NIET");
    w->Button4->click();
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
    EXPECT_FALSE(w->ADO->Connected());
    const QString log = w->Logboek->toPlainText();
    EXPECT_TRUE(log.contains("BESTAAT_NIET")) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dataFile()));
    EXPECT_EQ(w->StatusText(), kFailedSeeLogboek);
}

TEST_F(LifecycleTest, ResetCommandsWithEmptyZosIdCloseBothConnectionsFirst)
{
    press(w->Button4, TMsgDlgBtn::Yes);
    for (QPushButton *button : {w->Button5, w->Button6, w->Button7}) {
        w->P_ZOSID->setText("12");
        w->P_DATABASE->setText("MOLVAR_12");
        w->ADO->Open();
        w->ADO2->Open();
        ASSERT_TRUE(w->ADO->Connected() && w->ADO2->Connected());
        w->P_ZOSID->setText(" \t ");
        m_dialogs->clear();
        m_dialogs->answer(TMsgDlgBtn::OK);
        button->click();
        EXPECT_FALSE(w->ADO->Connected());
        EXPECT_FALSE(w->ADO2->Connected());
        EXPECT_EQ(w->P_DATABASE->text(), "master");
        ASSERT_EQ(m_dialogs->requests().size(), 1);
        expectDialog(0, TMsgDlgType::Warning, "Voer een geldige ZOS ID in en probeer opnieuw", TMsgDlgBtn::OK);
    }
    EXPECT_TRUE(m_sounds.isEmpty());
    EXPECT_TRUE(databaseExists("MOLVAR_12"));
}

TEST_F(LifecycleTest, FailedChecksWarnAndOnlyCreatePlaysTheErrorSound)
{
    struct Row
    {
        QPushButton *button;
        QString zosId;
        QString location;
        QString warning;
        bool sound;
    };
    const QString noId = "Voer een geldige ZOS ID in en probeer opnieuw";
    const QString noLocation = "Voer een locatie database in en probeer opnieuw";
    const Row rows[] = {
        {w->Button4, "  ", m_location, noId, true}, {w->Button4, "12", " \t", noLocation, true},
        {w->Button5, "12", "", noLocation, false},  {w->Button6, "12", "  ", noLocation, false},
        {w->Button7, "12", "", noLocation, false},  {w->Button4, "", "", noId, true},
    };
    for (const Row &row : rows) {
        m_dialogs->clear();
        m_sounds.clear();
        w->P_ZOSID->setText(row.zosId);
        w->LocatieDatabase->setText(row.location);
        m_dialogs->answer(TMsgDlgBtn::OK);
        row.button->click();
        ASSERT_EQ(m_dialogs->requests().size(), 1) << row.button->text().toStdString();
        expectDialog(0, TMsgDlgType::Warning, row.warning, TMsgDlgBtn::OK);
        EXPECT_EQ(m_sounds, row.sound ? QStringList {"ERROR"} : QStringList {}) << row.button->text().toStdString();
    }
    EXPECT_FALSE(w->ADO->Connected());
    EXPECT_EQ(w->Logboek->toPlainText(), QString());
}

TEST_F(LifecycleTest, AttachDropDetachShowServerErrorsInAnErrorDialog)
{
    // Nothing to attach: the files are not there.
    press(w->Button5, TMsgDlgBtn::Yes);
    ASSERT_EQ(m_dialogs->requests().size(), 2);
    const TDialogRequest &error = m_dialogs->requests().at(1);
    EXPECT_EQ(error.type, TMsgDlgType::Error);
    EXPECT_EQ(error.buttons, TMsgDlgButtons(TMsgDlgBtn::OK));
    EXPECT_TRUE(error.text.contains("MOLVAR_12.mdf")) << error.text.toStdString();

    // Nothing to drop.
    m_dialogs->clear();
    press(w->Button6, TMsgDlgBtn::Yes);
    ASSERT_EQ(m_dialogs->requests().size(), 2);
    EXPECT_EQ(m_dialogs->requests().at(1).type, TMsgDlgType::Error);
    EXPECT_TRUE(m_dialogs->requests().at(1).text.contains("Cannot drop the database 'MOLVAR_12'"))
        << m_dialogs->requests().at(1).text.toStdString();

    // A server that refuses the login: the error dialog, nothing else.
    m_dialogs->clear();
    w->P_PASWOORD->setText("verkeerd");
    m_dialogs->answer(TMsgDlgBtn::OK);
    w->Button7->click();
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(m_dialogs->requests().at(0).type, TMsgDlgType::Error);
    EXPECT_EQ(m_dialogs->requests().at(0).buttons, TMsgDlgButtons(TMsgDlgBtn::OK));
    EXPECT_TRUE(m_dialogs->requests().at(0).text.startsWith("Login failed for user 'sa'"))
        << m_dialogs->requests().at(0).text.toStdString();
    EXPECT_EQ(w->Logboek->toPlainText(), QString());
}

TEST_F(LifecycleTest, HostileZosIdChangesNoOtherDatabase)
{
    // A database that the hostile text tries to drop.
    w->P_ZOSID->setText("7");
    press(w->Button4, TMsgDlgBtn::Yes);
    ASSERT_TRUE(databaseExists("MOLVAR_7"));

    const QString hostile = "12]; DROP DATABASE MOLVAR_7; --";
    const QString strange = "MOLVAR_" + hostile;
    w->P_ZOSID->setText(hostile);
    m_dialogs->clear();
    press(w->Button4, TMsgDlgBtn::Yes);
    // Whatever the server makes of the strange name, MOLVAR_7 and its files are untouched.
    EXPECT_TRUE(databaseExists("MOLVAR_7"));
    EXPECT_TRUE(QFileInfo::exists(dataFile("MOLVAR_7")));
    if (w->Logboek->toPlainText().isEmpty()) {
        EXPECT_TRUE(databaseExists(strange));
        EXPECT_TRUE(QFileInfo::exists(dataFile(strange)));
    }

    for (QPushButton *button : {w->Button7, w->Button6}) {
        w->P_ZOSID->setText(hostile);
        m_dialogs->clear();
        press(button, TMsgDlgBtn::Yes);
        EXPECT_TRUE(databaseExists("MOLVAR_7")) << button->text().toStdString();
        EXPECT_TRUE(QFileInfo::exists(dataFile("MOLVAR_7")));
    }
    // A quote in the ID cannot end the literal of detach either.
    w->P_ZOSID->setText("7','true'; DROP DATABASE MOLVAR_7; --");
    m_dialogs->clear();
    press(w->Button7, TMsgDlgBtn::Yes);
    EXPECT_TRUE(databaseExists("MOLVAR_7"));
}

} // namespace
