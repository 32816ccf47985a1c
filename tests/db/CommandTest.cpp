/*
 * Sends SQL Server batches through TADOCommand and checks their effects, the errors they raise and
 * the database the connection is left in. The batch builders return script lines with ";" as a
 * line of its own between statements. USE lasts beyond the batch that holds it, so later steps of
 * a test depend on where earlier ones left the connection. Effects are read back with a TADOQuery
 * or from the file system, so a batch that quietly did nothing would fail too.
 */
#include "ServerTestFixture.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using CommandTest = ServerTest;

// The database lifecycle batches as the tool sends them: {db} the database, {loc} the folder of its files.
QStringList createBatch(const QString &db, const QString &loc)
{
    // Both paths join loc and db with a backslash, whatever separators loc itself has: "/tmp/a"
    // and "X" give '/tmp/a\X.mdf' and '/tmp/a\X_log.ldf'. The name and folder go in unescaped, so
    // db must be a plain identifier and loc must hold no single quote.
    return {QStringLiteral("USE master"),
            QStringLiteral(";"),
            QStringLiteral("CREATE DATABASE %1 ").arg(db),
            QStringLiteral("ON"),
            QStringLiteral("( NAME = %1_dat,").arg(db),
            QStringLiteral("FILENAME = '%1\\%2.mdf') ").arg(loc, db),
            QStringLiteral("LOG ON"),
            QStringLiteral("(NAME = '%1_log',").arg(db),
            QStringLiteral("FILENAME = '%1\\%2_log.ldf')").arg(loc, db),
            QStringLiteral(";")};
}

// Must get the same db and loc as createBatch, since it names the files that batch made: first the
// data file, then the log. The EXEC runs over three lines, so its commas belong to the statement.
QStringList attachBatch(const QString &db, const QString &loc)
{
    return {QStringLiteral("USE master"),
            QStringLiteral(";"),
            QStringLiteral("EXEC sp_attach_db @dbname = '%1',").arg(db),
            QStringLiteral("@filename1 = '%1\\%2.mdf',").arg(loc, db),
            QStringLiteral("@filename2 = '%1\\%2_log.ldf'").arg(loc, db),
            QStringLiteral(";")};
}

// USE master comes first because SQL Server refuses to detach a database that is in use, and the
// caller's connection may still be in it.
QStringList detachBatch(const QString &db)
{
    return {QStringLiteral("USE master"), QStringLiteral(";"), QStringLiteral("EXEC sp_detach_db '%1','false'").arg(db),
            QStringLiteral(";")};
}

// Like the detach, this leaves the database before removing it; unlike the detach, the server
// deletes the files as well.
QStringList dropBatch(const QString &db)
{
    return {QStringLiteral("USE master"), QStringLiteral(";"), QStringLiteral("DROP DATABASE %1 ").arg(db),
            QStringLiteral(";")};
}

TEST_F(CommandTest, CreateDetachAttachAndDropWorkOnRealFiles)
{
    QTemporaryDir location;
    ASSERT_TRUE(location.isValid());
    const QString db = QStringLiteral("MOLVAR_41");
    const QString mdf = location.filePath(db + QStringLiteral(".mdf"));
    const QString ldf = location.filePath(db + QStringLiteral("_log.ldf"));
    auto connection = makeConnection();

    execute(*connection, createBatch(db, location.path()));
    EXPECT_TRUE(QFileInfo::exists(mdf));
    EXPECT_TRUE(QFileInfo::exists(ldf));
    EXPECT_EQ(connection->CurrentDatabase(), QStringLiteral("master"));

    // Something to find again after the database has been detached and attached.
    execute(*connection,
            {QStringLiteral("USE %1").arg(db), QStringLiteral(";"),
             QStringLiteral("CREATE TABLE Merk (mrk_id int IDENTITY(1,1), mrk_naam varchar(20))"), QStringLiteral(";"),
             QStringLiteral("INSERT INTO Merk (mrk_naam) VALUES ('blijft')")});

    // The comparison is with the whole text, so the server's message has to arrive without a
    // driver prefix.
    const EDatabaseError twice = expectDatabaseError([&] { execute(*connection, createBatch(db, location.path())); });
    EXPECT_EQ(twice.message(),
              QStringLiteral("Database '%1' already exists. Choose a different database name.").arg(db));

    execute(*connection, detachBatch(db));
    EXPECT_TRUE(QFileInfo::exists(mdf)) << "detach releases the files without removing them";
    EXPECT_TRUE(QFileInfo::exists(ldf));
    // The files still exist, but the server no longer knows the name, so USE has to fail.
    expectDatabaseError([&] { execute(*connection, {QStringLiteral("USE %1").arg(db)}); });

    execute(*connection, attachBatch(db, location.path()));
    {
        TADOQuery query;
        query.setConnection(connection.get());
        // attachBatch leaves the connection in master, hence the three-part name.
        query.SQL() << QStringLiteral("select mrk_naam from %1.dbo.Merk").arg(db);
        query.Open();
        ASSERT_EQ(query.RecordCount(), 1);
        EXPECT_EQ(query.FieldByName(QStringLiteral("mrk_naam")).AsString(), QStringLiteral("blijft"));
    }

    execute(*connection, dropBatch(db));
    EXPECT_FALSE(QFileInfo::exists(mdf));
    EXPECT_FALSE(QFileInfo::exists(ldf));
    // The first drop succeeded, so the same batch now fails on its DROP DATABASE; 3701 is SQL
    // Server's number for an object it cannot drop because it does not exist or permission is
    // missing.
    const EDatabaseError gone = expectDatabaseError([&] { execute(*connection, dropBatch(db)); });
    EXPECT_EQ(gone.nativeError(), 3701) << qPrintable(gone.message());
}

