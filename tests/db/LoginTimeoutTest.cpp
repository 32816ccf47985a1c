#include "ADOConnection.h"
#include "support/ClosedPort.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

// A listener that takes the TCP connection (the kernel completes it) but never says a word.
TEST(LoginTimeout, SilentServerFailsWithinTheConnectionTimeout)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));

    TADOConnection connection;
    connection.setConnectionTimeout(2);
    connection.setConnectionString(
        QStringLiteral("Provider=SQLOLEDB.1;Password=x;Persist Security Info=True;User ID=sa;Initial Catalog=master;"
                       "Data Source=127.0.0.1,%1")
            .arg(silent.serverPort()));
    int afterConnect = 0;
    QObject::connect(&connection, &TADOConnection::afterConnect, [&] { ++afterConnect; });

    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(connection.Open(), EDatabaseError);
    const qint64 elapsed = clock.elapsed();

    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(afterConnect, 0);
    // The time-out is honoured: the login gives up after about two seconds, not the driver's own minutes.
    EXPECT_GE(elapsed, 1500);
    EXPECT_LT(elapsed, 15000);
}

TEST(LoginTimeout, NobodyListeningFailsWithTheDriverText)
{
    const ClosedPort closed; // the connection is refused
    ASSERT_NE(closed.port(), 0);
    const quint16 port = closed.port();

    TADOConnection connection;
    connection.setConnectionTimeout(5);
    connection.setConnectionString(QStringLiteral("User ID=sa;Password=x;Data Source=127.0.0.1,%1").arg(port));
    try {
        connection.Open();
        FAIL() << "connected to a closed port";
    } catch (const EDatabaseError &error) {
        EXPECT_FALSE(error.message().isEmpty());
        EXPECT_FALSE(error.message().contains(QLatin1String("[FreeTDS]"))) << qPrintable(error.message());
        EXPECT_FALSE(error.sqlState().isEmpty());
    }
    EXPECT_FALSE(connection.Connected());
}

} // namespace
