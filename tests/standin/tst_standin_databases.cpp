// Databases on the stand-in: CREATE/DROP DATABASE, sp_detach_db and sp_attach_db work on real files; USE
// switches the session's database; a batch stops at its first failing statement and the error reaches the client.

#include "OdbcClient.h"
#include "SqlServerStandIn.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Lines joined the way the tool sends a statement batch: every line followed by CR LF.
QString batch(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

// Both paths are the location, one backslash and the name, so location "C:\t" with db "X" gives
// C:\t\X.mdf and C:\t\X_log.ldf, the file names that mdf() and ldf() look for. The two-argument
// arg() fills both markers in one pass, so a percent sign in the location is not expanded again.
// The name goes in unquoted and must be a plain identifier.
QString createBatch(const QString &db, const QString &location)
{
    return batch({QStringLiteral("USE master"), QStringLiteral(";"), QStringLiteral("CREATE DATABASE %1 ").arg(db),
                  QStringLiteral("ON"), QStringLiteral("( NAME = %1_dat,").arg(db),
                  QStringLiteral("FILENAME = '%1\\%2.mdf') ").arg(location, db), QStringLiteral("LOG ON"),
                  QStringLiteral("(NAME = '%1_log',").arg(db),
                  QStringLiteral("FILENAME = '%1\\%2_log.ldf')").arg(location, db), QStringLiteral(";")});
}

// Names the same pair of files as createBatch(), so a detached database comes back when both get
// the same name and location.
QString attachBatch(const QString &db, const QString &location)
{
    return batch({QStringLiteral("USE master"), QStringLiteral(";"),
                  QStringLiteral("EXEC sp_attach_db @dbname = '%1',").arg(db),
                  QStringLiteral("@filename1 = '%1\\%2.mdf',").arg(location, db),
                  QStringLiteral("@filename2 = '%1\\%2_log.ldf'").arg(location, db), QStringLiteral(";")});
}

// The leading USE master takes the sending session out of the database first; otherwise a test
// that had just switched to it would itself be keeping it in use.
QString dropBatch(const QString &db)
{
    return batch({QStringLiteral("USE master"), QStringLiteral(";"), QStringLiteral("DROP DATABASE %1 ").arg(db),
                  QStringLiteral(";")});
}

QString detachBatch(const QString &db)
{
    return batch({QStringLiteral("USE master"), QStringLiteral(";"),
                  QStringLiteral("EXEC sp_detach_db '%1','false'").arg(db), QStringLiteral(";")});
}

// All tests of the suite share one server, while each test gets its own folder and connection.
// Databases therefore outlive the test that made them: every test uses its own MOLVAR numbers and
// drops what it created. Members are destroyed in reverse order, so the client goes before the
// folder that holds the database files.
class StandInDatabases : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = std::make_unique<SqlServerStandIn>();
        ASSERT_TRUE(server->start()) << server->errorString().toStdString();
    }
    static void TearDownTestSuite() { server.reset(); }

    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a valid
    // folder and an open connection.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(client.connect(server->odbcConnectionString())) << client.lastErrorText().toStdString();
    }

    QString mdf(const QString &db) const { return QDir(folder.path()).filePath(db + QStringLiteral(".mdf")); }
    QString ldf(const QString &db) const { return QDir(folder.path()).filePath(db + QStringLiteral("_log.ldf")); }

    // count(*) yields one row even when nothing matches, so the answer is read from its value: "1"
    // is listed, "0" is not. A query that returns no rowset also counts as not listed. The
    // session's current database does not change.
    bool listed(const QString &db)
    {
        const OdbcOutcome o
            = client.exec(QStringLiteral("SELECT count(*) FROM sys.databases WHERE name = '%1'").arg(db));
        const OdbcResult *r = o.firstRowset();
        return r != nullptr && !r->rows.empty() && r->rows[0][0].value_or(QString()) == QStringLiteral("1");
    }

    // For statements that must succeed. ASSERT_FALSE returns from this helper only: the test is
    // marked as failed but carries on with its next line.
    void run(const QString &sql)
    {
        const OdbcOutcome o = client.exec(sql);
        ASSERT_FALSE(o.failed) << o.errorText().toStdString();
    }

    static std::unique_ptr<SqlServerStandIn> server;
    QTemporaryDir folder;
    OdbcClient client;
};