// A failure anywhere in the batch surfaces, the last statement included; the statements before it have run.
TEST_F(CommandTest, AnyFailingStatementOfTheBatchRaises)
{
    auto connection = makeConnection();
    const QString db = createDatabase(*connection, QStringLiteral("MOLVAR_42"));
    execute(
        *connection,
        {QStringLiteral("USE %1").arg(db), QStringLiteral(";"), QStringLiteral("CREATE TABLE Teller (waarde int)")});

    struct Case
    {
        const char *name;
        QStringList lines;
        int expectedRows; // rows in Teller after the batch
    };
    // The cases share one table and depend on their order, because the counts add up. "first"
    // stops at the missing table before its INSERT, leaving 0 rows; "last" inserts one row before
    // it fails; the third inserts another and so reaches 2. Its leading SELECT checks that an
    // error behind a result set is not lost.
    const Case cases[] = {
        {"first",
         {QStringLiteral("SELECT * FROM Ontbreekt"), QStringLiteral(";"),
          QStringLiteral("INSERT INTO Teller VALUES (1)")},
         0},
        {"last",
         {QStringLiteral("INSERT INTO Teller VALUES (1)"), QStringLiteral(";"),
          QStringLiteral("SELECT * FROM Ontbreekt")},
         1},
        {"after a result set",
         {QStringLiteral("SELECT waarde FROM Teller"), QStringLiteral(";"),
          QStringLiteral("INSERT INTO Teller VALUES (2)"), QStringLiteral(";"),
          QStringLiteral("UPDATE Ontbreekt SET x = 1")},
         2},
    };
    for (const Case &c : cases) {
        const EDatabaseError error = expectDatabaseError([&] { execute(*connection, c.lines); });
        EXPECT_EQ(error.message(), QStringLiteral("Invalid object name 'Ontbreekt'.")) << c.name;
        EXPECT_EQ(error.nativeError(), 208) << c.name;

        TADOQuery count;
        count.setConnection(connection.get());
        count.SQL() << QStringLiteral("SELECT waarde FROM Teller");
        count.Open();
        EXPECT_EQ(count.RecordCount(), c.expectedRows) << c.name;
    }
}

TEST_F(CommandTest, UseChangesTheDatabaseOfTheOpenConnectionWithoutAnError)
{
    auto connection = makeConnection();
    const QString db = createDatabase(*connection, QStringLiteral("MOLVAR_43"));
    EXPECT_EQ(connection->CurrentDatabase(), QStringLiteral("master"));

    // "Changed database context to ..." is an informational message, not a failure.
    execute(*connection, {QStringLiteral("USE %1").arg(db), QStringLiteral(";")});
    EXPECT_EQ(connection->CurrentDatabase(), db);

    // A later batch that names no database runs there.
    execute(*connection,
            {QStringLiteral("CREATE TABLE Hier (h int)"), QStringLiteral(";"),
             QStringLiteral("INSERT INTO Hier VALUES (7)")});
    // A second connection, opened directly in the new database, finds the table only if the batch
    // really ran there and not in master.
    auto direct = makeConnection(db);
    TADOQuery query;
    query.setConnection(direct.get());
    query.SQL() << QStringLiteral("SELECT h FROM Hier");
    query.Open();
    ASSERT_EQ(query.RecordCount(), 1);
    EXPECT_EQ(query.FieldByName(QStringLiteral("h")).AsInteger(), 7);
}

