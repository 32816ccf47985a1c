// "TEST VERBINDING" and the window's connections against the SQL Server stand-in, over TCP through the real
// ODBC driver: the status texts of the server connection, the server's own error text in an error dialog, no
// rebuild of an open connection, the close request closing the server connection, and the site connection's
// database from the trimmed ZOS ID.
#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ConnectionString.h"
#include "Hoofdscherm.h"
#include "SqlServerStandIn.h"
#include "WindowTestSupport.h"
#include "support/ClosedPort.h"

#include <QLineEdit>
#include <QPushButton>

class TestVerbinding : public WindowTest
{
protected:
    // A window whose settings name the stand-in, with the given password typed in.
    std::unique_ptr<THoofdscherm> windowFor(const SqlServerStandIn &server, const QString &password)
    {
        auto w = createWindow();
        showWindow(*w);
        w->P_SQLSERVER->setText(server.dataSource());
        w->P_INLOGNAAM->setText(server.user());
        w->P_PASWOORD->setText(password);
        return w;
    }
};

TEST_F(TestVerbinding, OpensTheServerConnectionWithTheSettings)
{
    SqlServerStandIn server;
    ASSERT_TRUE(server.start());
    auto w = windowFor(server, server.password());
    EXPECT_EQ(w->ADO->ConnectionTimeout(), 30);
    EXPECT_EQ(w->ADO->CommandTimeout(), 60);
    EXPECT_FALSE(w->ADO->LoginPrompt());

    w->Button3->click();
    EXPECT_TRUE(w->ADO->Connected());
    EXPECT_EQ(w->StatusText(), "Database met succes geopend");
    EXPECT_EQ(w->ADO->ConnectionString(),
              BuildConnectionString({server.password(), server.user(), "master", server.dataSource()}));
    EXPECT_EQ(w->ADO->CurrentDatabase().toLower(), "master");
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

TEST_F(TestVerbinding, WrongPasswordShowsTheServersErrorAndTheCorrectedOneConnects)
{
    SqlServerStandIn server;
    ASSERT_TRUE(server.start());
    auto w = windowFor(server, "verkeerd");

    m_dialogs->answer(TMsgDlgBtn::OK);
    w->Button3->click();
    EXPECT_FALSE(w->ADO->Connected());
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    const TDialogRequest &r = m_dialogs->requests().constFirst();
    EXPECT_EQ(r.kind, TDialogRequest::Kind::Message);
    EXPECT_EQ(r.type, TMsgDlgType::Error);
    EXPECT_EQ(r.title, "Molvar® fout");
    EXPECT_EQ(r.buttons, TMsgDlgButtons(TMsgDlgBtn::OK));
    EXPECT_TRUE(r.text.startsWith("Login failed for user '" + server.user() + "'")) << r.text.toStdString();
    EXPECT_FALSE(r.text.contains("verkeerd"));
    EXPECT_NE(w->StatusText(), "Database met succes geopend");

    // Corrected: the second press connects.
    w->P_PASWOORD->setText(server.password());
    w->Button3->click();
    EXPECT_TRUE(w->ADO->Connected());
    EXPECT_EQ(w->StatusText(), "Database met succes geopend");

    // A third press after changing the server does nothing: the connection is open and is not rebuilt.
    const QString connectionString = w->ADO->ConnectionString();
    w->SetStatusText(QString());
    const ClosedPort closed;
    w->P_SQLSERVER->setText(QStringLiteral("127.0.0.1,%1").arg(closed.port()));
    w->Button3->click();
    EXPECT_TRUE(w->ADO->Connected());
    EXPECT_EQ(w->ADO->ConnectionString(), connectionString);
    EXPECT_EQ(w->StatusText(), QString());
    EXPECT_EQ(m_dialogs->requests().size(), 1);
}

TEST_F(TestVerbinding, PasswordWithSemicolonAndQuotesLogsIn)
{
    const QString password = "ge;heim'\"1 ";
    SqlServerStandIn server("sa", password);
    ASSERT_TRUE(server.start());
    auto w = windowFor(server, password);
    w->Button3->click();
    EXPECT_TRUE(w->ADO->Connected());
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

TEST_F(TestVerbinding, CloseRequestClosesTheServerConnectionOnly)
{
    SqlServerStandIn server;
    ASSERT_TRUE(server.start());
    auto w = windowFor(server, server.password());
    w->Button3->click();
    ASSERT_TRUE(w->ADO->Connected());

    // The site connection opens on "MOLVAR_" + the trimmed ZOS ID.
    w->ADOCommand->setCommandText("CREATE DATABASE MOLVAR_12");
    w->ADOCommand->Execute();
    w->P_ZOSID->setText(" 12 ");
    w->ADO2->Open();
    ASSERT_TRUE(w->ADO2->Connected());
    EXPECT_EQ(w->ADO2->CurrentDatabase(), "MOLVAR_12");
    EXPECT_EQ(w->ADO2->ConnectionTimeout(), 15);
    EXPECT_EQ(w->ADO2->CommandTimeout(), 60);

    w->Button1->click(); // AFSLUITEN
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->ADO->Connected());
    EXPECT_EQ(w->StatusText(), "Database met succes gesloten");
    EXPECT_TRUE(w->ADO2->Connected());
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

TEST_F(TestVerbinding, EmptyZosIdNamesTheBareSitePrefix)
{
    auto w = createWindow();
    w->P_ZOSID->setText("   ");
    EXPECT_TRUE(w->ADO2ConnectionString().contains(";Initial Catalog=MOLVAR_;"));
    w->P_ZOSID->setText("\t12 ");
    EXPECT_TRUE(w->ADO2ConnectionString().contains(";Initial Catalog=MOLVAR_12;"));
    w->P_DATABASE->setText(" master");
    EXPECT_TRUE(w->ADOConnectionString().contains(";Initial Catalog=\" master\";"));
}