// The static member needs this definition outside the class; it stays empty until SetUpTestSuite()
// fills it.
std::unique_ptr<SqlServerStandIn> StandInDatabases::server;

TEST_F(StandInDatabases, CreateDetachAttachAndDropWorkOnTheFiles)
{
    const QString db = QStringLiteral("MOLVAR_12");
    run(createBatch(db, folder.path()));
    EXPECT_TRUE(QFileInfo::exists(mdf(db)));
    EXPECT_TRUE(QFileInfo::exists(ldf(db)));
    EXPECT_TRUE(listed(db));

    // The first row of IDENTITY(1,1) gets k_id 1, which the query after the attach looks for. USE
    // leaves the session inside MOLVAR_12, and the detach batch moves it back to master.
    run(QStringLiteral("USE MOLVAR_12; CREATE TABLE Kept (k_id int IDENTITY(1,1), k_text varchar(10)); "
                       "INSERT INTO Kept (k_text) VALUES ('survives')"));

    // Detaching removes the name from sys.databases but leaves both files in place, ready for the
    // attach; the drop at the end removes the files too.
    run(detachBatch(db));
    EXPECT_FALSE(listed(db));
    EXPECT_TRUE(QFileInfo::exists(mdf(db)));
    EXPECT_TRUE(QFileInfo::exists(ldf(db)));

    run(attachBatch(db, folder.path()));
    EXPECT_TRUE(listed(db));
    // The three-part name is needed because the attach batch left the session in master.
    EXPECT_EQ(client.scalar(QStringLiteral("SELECT k_text FROM MOLVAR_12.dbo.Kept WHERE k_id = 1")).value_or(QString()),
              QStringLiteral("survives"));

    run(dropBatch(db));
    EXPECT_FALSE(listed(db));
    EXPECT_FALSE(QFileInfo::exists(mdf(db)));
    EXPECT_FALSE(QFileInfo::exists(ldf(db)));
}

TEST_F(StandInDatabases, TrailingBackslashInTheLocationGivesTheSameFiles)
{
    const QString db = QStringLiteral("MOLVAR_13");
    // The C++ literal is a single backslash, so the batch holds two in a row before MOLVAR_13.mdf.
    // The file must still turn up under the path that mdf() builds with one separator.
    run(createBatch(db, folder.path() + QStringLiteral("\\")));
    EXPECT_TRUE(QFileInfo::exists(mdf(db)));
    EXPECT_TRUE(QFileInfo::exists(ldf(db)));
    run(dropBatch(db));
    EXPECT_FALSE(QFileInfo::exists(mdf(db)));
}

// One row of the failure table: what labels the trace, sql is the batch to send, and each entry of
// texts must occur somewhere in the collected error text.
struct FailingBatch
{
    const char *what;
    QString sql;
    std::vector<QString> texts;
};

