// Command texts as SQL Server runs them: each case sends one command text through the real ODBC driver and checks
// the errors the client receives (in order) and which statements took effect, read back from the tables. Also the
// column types the driver reports, SQL Server's arithmetic in computed columns, and the server's clock.

#include "OdbcClient.h"
#include "SqlServerStandIn.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <sqlext.h>

namespace {

// The cases lean on these limits. Codes already holds 'A', so a second 'A' breaks its primary key
// (2627). rit_naam takes 20 characters, so 'een veel te lange ritnaam' with 25 is refused (8152),
// and it is NOT NULL, so NULL gives 515. It is also the only column of Ritten that an insert must
// supply. code takes 5 characters, which 'te lang' with 7 exceeds when a trigger copies it there.
// Changing a width or the first row changes the expected errors.
const QString kFixture
    = QStringLiteral("CREATE TABLE Ritten (rit_id int IDENTITY(1,1) PRIMARY KEY, rit_naam varchar(20) NOT NULL,\r\n"
                     "  rit_prijs decimal(10,2) NULL, rit_aantal int NULL, rit_code nvarchar(10) NULL);\r\n"
                     "CREATE TABLE Logboek (log_id int IDENTITY(1,1) PRIMARY KEY, log_tekst varchar(100) NULL);\r\n"
                     "CREATE TABLE Codes (code varchar(5) NOT NULL PRIMARY KEY);\r\n"
                     "INSERT INTO Codes (code) VALUES ('A');\r\n");

// Sorted by identity, so the names come back in the order of insertion. With this check an empty
// list of expected rows means that no insert was kept.
const QString kRitten = QStringLiteral("SELECT rit_naam FROM Ritten ORDER BY rit_id");

// The table of cases fills this struct by position, so a field added or moved here shifts the
// meaning of each entry. An empty errors list is itself an expectation: the run must then succeed.
struct Case
{
    // Shown through SCOPED_TRACE with each failure, so it should tell the cases apart.
    const char *name;
    // Triggers and functions have to be created here and not in sql, because CREATE TRIGGER and
    // CREATE FUNCTION must open a batch of their own.
    QStringList setup; // batches sent before, one by one; each must succeed
    QString sql; // the command text under test, sent as one batch
    // The guarded ALTER cases use 2: the first run adds the column, and the second must find it
    // and stay free of errors.
    int times = 1; // how often it is sent (the outcome of every run is checked)
    // Compared as a whole list, so a missing, extra or swapped number fails the case. 50000 is the
    // number SQL Server gives to a RAISERROR with a text of its own; the case of the unserved
    // statement expects it too.
    std::vector<SQLINTEGER> errors; // native error numbers the client receives, in order
    QString errorText; // a text the errors must contain (empty: not checked)
    // Sent as a separate batch over the same connection. It therefore sees what the session kept,
    // such as @@TRANCOUNT, but no longer what belonged to the tested batch, such as its
    // SCOPE_IDENTITY().
    QString check; // a query read back afterwards
    QStringList rows; // its rows, values joined with '|', NULL as "NULL"
};

// Leaves out the records of class 01, the warnings and messages such as PRINT output, which are no
// errors to the client. The order of arrival is kept: a duplicate key, then a NULL, then a text
// that is too long gives 2627, 515, 8152.
std::vector<SQLINTEGER> errorNumbers(const OdbcOutcome &o)
{
    std::vector<SQLINTEGER> numbers;
    for (const OdbcDiag &d : o.diags) {
        if (!d.state.startsWith(QStringLiteral("01")))
            numbers.push_back(d.native);
    }
    return numbers;
}

// Flattens the first rowset for comparison: a row with 0 and NULL becomes "0|NULL". A real NULL
// and the text 'NULL' look the same afterwards. An outcome without any rowset gives an empty list,
// just like a rowset without rows, so callers first make sure that the query itself worked.
QStringList rowTexts(const OdbcOutcome &o)
{
    QStringList rows;
    if (const OdbcResult *r = o.firstRowset()) {
        for (const auto &row : r->rows) {
            QStringList values;
            for (const auto &v : row)
                values << v.value_or(QStringLiteral("NULL"));
            rows << values.join(QLatin1Char('|'));
        }
    }
    return rows;
}

// GoogleTest makes a new fixture object for each test, so each one has a server and a connection
// to itself. The cases inside one test share them, which is why freshDatabase() exists.
class StandInBatches : public ::testing::Test
{
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so the bodies can count on an
    // open connection.
    void SetUp() override
    {
        // The server has to be up before its connection string is used.
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        ASSERT_TRUE(client.connect(server.odbcConnectionString())) << client.lastErrorText().toStdString();
    }

