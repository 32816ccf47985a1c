// Logging in to the SQL Server stand-in through FreeTDS's ODBC driver, and a first query.

#include "OdbcClient.h"
#include "SqlServerStandIn.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Starts one server for the suite; each test opens its own connections, because the login itself
// is under test. Successful logins use the server's own connection string, and the failing ones
// use connectionString() to choose the database and password.
class StandInLogin : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = std::make_unique<SqlServerStandIn>();
        ASSERT_TRUE(server->start()) << server->errorString().toStdString();
    }
    static void TearDownTestSuite() { server.reset(); }

    // The first arg() fills %1 with the port; the second fills %2 and %3 in one pass, so percent
    // signs in the password are not expanded. Both values go through odbcBraced() because they may
    // contain connection string separators.
    static QString connectionString(const QString &database, const QString &password)
    {
        return QStringLiteral("Driver=FreeTDS;Server=127.0.0.1;Port=%1;Database=%2;UID=sa;PWD=%3;TDS_Version=7.4;")
            .arg(server->port())
            .arg(SqlServerStandIn::odbcBraced(database), SqlServerStandIn::odbcBraced(password));
    }

    static std::unique_ptr<SqlServerStandIn> server;
};

std::unique_ptr<SqlServerStandIn> StandInLogin::server;

TEST_F(StandInLogin, LoginAndSimpleSelect)
{
    OdbcClient client;
    ASSERT_TRUE(client.connect(server->odbcConnectionString())) << client.lastErrorText().toStdString();
    // Covers a computed number, the database the login starts in, and a non-ASCII character that
    // must survive the round trip.
    const OdbcOutcome outcome = client.exec(QStringLiteral("SELECT 6 * 7 AS answer, db_name(), N'caf\u00e9'"));
    ASSERT_FALSE(outcome.failed) << outcome.errorText().toStdString();
    const OdbcResult *rows = outcome.firstRowset();
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(rows->columns[0].name, QStringLiteral("answer"));
    EXPECT_EQ(rows->columns[1].name, QString()); // an unnamed expression has no name, as on SQL Server
    EXPECT_EQ(rows->rows[0][0].value_or(QString()), QStringLiteral("42"));
    EXPECT_EQ(rows->rows[0][1].value_or(QString()), QStringLiteral("master"));
    EXPECT_EQ(rows->rows[0][2].value_or(QString()), QStringLiteral("caf\u00e9"));
}

// One refused login: the texts and native error numbers must all be reported, in any order.
struct FailedLogin
{
    const char *database;
    const char *password;
    std::vector<const char *> texts;
    std::vector<SQLINTEGER> natives;
};

TEST_F(StandInLogin, FailedLoginsReportTheServersMessages)
{
    // A wrong password gives only 18456, while an unknown database gives 4060 followed by the
    // general login failure.
    const FailedLogin cases[] = {
        {"master", "wrong", {"Login failed for user 'sa'."}, {18456}},
        {"Nope",
         "Geheim-01",
         {"Cannot open database \"Nope\" requested by the login. The login failed.", "Login failed for user 'sa'."},
         {4060, 18456}},
    };
    for (const FailedLogin &c : cases) {
        SCOPED_TRACE(std::string(c.database) + " / " + c.password);
        OdbcClient client;
        EXPECT_FALSE(client.connect(connectionString(QString::fromUtf8(c.database), QString::fromUtf8(c.password))));
        // The driver orders the records by severity, so only their presence is checked.
        const QString text = client.lastErrorText();
        for (const char *expected : c.texts)
            EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\nin: " << text.toStdString();
        // Searches every diagnostic record for the number, since its position is not fixed.
        for (SQLINTEGER native : c.natives) {
            bool seen = false;
            for (const OdbcDiag &d : client.lastDiags())
                seen = seen || d.native == native;
            EXPECT_TRUE(seen) << native;
        }
    }
}

// Needs a server of its own, because the password is set when the server is constructed.
TEST(StandInPassword, PasswordWithSeparatorsQuotesAndBracesLogsIn)
{
    // The semicolon, quotes, closing brace, equals sign and trailing blank could each cut the
    // value short or change it if the connection string were not quoted properly.
    const QString password = QStringLiteral("p;w'd\"x}y{z=1 ");
    SqlServerStandIn server(QStringLiteral("sa"), password);
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    OdbcClient client;
    ASSERT_TRUE(client.connect(server.odbcConnectionString())) << client.lastErrorText().toStdString();
    EXPECT_EQ(client.scalar(QStringLiteral("SELECT suser_sname()")).value_or(QString()), QStringLiteral("sa"));

    // One character off, and the login fails.
    OdbcClient wrong;
    // Only y became Y, so this also shows that passwords are compared case-sensitively.
    const QString almost = QStringLiteral("p;w'd\"x}Y{z=1 ");
    // The replacement works on the braced form, as that is how the password appears in the
    // connection string. If it matched nothing, the right password would be sent and the login
    // would succeed, failing this check.
    EXPECT_FALSE(wrong.connect(server.odbcConnectionString().replace(SqlServerStandIn::odbcBraced(password),
                                                                     SqlServerStandIn::odbcBraced(almost))));
    EXPECT_TRUE(wrong.lastErrorText().contains(QStringLiteral("Login failed for user 'sa'.")));
}

} // namespace
