#pragma once

#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "ConnectionString.h"
#include "StatementBatch.h"
#include "support/SqlServerStandIn.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

// OLE DB connection string exactly as the tool builds it.
inline QString oleDbConnectionString(const SqlServerStandIn &server, const QString &database, const QString &password,
                                     const QString &user)
{
    return BuildConnectionString({password, user, database, server.dataSource()});
}

// Statement lines sent as one command text, every line followed by CR LF.
inline QString batch(const QStringList &lines)
{
    return BatchText(lines);
}

// One stand-in server for all tests of a suite; each test opens its own connections.
class ServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_server = std::make_unique<SqlServerStandIn>();
        ASSERT_TRUE(s_server->start()) << "the SQL Server stand-in did not start";
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override
    {
        if (!s_server || s_server->port() <= 0)
            GTEST_SKIP() << "no stand-in";
    }

    static SqlServerStandIn &server() { return *s_server; }

    static QString connectionString(const QString &database = QStringLiteral("master"))
    {
        return oleDbConnectionString(*s_server, database, s_server->password(), s_server->user());
    }

    // A connection to the stand-in, not yet open.
    std::unique_ptr<TADOConnection> makeConnection(const QString &database = QStringLiteral("master"))
    {
        auto connection = std::make_unique<TADOConnection>();
        connection->setConnectionString(connectionString(database));
        return connection;
    }

    static void execute(TADOConnection &connection, const QStringList &lines)
    {
        TADOCommand command;
        command.setConnection(&connection);
        command.setCommandText(batch(lines));
        command.Execute();
    }

    // A database of its own for one test, with its files in the stand-in's data folder.
    QString createDatabase(TADOConnection &connection, const QString &name)
    {
        execute(connection,
                {QStringLiteral("USE master"), QStringLiteral(";"), QStringLiteral("CREATE DATABASE %1").arg(name),
                 QStringLiteral(";")});
        return name;
    }

    static inline std::unique_ptr<SqlServerStandIn> s_server;
};

// Runs f and returns the EDatabaseError it raised; fails the test when it raised none.
template<typename F> EDatabaseError expectDatabaseError(F &&f)
{
    try {
        f();
    } catch (const EDatabaseError &error) {
        return error;
    }
    ADD_FAILURE() << "no EDatabaseError was raised";
    return EDatabaseError(QString());
}