    // A fresh database BATCHES with the fixture's tables, as the current database.
    void freshDatabase()
    {
        // After an earlier case BATCHES is still the current database, and SQL Server does not
        // drop a database that is in use, so the session steps back to master first. IF EXISTS
        // covers the first call, when there is nothing to drop yet.
        const OdbcOutcome drop = client.exec(QStringLiteral("USE master; DROP DATABASE IF EXISTS BATCHES"));
        ASSERT_FALSE(drop.failed) << drop.errorText().toStdString();
        const OdbcOutcome create = client.exec(QStringLiteral("CREATE DATABASE BATCHES"));
        ASSERT_FALSE(create.failed) << create.errorText().toStdString();
        // The USE outlasts this batch: later texts name their tables without a database and find
        // them in BATCHES through it.
        const OdbcOutcome fixture = client.exec(QStringLiteral("USE BATCHES;\r\n") + kFixture);
        ASSERT_FALSE(fixture.failed) << fixture.errorText().toStdString();
    }

    // Declared before client, and members are destroyed in reverse order, so the client
    // disconnects while the server still exists.
    SqlServerStandIn server;
    // One connection serves a whole test, and with it the session settings last from case to case.
    // SQL Server keeps SET XACT_ABORT for the session, so the case that turns it ON is directly
    // followed by one that turns it OFF; a case put between them would run with ON.
    OdbcClient client;
};

// Runs a table of cases through one loop. For each case the database is rebuilt, the setup is
// sent, the text under test is sent once or more with its errors compared, and the tables are read
// back. The error list alone would not show whether the neighbouring statements ran, and the
// read-back alone would not show what the client was told, so a case needs both.
TEST_F(StandInBatches, CommandTextsGiveSqlServersOutcome)
{
    // This insert and insertB often stand around a faulty statement, and the rows that survive
    // tell how far the error reached. No row means that the whole batch was refused before it
    // started, 'a' and 'b' mean that only the faulty statement ended, and 'a' alone means that the
    // batch ended at that point.
    const QString insertA = QStringLiteral("INSERT INTO Ritten (rit_naam) VALUES ('a')");
    // Mostly placed last, as the proof that the batch went on, or did not. In the trigger case
    // with 'te lang' the count of 0 shows both that the first insert was undone and that this one
    // never ran.
    const QString insertB = QStringLiteral("INSERT INTO Ritten (rit_naam) VALUES ('b')");
    // Some expected values worked out. In the string with GO, the x, two line breaks of two
    // characters each and the two letters make LEN 7. dbo.Bruto(10.50, 3) is 31.50 * 1.21 =
    // 38.115, returned as decimal(12,2) and so 38.12; dbo.Bruto(2.50, 2) is 5.00 * 1.21 = 6.05. In
    // the GO cases the error is 102 for the complete text, so the insert before the GO line leaves
    // no row either.
    const Case cases[] = {
        // GO is a client tool's separator, not T-SQL: the whole text is refused, nothing runs.
        {"GO line",
         {},
         insertA + QStringLiteral("\r\nGO\r\n") + insertB,
         1,
         {102},
         QStringLiteral("Incorrect syntax near 'GO'."),
         kRitten,
         {}},
        {"go with a count", {}, insertA + QStringLiteral("\r\n  go 2  \r\n"), 1, {102}, {}, kRitten, {}},
        {"GO inside a string is data",
         {},
         QStringLiteral("INSERT INTO Ritten (rit_naam) VALUES ('x\r\nGO\r\n')"),
         1,
         {},
         {},
         QStringLiteral("SELECT LEN(rit_naam) FROM Ritten"),
         {QStringLiteral("7")}},
        // CREATE VIEW / PROCEDURE / FUNCTION / TRIGGER start their batch.
        {"CREATE VIEW not first",
         {},
         insertA + QStringLiteral(";\r\nCREATE VIEW v AS SELECT rit_naam FROM Ritten"),
         1,
         {111},
         QStringLiteral("'CREATE VIEW' must be the first statement in a query batch."),
         QStringLiteral("SELECT COUNT(*), OBJECT_ID('v') FROM Ritten"),
         {QStringLiteral("0|NULL")}},
        {"CREATE PROCEDURE not first",
         {},
         insertA + QStringLiteral("\r\nCREATE PROCEDURE p AS SELECT 1"),
         1,
         {111},
         QStringLiteral("'CREATE/ALTER PROCEDURE' must be the first statement in a query batch."),
         kRitten,
         {}},
        {"CREATE FUNCTION inside IF",
         {},
         QStringLiteral("IF 1 = 1 CREATE FUNCTION dbo.f() RETURNS int AS BEGIN RETURN 1 END"),
         1,
         {156},
         {},
         QStringLiteral("SELECT OBJECT_ID('dbo.f')"),
         {QStringLiteral("NULL")}},
        // Statement errors end only their statement; the client receives every error, in order.
        {"4924 in the middle",
         {},
         insertA + QStringLiteral(";\r\nALTER TABLE Ritten DROP COLUMN bestaatniet;\r\n") + insertB,
         1,
         {4924},
         QStringLiteral("ALTER TABLE DROP COLUMN failed because column 'bestaatniet' does not exist in table "
                        "'Ritten'."),
         kRitten,
         {QStringLiteral("a"), QStringLiteral("b")}},
        {"4902 then an insert",
         {},
         QStringLiteral("ALTER TABLE Onbekend ADD x int;\r\n") + insertB,
         1,
         {4902},
         QStringLiteral("Cannot find the object \"Onbekend\" because it does not exist or you do not have "
                        "permissions."),
         kRitten,
         {QStringLiteral("b")}},
        // (FreeTDS hides what follows a failing first statement of a SQLExecDirect batch: these cases start with
        // a statement that succeeds, so that the client sees every later error.)
        {"2627, 515 and 8152 in one batch",
         {},
         insertA
             + QStringLiteral(";\r\nINSERT INTO Codes (code) VALUES ('A');\r\nINSERT INTO Ritten (rit_naam) VALUES "
                              "(NULL);\r\nINSERT INTO Ritten (rit_naam) VALUES ('een veel te lange ritnaam');\r\n")
             + insertB,
         1,
         {2627, 515, 8152},
         {},
         kRitten,
         {QStringLiteral("a"), QStringLiteral("b")}},
        {"a database that does not exist ends the batch",
         {},
         QStringLiteral("USE Nergens;\r\n") + insertA,
         1,
         {911},
         QStringLiteral("Database 'Nergens' does not exist."),
         kRitten,
         {}},
        {"1801 then an insert",
         {},
         QStringLiteral("CREATE DATABASE BATCHES;\r\n") + insertA,
         1,
         {1801},
         QStringLiteral("Database 'BATCHES' already exists."),
         kRitten,
         {QStringLiteral("a")}},
        // Compile errors refuse the whole batch.
        {"syntax error in the last statement",
         {},
         insertA + QStringLiteral(";\r\n") + insertB + QStringLiteral(";\r\nSELECT FROM WHERE"),
         1,
         {102},
         {},
         kRitten,
         {}},
        // Only the first statement of a batch may start with a name that is no statement (a procedure call).
        {"misspelt statement after the first",
         {},
         insertA + QStringLiteral(";\r\nSELEC 1;"),
         1,
         {102},
         QStringLiteral("Incorrect syntax near 'SELEC'."),
         kRitten,
         {}},
        {"misspelt statement inside a block",
         {},
         QStringLiteral("BEGIN\r\n") + insertA + QStringLiteral(";\r\nINSRT INTO Ritten VALUES ('b');\r\nEND"),
         1,
         {102},
         QStringLiteral("Incorrect syntax near 'INSRT'."),
         kRitten,
         {}},
        {"unknown column",
         {},
         insertA + QStringLiteral(";\r\nUPDATE Ritten SET bestaatniet = 1"),
         1,
         {207},
         QStringLiteral("Invalid column name 'bestaatniet'."),
         kRitten,
         {}},
        {"column added in the same batch",
         {},
         QStringLiteral("ALTER TABLE Ritten ADD rit_extra int;\r\nUPDATE Ritten SET rit_extra = 1"),
         1,
         {207},
         {},
         QStringLiteral("SELECT COUNT(*) FROM sys.columns WHERE object_id = OBJECT_ID('Ritten') AND "
                        "name = 'rit_extra'"),
         {QStringLiteral("0")}},
        {"undeclared variable", {}, insertA + QStringLiteral(";\r\nSELECT @nergens"), 1, {137}, {}, kRitten, {}},
        {"more columns than values",
         {},
         insertA
             + QStringLiteral(";\r\nINSERT INTO Ritten (rit_naam, rit_aantal) "
                              "VALUES ('b')"),
         1,
         {109},
         QStringLiteral("There are more columns in the INSERT statement than values"),
         kRitten,
         {}},
        // A table that does not exist yet is resolved when its statement runs, which ends the batch there.
        {"208 when the statement runs",
         {},
         insertA + QStringLiteral(";\r\nINSERT INTO Onbekend VALUES (1);\r\n") + insertB,
         1,
         {208},
         QStringLiteral("Invalid object name 'Onbekend'."),
         kRitten,
         {QStringLiteral("a")}},
        {"dynamic SQL that does not compile ends only its own batch",
         {},
         insertA + QStringLiteral(";\r\nEXEC('SELECT * FROM Onbekend');\r\n") + insertB,
         1,
         {208},
         {},
         kRitten,
         {QStringLiteral("a"), QStringLiteral("b")}},
        // A module's body compiles when it is created.
        {"CREATE PROCEDURE with a syntax error",
         {},
         QStringLiteral("CREATE PROCEDURE p AS SELECT FROM WHERE"),
         1,
         {102},
         {},
         QStringLiteral("SELECT OBJECT_ID('p')"),
         {QStringLiteral("NULL")}},
        {"CREATE PROCEDURE with an unknown column",
         {},
         QStringLiteral("CREATE PROCEDURE p AS UPDATE Ritten SET bestaatniet = 1"),
         1,
         {207},
         {},
         QStringLiteral("SELECT OBJECT_ID('p')"),
         {QStringLiteral("NULL")}},
        {"a procedure may name a table made later",
         {},
         QStringLiteral("CREATE PROCEDURE p AS SELECT * FROM Later"),
         1,
         {},
         {},
         QStringLiteral("SELECT CASE WHEN OBJECT_ID('p', 'P') IS NULL THEN 'nee' ELSE 'ja' END"),
         {QStringLiteral("ja")}},
        // What upgrade scripts use.
        {"sp_rename of a column",
         {QStringLiteral("INSERT INTO Ritten (rit_naam, rit_code) VALUES ('k', N'K1')")},
         QStringLiteral("EXEC sp_rename 'Ritten.rit_code', 'rit_kenmerk', 'COLUMN'"),
         1,
         {},
         {},
         QStringLiteral("SELECT rit_naam, rit_kenmerk FROM Ritten"),
         {QStringLiteral("k|K1")}},
        {"sp_rename of a missing column",
         {},
         QStringLiteral("EXEC sp_rename 'Ritten.bestaatniet', 'nieuw', 'COLUMN';\r\n") + insertA,
         1,
         {15248},
         {},
         kRitten,
         {QStringLiteral("a")}},
        {"sp_rename of a table",
         {QStringLiteral("INSERT INTO Logboek (log_tekst) VALUES ('oud')")},
         QStringLiteral("EXEC sp_rename 'Logboek', 'Logregels'"),
         1,
         {},
         {},
         QStringLiteral("SELECT log_tekst, OBJECT_ID('Logboek') FROM Logregels"),
         {QStringLiteral("oud|NULL")}},
        {"scalar function in a computed column and a SELECT",
         {QStringLiteral("CREATE FUNCTION dbo.Bruto(@prijs decimal(10,2), @aantal int) RETURNS decimal(12,2)\r\n"
                         "AS\r\nBEGIN\r\n  DECLARE @netto decimal(12,2);\r\n  SET @netto = @prijs * @aantal;\r\n"
                         "  RETURN @netto * 1.21\r\nEND"),
          QStringLiteral("INSERT INTO Ritten (rit_naam, rit_prijs, rit_aantal) VALUES ('l', 10.50, 3)")},
         QStringLiteral("ALTER TABLE Ritten ADD rit_bruto AS dbo.Bruto(rit_prijs, rit_aantal)"),
         1,
         {},
         {},
         QStringLiteral("SELECT rit_bruto, dbo.Bruto(2.50, 2) FROM Ritten"),
         {QStringLiteral("38.12|6.05")}},
        {"a trigger writes an audit row",
         {QStringLiteral("CREATE TRIGGER trg_Ritten ON dbo.Ritten AFTER INSERT, DELETE AS\r\nBEGIN\r\n"
                         "  SET NOCOUNT ON;\r\n"
                         "  INSERT INTO Logboek (log_tekst) SELECT 'nieuw: ' + rit_naam FROM inserted;\r\n"
                         "  INSERT INTO Logboek (log_tekst) SELECT 'weg: ' + rit_naam FROM deleted;\r\nEND")},
         insertA + QStringLiteral(";\r\nDELETE FROM Ritten WHERE rit_naam = 'a'"),
         1,
         {},
         {},
         QStringLiteral("SELECT log_tekst FROM Logboek ORDER BY log_id"),
         {QStringLiteral("nieuw: a"), QStringLiteral("weg: a")}},
        {"RAISERROR and ROLLBACK in a trigger undo the statement and end the batch",
         {QStringLiteral("CREATE TRIGGER trg_Codes ON Codes AFTER INSERT AS\r\n"
                         "IF EXISTS (SELECT * FROM inserted WHERE code = 'X')\r\nBEGIN\r\n"
                         "  RAISERROR('geen X', 16, 1);\r\n  ROLLBACK TRANSACTION;\r\nEND")},
         QStringLiteral("INSERT INTO Codes (code) VALUES ('C');\r\nINSERT INTO Codes (code) VALUES ('X');\r\n"
                        "INSERT INTO Codes (code) VALUES ('B')"),
         1,
         {50000, 3609},
         QStringLiteral("The transaction ended in the trigger. The batch has been aborted."),
         QStringLiteral("SELECT code FROM Codes ORDER BY code"),
         {QStringLiteral("A"), QStringLiteral("C")}},
        {"RAISERROR alone in a trigger keeps the row and the batch goes on",
         {QStringLiteral("CREATE TRIGGER trg_Codes ON Codes AFTER INSERT AS\r\n"
                         "IF EXISTS (SELECT * FROM inserted WHERE code = 'X') RAISERROR('geen X', 16, 1)")},
         QStringLiteral("INSERT INTO Codes (code) VALUES ('X');\r\nINSERT INTO Codes (code) VALUES ('B')"),
         1,
         {50000},
         QStringLiteral("geen X"),
         QStringLiteral("SELECT code FROM Codes ORDER BY code"),
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("X")}},
        {"a statement error on a table with a trigger ends only the statement",
         {QStringLiteral("CREATE TRIGGER trg_Codes ON Codes AFTER INSERT AS\r\n"
                         "INSERT INTO Logboek (log_tekst) SELECT code FROM inserted")},
         QStringLiteral("INSERT INTO Codes (code) VALUES ('C');\r\nINSERT INTO Codes (code) VALUES ('A');\r\n"
                        "INSERT INTO Codes (code) VALUES ('D')"),
         1,
         {2627},
         {},
         QStringLiteral("SELECT log_tekst FROM Logboek ORDER BY log_id"),
         {QStringLiteral("C"), QStringLiteral("D")}},
        {"a failing statement in a trigger undoes the statement and ends the batch",
         {QStringLiteral("CREATE TRIGGER trg_Ritten ON Ritten AFTER INSERT AS\r\n"
                         "INSERT INTO Codes (code) SELECT rit_naam FROM inserted")},
         QStringLiteral("INSERT INTO Ritten (rit_naam) VALUES ('te lang');\r\n") + insertB,
         1,
         {8152},
         {},
         QStringLiteral("SELECT COUNT(*) FROM Ritten"),
         {QStringLiteral("0")}},
        {"guarded ALTER over sys.columns runs once",
         {},
         QStringLiteral("IF NOT EXISTS (SELECT * FROM sys.columns WHERE object_id = OBJECT_ID('dbo.Ritten')\r\n"
                        "  AND name = 'rit_memo')\r\nALTER TABLE Ritten ADD rit_memo varchar(30) NULL"),
         2,
         {},
         {},
         QStringLiteral("SELECT COUNT(*) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'Ritten' AND "
                        "COLUMN_NAME = 'rit_memo'"),
         {QStringLiteral("1")}},
        {"guarded ALTER over INFORMATION_SCHEMA.COLUMNS runs once",
         {},
         QStringLiteral("IF NOT EXISTS (SELECT * FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'Ritten'\r\n"
                        "  AND COLUMN_NAME = 'rit_memo')\r\nBEGIN\r\n"
                        "  ALTER TABLE Ritten ADD rit_memo varchar(30) NULL\r\nEND"),
         2,
         {},
         {},
         QStringLiteral("SELECT COUNT(*) FROM sys.columns WHERE name = 'rit_memo'"),
         {QStringLiteral("1")}},
        {"SCOPE_IDENTITY is the batch's own, @@IDENTITY the trigger's",
         {QStringLiteral("INSERT INTO Logboek (log_tekst) VALUES ('een'); INSERT INTO Logboek (log_tekst) VALUES "
                         "('twee')"),
          QStringLiteral("CREATE TRIGGER trg_Ritten ON Ritten AFTER INSERT AS\r\n"
                         "INSERT INTO Logboek (log_tekst) SELECT rit_naam FROM inserted")},
         insertA
             + QStringLiteral(";\r\nINSERT INTO Logboek (log_tekst) SELECT CONCAT(SCOPE_IDENTITY(), '/', "
                              "@@IDENTITY)"),
         1,
         {},
         {},
         QStringLiteral("SELECT log_tekst, SCOPE_IDENTITY() FROM Logboek WHERE log_id = 4"),
         {QStringLiteral("1/3|NULL")}},
        // Transactions within a batch.
        {"XACT_ABORT ON rolls back after an error",
         {},
         QStringLiteral("SET XACT_ABORT ON;\r\nBEGIN TRAN;\r\n") + insertA
             + QStringLiteral(";\r\nINSERT INTO Codes (code) VALUES ('A');\r\n") + insertB
             + QStringLiteral(";\r\nCOMMIT"),
         1,
         {2627},
         {},
         QStringLiteral("SELECT COUNT(*), @@TRANCOUNT FROM Ritten"),
         {QStringLiteral("0|0")}},
        {"XACT_ABORT OFF goes on and commits",
         {},
         QStringLiteral("SET XACT_ABORT OFF;\r\nBEGIN TRAN;\r\n") + insertA
             + QStringLiteral(";\r\nINSERT INTO Codes (code) VALUES ('A');\r\n") + insertB
             + QStringLiteral(";\r\nCOMMIT"),
         1,
         {2627},
         {},
         kRitten,
         {QStringLiteral("a"), QStringLiteral("b")}},
        {"ROLLBACK undoes the transaction",
         {},
         QStringLiteral("BEGIN TRANSACTION;\r\n") + insertA
             + QStringLiteral(";\r\nIF @@TRANCOUNT = 1 ROLLBACK TRANSACTION;\r\n") + insertB,
         1,
         {},
         {},
         QStringLiteral("SELECT rit_naam, @@TRANCOUNT FROM Ritten"),
         {QStringLiteral("b|0")}},
        // What the stand-in does not serve fails, and ends the batch.
        {"an unserved statement fails",
         {},
         QStringLiteral("MERGE Codes AS t USING Codes AS s ON t.code = s.code WHEN MATCHED THEN DELETE;\r\n") + insertA,
         1,
         {50000},
         QStringLiteral("not supported by the stand-in"),
         kRitten,
         {}},
    };
    // The cases run in the order of the table, over one connection.
    for (const Case &c : cases) {
        // Lasts until the end of this pass, so failures from the setup, the runs and the read-back
        // all carry the name of the case.
        SCOPED_TRACE(c.name);
        // New tables also restart the identity counters at 1, and some cases depend on that. In
        // the SCOPE_IDENTITY case the setup fills log_id 1 and 2, the insert into Ritten gets
        // rit_id 1, its trigger writes log_id 3, and the next insert stores '1/3' as log_id 4, the
        // very row that the check asks for.
        freshDatabase();
        for (const QString &setup : c.setup) {
            const OdbcOutcome o = client.exec(setup);
            // An ASSERT, unlike the EXPECTs below, ends the complete test: with a broken setup the
            // expected values of the case mean nothing.
            ASSERT_FALSE(o.failed) << o.errorText().toStdString();
        }
        // Errors are compared after each run, but the tables are read only once, after the last.
        // For the guarded ALTER this gives no error twice and a column count of 1.
        for (int run = 0; run < c.times; ++run) {
            const OdbcOutcome o = client.exec(c.sql);
            EXPECT_EQ(errorNumbers(o), c.errors) << o.errorText().toStdString();
            // The flag and the numbers come by different ways: exec() sets failed from return
            // codes and from records at the end of the stream, while errorNumbers() looks at the
            // states alone. An error record that arrives with a success code, or a failure without
            // a record, shows up here.
            EXPECT_EQ(o.failed, !c.errors.empty());
            if (!c.errorText.isEmpty()) {
                // Searched in the joined texts of the errors, so it may come from any of them. In
                // the trigger case with 50000 and 3609 it is the message of the second.
                EXPECT_TRUE(o.errorText().contains(c.errorText)) << o.errorText().toStdString();
            }
        }
        // As a later batch on the same connection this also shows what was left behind. The "0|0"
        // after XACT_ABORT ON says that no row was kept and that no transaction is still open.
        const OdbcOutcome read = client.exec(c.check);
        ASSERT_FALSE(read.failed) << read.errorText().toStdString();
        // Rows are compared in order, so a check that can return several rows needs an ORDER BY.
        EXPECT_EQ(rowTexts(read), c.rows) << rowTexts(read).join(QLatin1Char(';')).toStdString();
    }
}

