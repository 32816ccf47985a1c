// A query time-out: the driver sends an attention, the stand-in interrupts WAITFOR and acknowledges it, and the
// connection stays usable.

#include "OdbcClient.h"
#include "SqlServerStandIn.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

TEST(StandInCancel, QueryTimeoutInterruptsWaitfor)
{
    SqlServerStandIn server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    OdbcClient client;
    ASSERT_TRUE(client.connect(server.odbcConnectionString())) << client.lastErrorText().toStdString();

    QElapsedTimer timer;
    timer.start();
    const OdbcOutcome timedOut = client.exec(QStringLiteral("WAITFOR DELAY '00:00:10'"), 1);
    const qint64 elapsed = timer.elapsed();
    EXPECT_TRUE(timedOut.failed);
    EXPECT_TRUE(timedOut.hasState(QStringLiteral("HYT00"))) << timedOut.errorText().toStdString();
    // Interrupted, not waited out.
    EXPECT_LT(elapsed, 9000);

    // The attention was acknowledged: the next request gets its own answer.
    EXPECT_EQ(client.scalar(QStringLiteral("SELECT 'after'")).value_or(QString()), QStringLiteral("after"));

    // A short wait within the time-out completes.
    const OdbcOutcome quick = client.exec(QStringLiteral("WAITFOR DELAY '00:00:00.200'; SELECT 2"), 5);
    EXPECT_FALSE(quick.failed) << quick.errorText().toStdString();
    ASSERT_NE(quick.firstRowset(), nullptr);
    EXPECT_EQ(quick.firstRowset()->rows.at(0).at(0).value_or(QString()), QStringLiteral("2"));
}

} // namespace