TEST_F(StandInDatabases, FailuresCarrySqlServersNumbersAndTexts)
{
    // Two of the cases need this name to be taken already: the second CREATE and the attach over
    // an existing name.
    run(createBatch(QStringLiteral("MOLVAR_20"), folder.path()));
    // This subfolder is never created, so creating a file in it gives operating system error 3
    // (path not found). The attach case uses the existing folder without the file and gets error 2
    // (file not found) instead.
    const QString missing = folder.path() + QStringLiteral("/nowhere");
    const std::vector<FailingBatch> cases = {
        {"exists",
         createBatch(QStringLiteral("MOLVAR_20"), folder.path()),
         {QStringLiteral("Database 'MOLVAR_20' already exists. Choose a different database name.")}},
        {"no folder",
         createBatch(QStringLiteral("MOLVAR_21"), missing),
         {QStringLiteral("Directory lookup for the file \"%1\\MOLVAR_21.mdf\" failed with the operating system error "
                         "3(The system cannot find the path specified.).")
              .arg(missing),
          QStringLiteral(
              "CREATE DATABASE failed. Some file names listed could not be created. Check related errors.")}},
        {"drop unknown",
         dropBatch(QStringLiteral("MOLVAR_22")),
         {QStringLiteral("Cannot drop the database 'MOLVAR_22', because it does not exist or you do not have "
                         "permission.")}},
        {"attach missing files",
         attachBatch(QStringLiteral("MOLVAR_23"), folder.path()),
         {QStringLiteral("Unable to open the physical file \"%1\\MOLVAR_23.mdf\". Operating system error 2: \"2(The "
                         "system cannot find the file specified.)\".")
              .arg(folder.path())}},
        {"attach over an existing name",
         attachBatch(QStringLiteral("MOLVAR_20"), folder.path()),
         {QStringLiteral("Database 'MOLVAR_20' already exists. Choose a different database name.")}},
        {"detach unknown",
         detachBatch(QStringLiteral("MOLVAR_24")),
         {QStringLiteral("The database 'MOLVAR_24' does not exist.")}},
        {"syntax", QStringLiteral("SELEC 1"), {QStringLiteral("Incorrect syntax near 'SELEC'.")}},
    };
    for (const FailingBatch &c : cases) {
        SCOPED_TRACE(c.what);
        const OdbcOutcome o = client.exec(c.sql);
        EXPECT_TRUE(o.failed);
        for (const QString &text : c.texts)
            EXPECT_TRUE(o.errorText().contains(text)) << o.errorText().toStdString();
    }
    // A refused CREATE or attach must leave nothing behind, neither a file nor an entry in
    // sys.databases.
    EXPECT_FALSE(QFileInfo::exists(QDir(missing).filePath(QStringLiteral("MOLVAR_21.mdf"))));
    EXPECT_FALSE(listed(QStringLiteral("MOLVAR_21")));
    EXPECT_FALSE(listed(QStringLiteral("MOLVAR_23")));
    run(dropBatch(QStringLiteral("MOLVAR_20")));
}

TEST_F(StandInDatabases, ADatabaseInUseByAnotherSessionIsNotDroppedOrDetached)
{
    const QString db = QStringLiteral("MOLVAR_30");
    run(createBatch(db, folder.path()));
    {
        // The second session has MOLVAR_30 as its current database, which is what blocks the drop
        // and the detach; the client's own batches switch to master first. The inner block ends
        // that session's object, so the same drop batch is expected to succeed afterwards.
        OdbcClient other;
        ASSERT_TRUE(other.connect(server->odbcConnectionString(db))) << other.lastErrorText().toStdString();
        const OdbcOutcome drop = client.exec(dropBatch(db));
        EXPECT_TRUE(drop.errorText().contains(QStringLiteral("Cannot drop database \"MOLVAR_30\" because it is "
                                                             "currently in use.")))
            << drop.errorText().toStdString();
        const OdbcOutcome detach = client.exec(detachBatch(db));
        EXPECT_TRUE(detach.errorText().contains(QStringLiteral("Cannot detach the database 'MOLVAR_30' because it "
                                                               "is currently in use.")))
            << detach.errorText().toStdString();
        EXPECT_TRUE(QFileInfo::exists(mdf(db)));
    }
    run(dropBatch(db));
    EXPECT_FALSE(QFileInfo::exists(mdf(db)));
}

