// The SQL Server stand-in process itself stopped (SIGSTOP) or killed (SIGKILL) while a batch runs or a query waits
// for its result: the wait ends with an error within the command time-out (and the layer's grace for an unanswered
// cancel), the lost connection is reported closed, and the tool goes on: a window command shows the failure in
// Logboek and the window works with a server that answers.
#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "ConnectionString.h"
#include "Controls.h"
#include "DatabaseError.h"
#include "Hoofdscherm.h"
#include "ServerLink.h"
#include "SqlServerStandIn.h"
#include "StatementBatch.h"
#include "WindowTestSupport.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

constexpr int kTimeout = 3;
constexpr qint64 kLimitMs = (kTimeout + molvar::odbc::TLinkWatch::kCancelGraceSeconds + 2) * 1000;

// Sends `signal` to the server after `delay`, from another thread, while this one waits on the server.
class DelayedSignal final
{
public:
    DelayedSignal(qint64 pid, int signal, std::chrono::milliseconds delay)
        : m_thread([=] {
            std::this_thread::sleep_for(delay);
            ::kill(pid_t(pid), signal);
        })
    { }
    ~DelayedSignal() { m_thread.join(); }

private:
    std::thread m_thread;
};

std::unique_ptr<TADOConnection> connectTo(const SqlServerStandIn &server)
{
    auto connection = std::make_unique<TADOConnection>();
    connection->setConnectionString(
        BuildConnectionString({server.password(), server.user(), QStringLiteral("master"), server.dataSource()}));
    connection->setCommandTimeout(kTimeout);
    connection->Open();
    return connection;
}

struct FaultCase
{
    const char *name;
    bool query; // a query waiting for its rows, else a batch of statements
    int signal;
};

class StandInFault : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(StandInFault, TheWaitEndsWithAnErrorAndTheConnectionIsClosed)
{
    const FaultCase &c = GetParam();
    SqlServerStandIn server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    auto connection = connectTo(server);
    ASSERT_TRUE(connection->Connected());

    // The server is stopped or killed in the middle of the work: after the first statement, inside the delay.
    const QStringList lines {QStringLiteral("CREATE TABLE dbo.Werk (a int)"), QStringLiteral(";"),
                             QStringLiteral("WAITFOR DELAY '00:00:02'"), QStringLiteral(";"),
                             c.query ? QStringLiteral("SELECT a FROM dbo.Werk")
                                     : QStringLiteral("INSERT INTO dbo.Werk (a) VALUES (1)")};
    QElapsedTimer clock;
    QString message;
    {
        DelayedSignal fault(server.processId(), c.signal, std::chrono::milliseconds(700));
        clock.start();
        try {
            if (c.query) {
                TADOQuery query;
                query.setConnection(connection.get());
                query.setCommandTimeout(kTimeout);
                query.setSQL(lines);
                query.Open();
            } else {
                TADOCommand command;
                command.setConnection(connection.get());
                command.setCommandTimeout(kTimeout);
                command.setCommandText(BatchText(lines));
                command.Execute();
            }
            ADD_FAILURE() << "the work succeeded on a server that was stopped";
        } catch (const EDatabaseError &error) {
            message = error.message();
        }
    }
    const qint64 elapsed = clock.elapsed();
    EXPECT_LT(elapsed, kLimitMs);
    EXPECT_FALSE(message.isEmpty());
    if (c.signal == SIGSTOP) {
        EXPECT_TRUE(message.startsWith(QStringLiteral("Timeout expired"))) << message.toStdString();
    }
    EXPECT_FALSE(message.contains(server.password()));
    EXPECT_FALSE(connection->Connected()) << "a lost connection must be reported closed";

    if (c.signal == SIGSTOP) {
        // Let go, the server answers again: the same connection object opens and works.
        ::kill(pid_t(server.processId()), SIGCONT);
        connection->Open();
        TADOCommand command;
        command.setConnection(connection.get());
        command.setCommandText(BatchText({QStringLiteral("SELECT 1")}));
        EXPECT_NO_THROW(command.Execute());
    } else {
        // Nobody listens any more: a new open fails at once with a message, it does not hang.
        clock.restart();
        EXPECT_THROW(connection->Open(), EDatabaseError);
        EXPECT_LT(clock.elapsed(), 10'000);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, StandInFault,
                         ::testing::Values(FaultCase {"BatchStopped", false, SIGSTOP},
                                           FaultCase {"BatchKilled", false, SIGKILL},
                                           FaultCase {"QueryStopped", true, SIGSTOP},
                                           FaultCase {"QueryKilled", true, SIGKILL}),
                         [](const auto &info) { return std::string(info.param.name); });

class WindowStandInFault : public WindowTest
{
};

TEST_F(WindowStandInFault, ServerKilledUnderAnOpenConnectionIsReportedInLogboekAndTheWindowGoesOn)
{
    auto server = std::make_unique<SqlServerStandIn>();
    ASSERT_TRUE(server->start()) << server->errorString().toStdString();
    auto w = createWindow();
    showWindow(*w);
    m_dialogs->clear();
    w->P_SQLSERVER->setText(server->dataSource());
    w->P_INLOGNAAM->setText(server->user());
    w->P_PASWOORD->setText(server->password());
    w->P_ZOSID->setText("12");
    w->LocatieDatabase->setText(programFolder() + "Databases");
    w->ADOCommand->setCommandTimeout(kTimeout);
    w->Button3->click();
    ASSERT_TRUE(w->ADO->Connected());

    ::kill(pid_t(server->processId()), SIGKILL);
    m_dialogs->answer(TMsgDlgBtn::Yes);
    QElapsedTimer clock;
    clock.start();
    w->Button4->click();
    EXPECT_LT(clock.elapsed(), kLimitMs);
    EXPECT_FALSE(w->Logboek->toPlainText().trimmed().isEmpty()) << "the failure belongs in Logboek";
    EXPECT_FALSE(w->Logboek->toPlainText().contains(server->password()));
    EXPECT_FALSE(w->ADO->Connected());
    EXPECT_EQ(m_dialogs->requests().size(), 1); // the confirmation only: create reports in Logboek

    // A server that answers: the same window connects and makes the database, no restart.
    const QString password = server->password();
    server = std::make_unique<SqlServerStandIn>();
    ASSERT_TRUE(server->start());
    w->P_SQLSERVER->setText(server->dataSource());
    m_dialogs->clear();
    w->Button3->click();
    EXPECT_TRUE(w->ADO->Connected());
    EXPECT_EQ(w->StatusText(), "Database met succes geopend");
    m_dialogs->answer(TMsgDlgBtn::Yes);
    m_dialogs->answer(TMsgDlgBtn::OK);
    w->Button4->click();
    ASSERT_EQ(m_dialogs->requests().size(), 2) << w->Logboek->toPlainText().toStdString();
    EXPECT_EQ(m_dialogs->requests().at(1).text, "De database MOLVAR_12 werd met succes aangemaakt");
}

} // namespace