// Checks the description of the columns, not their contents; the one inserted row is never
// compared. The expectations are those of the driver in use, which is why decimal and money come
// out as different ODBC types.
TEST_F(StandInBatches, ColumnsDescribeAsSqlServerDeclaresThem)
{
    freshDatabase();
    const OdbcOutcome create = client.exec(QStringLiteral(
        "CREATE TABLE Bedrijven (bdr_id int IDENTITY(1,1) NOT NULL, bdr_naam varchar(50) NULL, bdr_groep int NULL,\r\n"
        "  bdr_datum datetime NULL, bdr_btwnummer nvarchar(20) NULL, bdr_prijs decimal(10,2) NULL,\r\n"
        "  bdr_bedrag money NULL);\r\n"
        "INSERT INTO Bedrijven (bdr_naam, bdr_groep, bdr_datum, bdr_btwnummer, bdr_prijs, bdr_bedrag)\r\n"
        "  VALUES ('Molvar', 7, '2024-01-31 12:00:00', N'NL001', 12.35, 100);"));
    ASSERT_FALSE(create.failed) << create.errorText().toStdString();
    // SELECT * returns the columns in the order of their declaration, and the list of expectations
    // below is matched to them by position.
    const OdbcOutcome o = client.exec(QStringLiteral("SELECT * FROM Bedrijven"));
    // Points into o, which therefore has to stay alive and unchanged until the last check.
    const OdbcResult *r = o.firstRowset();
    ASSERT_NE(r, nullptr) << o.errorText().toStdString();
    // Must be an ASSERT: the loop below uses the same index for the seven expectations and would
    // run past their end if more columns came back.
    ASSERT_EQ(r->columns.size(), 7u);
    struct Expected
    {
        const char *name;
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
    };
    // The size is counted in the unit of the type: decimal digits for numbers (10 for int),
    // characters for texts, so nvarchar(20) gives 20 and not 40 bytes. For datetime it is the
    // length of the written form, "yyyy-mm-dd hh:mm:ss.fff" with 23 characters, of which 3 are the
    // fraction. For decimal and money, size and digits are precision and scale.
    const Expected expected[] = {
        {"bdr_id", SQL_INTEGER, 10, 0},         {"bdr_naam", SQL_VARCHAR, 50, 0},
        {"bdr_groep", SQL_INTEGER, 10, 0},      {"bdr_datum", SQL_TYPE_TIMESTAMP, 23, 3},
        {"bdr_btwnummer", SQL_WVARCHAR, 20, 0}, {"bdr_prijs", SQL_NUMERIC, 10, 2},
        {"bdr_bedrag", SQL_DECIMAL, 19, 4},
    };
    // FreeTDS reports decimal columns as SQL_NUMERIC and money as SQL_DECIMAL(19,4), with SQL Server as here.
    for (size_t i = 0; i < r->columns.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(r->columns[i].name.toStdString(), expected[i].name);
        EXPECT_EQ(r->columns[i].type, expected[i].type);
        EXPECT_EQ(r->columns[i].size, expected[i].size);
        EXPECT_EQ(r->columns[i].digits, expected[i].digits);
    }
    // bdr_id and bdr_groep are both int, so the pair shows that the flag follows IDENTITY and not
    // the type.
    EXPECT_TRUE(r->columns[0].autoIncrement);
    EXPECT_FALSE(r->columns[2].autoIncrement);
}

