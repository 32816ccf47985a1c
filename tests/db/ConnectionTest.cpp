/*
 * Opens TADOConnection objects against a running server and checks what a caller sees: the order
 * of events, the error's text and codes, and Connected() after success, refusal and time-out.
 * Calls that must fail run inside expectDatabaseError, which hands back the EDatabaseError so that
 * its parts can be compared. The fixture tests take their server from server(), makeConnection()
 * or connectionString(); the password test starts a server for each password, since the login has
 * to match it.
 */
#include "ServerTestFixture.h"

#include <QElapsedTimer>
#include <algorithm>

namespace {

using ConnectionTest = ServerTest;

TEST_F(ConnectionTest, OpenRunsBeforeConnectFirstThenConnectsThenAfterConnect)
{
    TADOConnection connection; // no connection string yet: the before-connect handler supplies it
    // Each handler appends its name and the value of Connected() at that moment, so this one list
    // checks both order and state: "before:0" means the event came while the connection was still
    // closed.
    QStringList events;
    QObject::connect(&connection, &TADOConnection::beforeConnect, [&] {
        events += QStringLiteral("before:%1").arg(connection.Connected());
        // This works only because Open() reads the connection string after beforeConnect has run;
        // read any earlier, it would still be empty.
        connection.setConnectionString(connectionString());
    });
    QObject::connect(&connection, &TADOConnection::afterConnect,
                     [&] { events += QStringLiteral("after:%1").arg(connection.Connected()); });
    QObject::connect(&connection, &TADOConnection::afterDisconnect,
                     [&] { events += QStringLiteral("disconnect:%1").arg(connection.Connected()); });

    connection.Open();
    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(connection.CurrentDatabase(), QStringLiteral("master"));

    connection.Open(); // already open: nothing happens
    connection.Close();
    EXPECT_FALSE(connection.Connected());
    connection.Close(); // already closed: nothing happens

    // Exactly three entries also prove that the second Open() and the second Close() raised no
    // events.
    EXPECT_EQ(events,
              QStringList({QStringLiteral("before:0"), QStringLiteral("after:1"), QStringLiteral("disconnect:0")}));
}

TEST_F(ConnectionTest, WrongPasswordGivesTheServersText)
{
    TADOConnection connection;
    connection.setConnectionString(
        oleDbConnectionString(server(), QStringLiteral("master"), QStringLiteral("wrong"), server().user()));
    int afterConnect = 0;
    QObject::connect(&connection, &TADOConnection::afterConnect, [&] { ++afterConnect; });

    const EDatabaseError error = expectDatabaseError([&] { connection.Open(); });
    // The text is compared whole, so a driver prefix in front of the server's own words fails the
    // test.
    EXPECT_EQ(error.message(), QStringLiteral("Login failed for user '%1'.").arg(server().user()));
    EXPECT_EQ(error.nativeError(), 18456);
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(afterConnect, 0);

    // Corrected, the same object connects.
    connection.setConnectionString(connectionString());
    connection.Open();
    EXPECT_TRUE(connection.Connected());
}

TEST_F(ConnectionTest, UnknownInitialDatabaseIsRefused)
{
    auto connection = makeConnection(QStringLiteral("MOLVAR_nergens"));
    const EDatabaseError error = expectDatabaseError([&] { connection->Open(); });
    // The driver lists the server's messages by severity: the login failure, then the reason.
    EXPECT_TRUE(error.message().contains(
        QStringLiteral("Cannot open database \"MOLVAR_nergens\" requested by the login. The login failed.")))
        << qPrintable(error.message());
    // The record may stand at any position in the list, so it is searched for instead of being
    // read from a fixed index.
    EXPECT_TRUE(std::any_of(error.records().begin(), error.records().end(),
                            [](const EDatabaseError::Record &record) { return record.nativeError == 4060; }));
    EXPECT_FALSE(connection->Connected());
}

// Passwords that only survive when the translation carries them whole; the stand-in's login checks them.
TEST(ConnectionPassword, SeparatorsQuotesAndBracesLogIn)
{
    const QStringList passwords
        = {QStringLiteral("p;w'\"}x{"), QStringLiteral("x;Server=evil"), QStringLiteral("{a}b}"),
           QStringLiteral("eindigt}"), QStringLiteral(" rand spatie ")};
    for (const QString &password : passwords) {
        // The server lives for one round only. A password cut at its separator shows up as a
        // failed login: "x;Server=evil" split at the semicolon would send just "x".
        SqlServerStandIn server(QStringLiteral("sa"), password);
        ASSERT_TRUE(server.start());
        TADOConnection connection;
        connection.setConnectionString(
            oleDbConnectionString(server, QStringLiteral("master"), password, server.user()));
        EXPECT_NO_THROW(connection.Open()) << qPrintable(password);
        EXPECT_TRUE(connection.Connected()) << qPrintable(password);
    }
}

TEST_F(ConnectionTest, ExecuteOnTheConnectionHonoursItsCommandTimeout)
{
    auto connection = makeConnection();
    connection->setCommandTimeout(1);
    QElapsedTimer clock;
    clock.start();
    const EDatabaseError error
        = expectDatabaseError([&] { connection->Execute(QStringLiteral("WAITFOR DELAY '00:00:20'")); });
    EXPECT_EQ(error.sqlState(), QStringLiteral("HYT00")) << qPrintable(error.message());
    // The statement alone would take 20 seconds, so ending within 15 shows that it was cut short;
    // the margin above the one-second time-out allows for a slow machine.
    EXPECT_LT(clock.elapsed(), 15000);

    // The connection stays usable after the cancelled statement.
    connection->Execute(QStringLiteral("USE master"));
    EXPECT_EQ(connection->CurrentDatabase(), QStringLiteral("master"));
}

} // namespace
