// The main window against a server that stops answering (a relay in front of the SQL Server stand-in that stops
// passing anything on): NIEUWE DATABASE AANMAKEN fails within a few seconds past the command's time-out with a
// line in Logboek, the connection is reported closed, and once the server answers again TEST VERBINDING and
// NIEUWE DATABASE AANMAKEN work without a restart.
#include "ADOCommand.h"
#include "ADOConnection.h"
#include "Controls.h"
#include "Hoofdscherm.h"
#include "ServerLink.h"
#include "SqlServerStandIn.h"
#include "TcpProxy.h"
#include "WindowTestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

class DeadServer : public WindowTest
{
};

TEST_F(DeadServer, CommandsRecoverWithoutARestartOnceTheServerAnswersAgain)
{
    SqlServerStandIn server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    TcpProxy proxy(server.port());
    ASSERT_TRUE(proxy.start());

    auto w = createWindow();
    showWindow(*w);
    m_dialogs->clear();
    w->P_SQLSERVER->setText(proxy.dataSource());
    w->P_INLOGNAAM->setText(server.user());
    w->P_PASWOORD->setText(server.password());
    w->P_ZOSID->setText("12");
    w->LocatieDatabase->setText(programFolder() + "Databases");
    // A short command time-out keeps the test short; the behaviour is the same for the 30 seconds the window uses.
    constexpr int kTimeout = 5;
    w->ADOCommand->setCommandTimeout(kTimeout);

    w->Button3->click();
    ASSERT_TRUE(w->ADO->Connected());
    EXPECT_EQ(w->StatusText(), "Database met succes geopend");

    proxy.freeze();
    m_dialogs->answer(TMsgDlgBtn::Yes);
    QElapsedTimer clock;
    clock.start();
    w->Button4->click();
    const qint64 elapsed = clock.elapsed();
    EXPECT_LT(elapsed, (kTimeout + molvar::odbc::TLinkWatch::kCancelGraceSeconds + 2) * 1000);
    EXPECT_TRUE(w->Logboek->toPlainText().startsWith("Timeout expired")) << w->Logboek->toPlainText().toStdString();
    EXPECT_FALSE(w->ADO->Connected());
    // The connection was closed, and then the command failed: the status bar says the latter.
    EXPECT_EQ(w->StatusText(), "De opdracht is mislukt; de details staan op \"Logboek\".");
    EXPECT_EQ(m_dialogs->requests().size(), 1); // the confirmation only: create reports in Logboek

    // The server answers again: TEST VERBINDING opens the connection, and the database is made. The relay first
    // lets go of the connection that was cut, so the batch still waiting in it is not delivered after all.
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.open() == 0; }, 5000));
    proxy.thaw();
    m_dialogs->clear();
    w->Button3->click();
    EXPECT_TRUE(w->ADO->Connected());
    EXPECT_EQ(w->StatusText(), "Database met succes geopend");
    EXPECT_TRUE(m_dialogs->requests().isEmpty());

    m_dialogs->answer(TMsgDlgBtn::Yes);
    m_dialogs->answer(TMsgDlgBtn::OK);
    w->Button4->click();
    ASSERT_EQ(m_dialogs->requests().size(), 2)
        << w->Logboek->toPlainText().toStdString() << " | "
        << TScriptedDialogs::describe(m_dialogs->requests().constLast()).toStdString() << " pending "
        << m_dialogs->pendingAnswers();
    EXPECT_EQ(m_dialogs->requests().at(1).text, "De database MOLVAR_12 werd met succes aangemaakt");
    EXPECT_TRUE(QFileInfo::exists(programFolder() + "Databases/MOLVAR_12.mdf"));
}

} // namespace