TEST_F(CommandTest, ExecuteOpensAClosedConnectionThroughItsEvents)
{
    TADOConnection connection;
    QStringList events;
    // The connection has no connection string yet; this handler supplies it, so Execute must emit
    // beforeConnect before it reads the string.
    QObject::connect(&connection, &TADOConnection::beforeConnect, [&] {
        events += QStringLiteral("before");
        connection.setConnectionString(connectionString());
    });
    QObject::connect(&connection, &TADOConnection::afterConnect, [&] { events += QStringLiteral("after"); });

    TADOCommand command;
    command.setConnection(&connection);
    command.setCommandText(batch({QStringLiteral("USE master"), QStringLiteral(";")}));
    command.Execute();
    command.Execute(); // the connection is open now: no further events

    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(events, QStringList({QStringLiteral("before"), QStringLiteral("after")}));
}

TEST_F(CommandTest, ColonsAndQuestionMarksPassUnchanged)
{
    auto connection = makeConnection();
    const QString db = createDatabase(*connection, QStringLiteral("MOLVAR_44"));
    TADOCommand command;
    command.setConnection(connection.get());
    // The "--" comment runs to the end of its line, so batch has to keep the lines apart: joined
    // with blanks, CREATE TABLE would be swallowed by the comment.
    command.setCommandText(batch({QStringLiteral("USE %1").arg(db), QStringLiteral(";"),
                                  QStringLiteral("-- why? because: a script may say so"),
                                  QStringLiteral("CREATE TABLE Tekst (t varchar(40))"), QStringLiteral(";"),
                                  QStringLiteral("/* :param ? */ INSERT INTO Tekst VALUES ('wie? :naam ?')")}));
    // The row count is that of the INSERT, the only statement here that affects rows.
    EXPECT_EQ(command.Execute(), 1);

    TADOQuery query;
    query.setConnection(connection.get());
    query.SQL() << QStringLiteral("SELECT t FROM Tekst WHERE t = 'wie? :naam ?'");
    query.Open();
    ASSERT_EQ(query.RecordCount(), 1);
    EXPECT_EQ(query.FieldByName(QStringLiteral("t")).AsString(), QStringLiteral("wie? :naam ?"));

    // A "?" outside strings and comments is no T-SQL; the batch fails as a whole and nothing of it runs.
    command.setCommandText(
        batch({QStringLiteral("INSERT INTO Tekst VALUES ('niet')"), QStringLiteral(";"), QStringLiteral("SELECT ?")}));
    const EDatabaseError error = expectDatabaseError([&] { command.Execute(); });
    EXPECT_TRUE(error.message().contains(QLatin1String("\"?\""))) << qPrintable(error.message());
    query.Close();
    query.SQL() = QStringList({QStringLiteral("SELECT t FROM Tekst WHERE t = 'niet'")});
    query.Open();
    EXPECT_EQ(query.RecordCount(), 0);
}

TEST_F(CommandTest, CommandTimeoutCancelsALongStatement)
{
    auto connection = makeConnection();
    TADOCommand command;
    command.setConnection(connection.get());
    command.setCommandTimeout(1);
    command.setCommandText(QStringLiteral("WAITFOR DELAY '00:00:30'"));

    QElapsedTimer clock;
    clock.start();
    const EDatabaseError error = expectDatabaseError([&] { command.Execute(); });
    // HYT00 is the ODBC state for an expired timeout.
    EXPECT_EQ(error.sqlState(), QStringLiteral("HYT00")) << qPrintable(error.message());
    EXPECT_FALSE(error.message().isEmpty());
    // The limit leaves a slow machine ample room above the timeout of 1 second, yet stays below
    // the 30 seconds the statement would take if it were not cancelled.
    EXPECT_LT(clock.elapsed(), 20000);

    // The same connection carries on.
    command.setCommandTimeout(30);
    command.setCommandText(QStringLiteral("WAITFOR DELAY '00:00:00'"));
    EXPECT_NO_THROW(command.Execute());
}

// Uses plain TEST instead of the fixture, since Execute has to refuse before it reaches a server.
// The object name becomes the prefix of the message.
TEST(CommandWithoutConnection, IsRefused)
{
    TADOCommand command;
    command.setObjectName(QStringLiteral("ADOCommand"));
    command.setCommandText(QStringLiteral("USE master"));
    const EDatabaseError error = expectDatabaseError([&] { command.Execute(); });
    EXPECT_EQ(error.message(), QStringLiteral("ADOCommand: Missing Connection or ConnectionString"));
}

} // namespace