// Checks both the values and the declared precision and scale of computed columns, since SQL
// Server derives the type of a result from the types of its operands, and that type decides how
// many decimals survive.
TEST_F(StandInBatches, ComputedColumnsUseSqlServersArithmetic)
{
    freshDatabase();
    // The numbers are picked so that the divisions do not come out even: 3 and 7 are odd for the
    // integer division by 2, and 100 and 10.00 leave a remainder when divided by 3.
    const OdbcOutcome create = client.exec(QStringLiteral(
        "CREATE TABLE Regels (reg_id int IDENTITY(1,1) PRIMARY KEY, reg_prijs decimal(10,2), reg_aantal int,\r\n"
        "  reg_perc decimal(5,2), reg_bedrag money);\r\n"
        "INSERT INTO Regels (reg_prijs, reg_aantal, reg_perc, reg_bedrag) VALUES (12.35, 3, 21, 100);\r\n"
        "INSERT INTO Regels (reg_prijs, reg_aantal, reg_perc, reg_bedrag) VALUES (121, 7, 9, 10.00);"));
    ASSERT_FALSE(create.failed) << create.errorText().toStdString();
    // The columns are added after the rows, so the expressions have to give values for rows that
    // were already there. None of them reads another computed column, which SQL Server would
    // refuse.
    const OdbcOutcome add
        = client.exec(QStringLiteral("ALTER TABLE Regels ADD reg_totaal AS ([reg_prijs]*[reg_aantal]);\r\n"
                                     "ALTER TABLE Regels ADD reg_incl AS (([reg_prijs]/100)*(100+[reg_perc]));\r\n"
                                     "ALTER TABLE Regels ADD reg_btw AS "
                                     "([reg_prijs]*[reg_aantal]-([reg_prijs]*[reg_aantal])/((1)+[reg_perc]/(100)));\r\n"
                                     "ALTER TABLE Regels ADD reg_half AS ([reg_aantal]/2);\r\n"
                                     "ALTER TABLE Regels ADD reg_deel AS ([reg_bedrag]/3);"));
    ASSERT_FALSE(add.failed) << add.errorText().toStdString();
    const OdbcOutcome o = client.exec(
        QStringLiteral("SELECT reg_totaal, reg_incl, reg_btw, reg_half, reg_deel FROM Regels ORDER BY reg_id"));
    const OdbcResult *r = o.firstRowset();
    ASSERT_NE(r, nullptr) << o.errorText().toStdString();
    // Worked out by hand with SQL Server's rules: decimal(10,2)*int is decimal(21,2); (p/100)*(100+perc) is
    // decimal(35,15); the VAT formula is decimal(38,6), its division cut off at six decimals before the
    // subtraction; int/int divides as integers; money/int stays money (four decimals).
    ASSERT_EQ(r->rows.size(), 2u);
    // Row 1: 12.35 * 3 = 37.05; 0.1235 * 121 = 14.9435; 37.05 / 1.21 = 30.61983471, cut to
    // 30.619834, and 37.05 less that is 6.430166, where rounding would have given 6.430165; 3 / 2
    // = 1; 100 / 3 = 33.3333. Row 2: 121 * 7 = 847; 1.21 * 109 = 131.89; 847 / 1.09 is cut to
    // 777.064220, which leaves 69.935780; 7 / 2 = 3; 10 / 3 = 3.3333.
    EXPECT_EQ(rowTexts(o),
              (QStringList {QStringLiteral("37.05|14.943500000000000|6.430166|1|33.3333"),
                            QStringLiteral("847.00|131.890000000000000|69.935780|3|3.3333")}));
    // An int counts as decimal(10,0). A product has precision p1+p2+1, so 10+10+1 = 21 with scale
    // 2. For reg_incl the division by 100 gives decimal(21,13) and the sum 100+reg_perc gives
    // decimal(13,2); their product has 21+13+1 = 35 digits and scale 13+2 = 15. The division in
    // the VAT formula would need 59 digits, so it is capped at 38 and its scale is brought down to
    // the minimum of 6.
    const std::pair<SQLULEN, SQLSMALLINT> declared[] = {{21, 2}, {35, 15}, {38, 6}, {10, 0}, {19, 4}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r->columns[i].size, declared[i].first) << i;
        EXPECT_EQ(r->columns[i].digits, declared[i].second) << i;
    }
    // Size 10 and no decimals would fit a decimal(10,0) as well; the type shows that int/int
    // stayed an integer.
    EXPECT_EQ(r->columns[3].type, SQL_INTEGER);

    // The values follow later changes of the columns they read.
    ASSERT_FALSE(client.exec(QStringLiteral("UPDATE Regels SET reg_aantal = 5 WHERE reg_id = 1")).failed);
    // With 5 the half becomes 2, while the value for the old 3 was 1, so a result stored when the
    // column was added would be noticed.
    EXPECT_EQ(client.scalar(QStringLiteral("SELECT reg_half FROM Regels WHERE reg_id = 1")).value_or(QString()),
              QStringLiteral("2"));
}

// Asks for the time between two readings of the local clock and checks that the answer lies within
// them, with two seconds of slack on either side. Server and test must share a clock and a time
// zone, because the text carries no offset and is read back as local time.
TEST_F(StandInBatches, GetdateIsTheServersClock)
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    // Style 120 writes yyyy-mm-dd hh:mi:ss, which is 19 characters, so the fraction of the second
    // is gone.
    const QString text
        = client.scalar(QStringLiteral("SELECT CONVERT(varchar(19), GETDATE(), 120)")).value_or(QString());
    const QDateTime after = QDateTime::currentDateTime().addSecs(2);
    const QDateTime now = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // A failed query, or a text of another form, gives an invalid time and stops here, before the
    // comparisons could mislead.
    ASSERT_TRUE(now.isValid()) << text.toStdString();
    // The answer has whole seconds only, so the milliseconds are taken off the lower bound too: a
    // test started at 10:00:05.700 has 10:00:03.700 as its bound and compares with 10:00:03.000.
    EXPECT_GE(now, before.addMSecs(-before.time().msec()));
    EXPECT_LE(now, after);
}

} // namespace
