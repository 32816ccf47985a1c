// A server that stops answering, and a named instance that nobody answers for: every wait ends within its
// time-out (and a few seconds for an unanswered cancel), a connection that was lost is closed by the layer, and
// the same connection object works again once the server answers.
#include "ServerLink.h"
#include "ServerTestFixture.h"
#include "support/ClosedPort.h"
#include "support/TcpProxy.h"

#include <QElapsedTimer>
#include <chrono>
#include <thread>

namespace {

class DeadServerTest : public ServerTest
{
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped())
            return;
        m_proxy = std::make_unique<TcpProxy>(server().port());
        ASSERT_TRUE(m_proxy->start());
    }

    QString throughProxy(const QString &database = QStringLiteral("master")) const
    {
        return BuildConnectionString({server().password(), server().user(), database, m_proxy->dataSource()});
    }

    std::unique_ptr<TcpProxy> m_proxy;
};

TEST_F(DeadServerTest, CommandOnAServerThatStoppedAnsweringEndsSoonAfterItsTimeoutAndClosesTheConnection)
{
    constexpr int kTimeout = 8;
    TADOConnection connection;
    connection.setConnectionString(throughProxy());
    QStringList events;
    QObject::connect(&connection, &TADOConnection::afterConnect, [&] { events += QStringLiteral("connect"); });
    QObject::connect(&connection, &TADOConnection::afterDisconnect, [&] { events += QStringLiteral("disconnect"); });
    TADOCommand command;
    command.setConnection(&connection);
    command.setCommandTimeout(kTimeout);
    command.setCommandText(batch({QStringLiteral("SELECT 1")}));
    command.Execute();
    ASSERT_TRUE(connection.Connected());

    m_proxy->freeze();
    QElapsedTimer clock;
    clock.start();
    const EDatabaseError error = expectDatabaseError([&] { command.Execute(); });
    const qint64 elapsed = clock.elapsed();
    // The driver alone waits the time-out twice (once more for the cancel); a dead link is cut a few seconds
    // after the first.
    EXPECT_GE(elapsed, (kTimeout - 1) * 1000);
    EXPECT_LT(elapsed, (kTimeout + molvar::odbc::TLinkWatch::kCancelGraceSeconds + 2) * 1000);
    EXPECT_TRUE(error.message().startsWith(QLatin1String("Timeout expired"))) << qPrintable(error.message());
    EXPECT_EQ(error.sqlState(), QStringLiteral("HYT00"));
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(events, QStringList({QStringLiteral("connect"), QStringLiteral("disconnect")}));

    // Once the server answers again the same objects connect anew and work.
    m_proxy->thaw();
    command.Execute();
    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(events,
              QStringList({QStringLiteral("connect"), QStringLiteral("disconnect"), QStringLiteral("connect")}));
}

TEST_F(DeadServerTest, ASlowCommandThatTheServerCancelsKeepsTheConnection)
{
    // The server answers the cancel: a plain time-out, and the connection stays usable.
    auto connection = makeConnection();
    connection->Open();
    TADOCommand command;
    command.setConnection(connection.get());
    command.setCommandTimeout(1);
    command.setCommandText(batch({QStringLiteral("WAITFOR DELAY '00:00:05'")}));
    QElapsedTimer clock;
    clock.start();
    const EDatabaseError error = expectDatabaseError([&] { command.Execute(); });
    EXPECT_LT(clock.elapsed(), 4500);
    EXPECT_EQ(error.sqlState(), QStringLiteral("HYT00")) << qPrintable(error.message());
    EXPECT_TRUE(connection->Connected());
    command.setCommandText(batch({QStringLiteral("SELECT 1")}));
    command.Execute();
}

TEST_F(DeadServerTest, TheServerClosingAnIdleConnectionIsNoticedByTheNextOpen)
{
    TADOConnection connection;
    connection.setConnectionString(throughProxy());
    int disconnects = 0;
    QObject::connect(&connection, &TADOConnection::afterDisconnect, [&] { ++disconnects; });
    connection.Open();
    m_proxy.reset(); // the relay goes away and closes both sides
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m_proxy = std::make_unique<TcpProxy>(server().port());
    ASSERT_TRUE(m_proxy->start());
    connection.setConnectionString(throughProxy());
    // Open() closes the lost connection (afterDisconnect) and connects anew with the current string.
    connection.Open();
    EXPECT_EQ(disconnects, 1);
    EXPECT_TRUE(connection.Connected());
    connection.Execute(QStringLiteral("SELECT 1"));
}

// ---- named instances: the SQL Server Browser's answer, or none ----

TEST_F(DeadServerTest, NamedInstanceWhoseBrowserKeepsSilentFailsWithinTheConnectionTimeout)
{
    BrowserStandIn silent;
    ASSERT_TRUE(silent.start());
    TADOConnection connection;
    TOdbcSettings settings;
    settings.browserPort = silent.port();
    connection.setOdbcSettings(settings);
    connection.setConnectionTimeout(3);
    connection.setConnectionString(
        BuildConnectionString({server().password(), server().user(), "master", "127.0.0.1\\SQLEXPRESS"}));
    QElapsedTimer clock;
    clock.start();
    const EDatabaseError error = expectDatabaseError([&] { connection.Open(); });
    const qint64 elapsed = clock.elapsed();
    EXPECT_GE(elapsed, 2500);
    EXPECT_LT(elapsed, 3800);
    EXPECT_EQ(error.sqlState(), QStringLiteral("HYT00"));
    EXPECT_TRUE(error.message().contains(QLatin1String("SQLEXPRESS"))) << qPrintable(error.message());
    // The question went out again while no answer came.
    EXPECT_GE(silent.questions(), 2);
    EXPECT_FALSE(connection.Connected());
}

TEST_F(DeadServerTest, NamedInstanceIsFoundThroughTheBrowser)
{
    BrowserStandIn browser(QStringLiteral("SQLEXPRESS"), server().port());
    ASSERT_TRUE(browser.start());
    TADOConnection connection;
    TOdbcSettings settings;
    settings.browserPort = browser.port();
    connection.setOdbcSettings(settings);
    connection.setConnectionString(
        BuildConnectionString({server().password(), server().user(), "master", "localhost\\sqlexpress"}));
    connection.Open();
    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(connection.CurrentDatabase(), QStringLiteral("master"));
}

TEST_F(DeadServerTest, HostWithoutABrowserIsReportedAtOnce)
{
    const ClosedPort closed(ClosedPort::Udp); // the question is refused
    ASSERT_NE(closed.port(), 0);
    const int port = closed.port();
    TADOConnection connection;
    TOdbcSettings settings;
    settings.browserPort = port;
    connection.setOdbcSettings(settings);
    connection.setConnectionTimeout(15);
    connection.setConnectionString(
        BuildConnectionString({server().password(), server().user(), "master", "127.0.0.1\\SQLEXPRESS"}));
    QElapsedTimer clock;
    clock.start();
    const EDatabaseError error = expectDatabaseError([&] { connection.Open(); });
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(error.sqlState(), QStringLiteral("08001")) << qPrintable(error.message());
}

TEST(ServerName, UnknownHostFailsWithItsName)
{
    TADOConnection connection;
    connection.setConnectionTimeout(10);
    connection.setConnectionString(QStringLiteral("User ID=sa;Password=x;Data Source=geen-server.invalid,1433"));
    const EDatabaseError error = expectDatabaseError([&] { connection.Open(); });
    EXPECT_TRUE(error.message().contains(QLatin1String("geen-server.invalid"))) << qPrintable(error.message());
    EXPECT_FALSE(connection.Connected());
}

} // namespace