TEST_F(StandInDatabases, UseSwitchesTheCurrentDatabase)
{
    run(createBatch(QStringLiteral("MOLVAR_40"), folder.path()));
    EXPECT_EQ(client.scalar(QStringLiteral("SELECT db_name()")).value_or(QString()), QStringLiteral("master"));
    const OdbcOutcome use = client.exec(QStringLiteral("USE MOLVAR_40"));
    ASSERT_FALSE(use.failed) << use.errorText().toStdString();
    // 5701 is SQL Server's informational "changed database context" message: it arrives as a
    // diagnostic although the statement succeeded.
    EXPECT_TRUE(use.hasNative(5701));
    EXPECT_EQ(client.scalar(QStringLiteral("SELECT db_name()")).value_or(QString()), QStringLiteral("MOLVAR_40"));

    // A failing USE must leave the session where it was, so db_name() still gives MOLVAR_40
    // afterwards.
    const OdbcOutcome unknown = client.exec(QStringLiteral("USE MOLVAR_41"));
    EXPECT_TRUE(unknown.failed);
    EXPECT_TRUE(unknown.errorText().contains(
        QStringLiteral("Database 'MOLVAR_41' does not exist. Make sure that the name is entered correctly.")));
    EXPECT_EQ(client.scalar(QStringLiteral("SELECT db_name()")).value_or(QString()), QStringLiteral("MOLVAR_40"));
    run(dropBatch(QStringLiteral("MOLVAR_40")));
}

TEST_F(StandInDatabases, NewDatabasesStartAsACopyOfModel)
{
    // The table goes into model, which the whole suite shares, so it has to be dropped again below
    // or databases created later would contain it. The closing USE master takes the session out of
    // model before the CREATE.
    run(QStringLiteral("USE model; CREATE TABLE Sjabloon (s_id int IDENTITY(1,1), s_naam varchar(20)); "
                       "INSERT INTO Sjabloon (s_naam) VALUES ('uit model'); USE master"));
    run(createBatch(QStringLiteral("MOLVAR_60"), folder.path()));
    // The copy includes the identity counter as well as the rows: 'uit model' took s_id 1 in
    // model, so this insert must get 2.
    run(QStringLiteral("USE MOLVAR_60; INSERT INTO Sjabloon (s_naam) VALUES ('eigen')"));
    const OdbcOutcome o = client.exec(QStringLiteral("SELECT s_id, s_naam FROM Sjabloon ORDER BY s_id"));
    const OdbcResult *r = o.firstRowset();
    ASSERT_NE(r, nullptr) << o.errorText().toStdString();
    ASSERT_EQ(r->rows.size(), 2u);
    EXPECT_EQ(r->rows[0][1].value_or(QString()), QStringLiteral("uit model"));
    EXPECT_EQ(r->rows[1][0].value_or(QString()), QStringLiteral("2"));
    run(QStringLiteral("USE model; DROP TABLE Sjabloon"));
    run(dropBatch(QStringLiteral("MOLVAR_60")));
}

TEST_F(StandInDatabases, TheErrorOfABatchsLastStatementReachesTheClient)
{
    // The SELECT delivers its rowset before the DROP fails, so the outcome has to hold both: the
    // row with 1 and native error 3701 from the statement behind it.
    const OdbcOutcome o
        = client.exec(batch({QStringLiteral("USE master"), QStringLiteral(";"), QStringLiteral("SELECT 1 AS one"),
                             QStringLiteral(";"), QStringLiteral("DROP DATABASE MOLVAR_50 "), QStringLiteral(";")}));
    EXPECT_TRUE(o.failed);
    EXPECT_TRUE(o.hasNative(3701)) << o.errorText().toStdString();
    const OdbcResult *rows = o.firstRowset();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->rows.at(0).at(0).value_or(QString()), QStringLiteral("1"));
}

TEST_F(StandInDatabases, ABatchStopsAtItsFirstFailingStatement)
{
    // The SELECT fails on the missing table, so the CREATE behind it must not run; listed()
    // confirms that through a separate request.
    const OdbcOutcome o = client.exec(QStringLiteral("SELECT * FROM NoSuchTable; CREATE DATABASE MOLVAR_51"));
    EXPECT_TRUE(o.failed);
    EXPECT_TRUE(o.errorText().contains(QStringLiteral("Invalid object name 'NoSuchTable'.")));
    EXPECT_FALSE(listed(QStringLiteral("MOLVAR_51")));
}

} // namespace
