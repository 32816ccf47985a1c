// "UPDATE SOFTWARE" on the main window: the installation's update settings reach the component, the program
// file is copied into Backups before the check, and while a check runs no second one starts and the window
// does not close.
#include "AppUpdate.h"
#include "Hoofdscherm.h"
#include "HttpTestServer.h"
#include "Shell.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

class UpdateButtonTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        TShell::setOpenRecorder([](const QString &url) { ADD_FAILURE() << "opened " << url.toStdString(); });
        TShell::setEndRecorder([] { ADD_FAILURE() << "end requested"; });
        server.addFile(QStringLiteral("ridurezizu/MolvarSQL/Updates.txt"), "[MolvarSQL]\r\nVersion=9.0.1.20\r\n");
        manifestUrl = server.url(QStringLiteral("ridurezizu/MolvarSQL/Updates.txt"));
        writeFile(QStringLiteral("MolvarSQL"), "the running program");
        TSystem::setProgramFile(programFolder() + QStringLiteral("MolvarSQL"));
    }
    void TearDown() override
    {
        TShell::clearRecorders();
        WindowTest::TearDown();
    }

    void writeFile(const QString &relative, const QByteArray &content)
    {
        QFile file(programFolder() + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QByteArray readFile(const QString &relative) const
    {
        QFile file(programFolder() + relative);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeSettings(const QString &updateFileURL)
    {
        writeFile(QStringLiteral("MolvarSQLServer.xml"),
                  "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n"
                  "    <AppUpdate1_UpdateFileURL>"
                      + updateFileURL.toUtf8()
                      + "</AppUpdate1_UpdateFileURL>\r\n"
                        "    <AppUpdate1_UpdatePageURL>https://www.molvar.invalid/</AppUpdate1_UpdatePageURL>\r\n"
                        "  </Hoofdscherm>\r\n</Configuration>\r\n");
    }
    std::unique_ptr<THoofdscherm> shownWindow()
    {
        auto window = createWindow();
        showWindow(*window);
        window->AppUpdate1->setVersion(QStringLiteral("9.0.1.20"));
        return window;
    }

    HttpTestServer server;
    QString manifestUrl;
};

TEST_F(UpdateButtonTest, SettingsReachTheComponentAndTheProgramIsBackedUpBeforeTheCheck)
{
    writeSettings(manifestUrl);
    ASSERT_TRUE(QDir(programFolder()).mkdir(QStringLiteral("Backups")));
    writeFile(QStringLiteral("Backups/MolvarSQL"), "an older backup");
    auto window = shownWindow();
    EXPECT_EQ(window->AppUpdate1->UpdateFileURL(), manifestUrl);
    EXPECT_EQ(window->AppUpdate1->UpdatePageURL(), QStringLiteral("https://www.molvar.invalid/"));
    EXPECT_EQ(window->AppUpdate1->ProxyAddress(), QString());
    EXPECT_EQ(window->AppUpdate1->ProxyPort(), QStringLiteral("80"));

    m_dialogs->answer(TMsgDlgBtn::OK);
    window->Button2->click();
    EXPECT_EQ(readFile(QStringLiteral("Backups/MolvarSQL")), QByteArray("the running program"));
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(m_dialogs->requests().last().text, QStringLiteral("Er is geen nieuwe versie beschikbaar."));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(QFile::exists(programFolder() + QStringLiteral("Backups/MolvarSQL.kopie")));
}

TEST_F(UpdateButtonTest, WithoutBackupsTheCheckRunsAllTheSame)
{
    writeSettings(manifestUrl);
    auto window = shownWindow();
    ASSERT_TRUE(QDir(programFolder() + QStringLiteral("Backups")).removeRecursively());
    m_dialogs->answer(TMsgDlgBtn::OK);
    window->Button2->click();
    EXPECT_FALSE(QFileInfo::exists(programFolder() + QStringLiteral("Backups")));
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(m_dialogs->requests().last().text, QStringLiteral("Er is geen nieuwe versie beschikbaar."));
}

TEST_F(UpdateButtonTest, WhileACheckRunsNoSecondOneStartsAndTheWindowStaysOpen)
{
    // The manifest trickles in for about two seconds.
    writeSettings(manifestUrl + QStringLiteral("?rate=12"));
    auto window = shownWindow();
    bool checkedWhileRunning = false;
    QTimer::singleShot(700, [&] {
        checkedWhileRunning = true;
        EXPECT_TRUE(window->AppUpdate1->Running());
        EXPECT_FALSE(window->Button2->isEnabled());
        window->Button2Click(); // even when reached another way
        window->close();
        EXPECT_TRUE(window->isVisible());
    });
    m_dialogs->answer(TMsgDlgBtn::OK);
    window->Button2->click();
    EXPECT_TRUE(checkedWhileRunning);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_TRUE(window->Button2->isEnabled());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(UpdateButtonTest, AFailureOfTheCheckEndsInTheApplicationErrorBox)
{
    writeSettings(QStringLiteral("ftp://127.0.0.1/Updates.txt"));
    auto window = shownWindow();
    m_dialogs->answer(TMsgDlgBtn::OK);
    window->Button2->click();
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(m_dialogs->requests().last().kind, TDialogRequest::Kind::ApplicationError);
    EXPECT_TRUE(window->Button2->isEnabled());
}

} // namespace
