// Hostile values in every field that reaches SQL -- the ZOS ID (the site database's name), the database location
// (server-side file paths) and the VAT number -- with quotes, brackets, semicolons, comment marks and control
// characters: run through the tool's own batches on the SQL Server stand-in, each changes nothing but its own
// value. Another site database, its rows and the server's files stay as they were.
#include "CompanyRecord.h"
#include "ConnectionString.h"
#include "DatabaseError.h"
#include "LifecycleCommands.h"
#include "SiteDatabase.h"
#include "SqlServerStandIn.h"
#include "StatementBatch.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

// Values written the way an attacker would try to leave the value's place in a statement.
const QStringList &hostileValues()
{
    static const QStringList values {
        QStringLiteral("12]; DROP DATABASE MOLVAR_7; --"),
        QStringLiteral("1','true'--"),
        QStringLiteral("';DROP TABLE x--"),
        QStringLiteral("x'; UPDATE dbo.Bedrijven SET bdr_btwnummer='pwned' --"),
        QStringLiteral("*/ ]] [\" ; DROP TABLE dbo.Bedrijven /*"),
        QStringLiteral("N'' OR 1=1; SHUTDOWN --"),
        QStringLiteral("a]';--"),
        QStringLiteral("\t\x01'\r\n;[\x1b]\x7f"),
        QStringLiteral("regel\r\nDROP DATABASE MOLVAR_7\r\n--"),
        QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac 'x\xe2\x80\x99"),
    };
    return values;
}

class HostileInput : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_server = std::make_unique<SqlServerStandIn>();
        ASSERT_TRUE(s_server->start()) << s_server->errorString().toStdString();
        BuildSiteDatabase(*s_server, QStringLiteral("MOLVAR_7"));
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_server && s_server->isRunning());
        ASSERT_TRUE(m_locations.isValid());
        m_master = Connect(*s_server, QStringLiteral("master"));
        m_before = snapshot();
        ASSERT_TRUE(m_before.databases.contains(QStringLiteral("MOLVAR_7")));
    }

    void TearDown() override
    {
        // Whatever a case did, the bystanders are as they were.
        EXPECT_EQ(snapshot(), m_before);
    }

    struct Snapshot
    {
        QStringList databases;
        QList<QStringList> companyRows;
        QStringList files;
        bool operator==(const Snapshot &) const = default;
    };

    Snapshot snapshot()
    {
        Snapshot s;
        for (const QStringList &row : QueryRows(*m_master, QStringLiteral("SELECT name FROM sys.databases")))
            s.databases << row.value(0);
        s.databases.sort();
        auto site = Connect(*s_server, QStringLiteral("MOLVAR_7"));
        s.companyRows = QueryRows(*site, QStringLiteral("SELECT * FROM dbo.Bedrijven ORDER BY bdr_id"));
        for (const QString &root : {s_server->dataDir(), m_locations.path()}) {
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                s.files << it.next();
        }
        s.files.sort();
        return s;
    }

    // Runs a batch as the tool's command does; false when the server refused it (the value is then simply wrong).
    bool run(TADOConnection &connection, const QStringList &batch)
    {
        try {
            RunSql(connection, BatchText(batch));
            return true;
        } catch (const EDatabaseError &) {
            return false;
        }
    }

    static std::unique_ptr<SqlServerStandIn> s_server;
    QTemporaryDir m_locations;
    std::unique_ptr<TADOConnection> m_master;
    Snapshot m_before;
};

std::unique_ptr<SqlServerStandIn> HostileInput::s_server;

TEST_F(HostileInput, ZosIdNamesOnlyItsOwnDatabaseThroughCreateAndDrop)
{
    const QString location = QDir::toNativeSeparators(m_locations.path());
    int created = 0;
    for (const QString &zosId : hostileValues()) {
        SCOPED_TRACE(zosId.toStdString());
        const QString name = SiteDatabaseName(zosId);
        if (run(*m_master, LifecycleBatch(TLifecycleKind::Create, zosId, location))) {
            ++created;
            QStringList expected = m_before.databases;
            expected << name;
            expected.sort();
            EXPECT_EQ(snapshot().databases, expected) << "exactly the database of this ZOS ID is made";
            EXPECT_TRUE(run(*m_master, LifecycleBatch(TLifecycleKind::Drop, zosId, location)));
        } else {
            EXPECT_FALSE(run(*m_master, LifecycleBatch(TLifecycleKind::Drop, zosId, location)));
        }
        EXPECT_EQ(snapshot(), m_before);
        // Detach and attach name no other database either.
        run(*m_master, LifecycleBatch(TLifecycleKind::Detach, zosId, location));
        run(*m_master, LifecycleBatch(TLifecycleKind::Attach, zosId, location));
        EXPECT_EQ(snapshot(), m_before);
    }
    std::printf("hostile ZOS IDs whose database was made and dropped: %d of %d\n", created,
                int(hostileValues().size()));
    EXPECT_GE(created, 5) << "most hostile names are valid database names and must work as such";
}

TEST_F(HostileInput, LocationIsOnlyAFolderForTheNewFiles)
{
    int created = 0;
    for (const QString &value : hostileValues()) {
        SCOPED_TRACE(value.toStdString());
        // A folder of that very name on the server; the batch puts the files in it or fails.
        const QString folder = QDir(m_locations.path()).filePath(value);
        ASSERT_TRUE(QDir().mkpath(folder));
        m_before = snapshot();
        const QString location = m_locations.path() + QLatin1Char('/') + value;
        if (run(*m_master, LifecycleBatch(TLifecycleKind::Create, QStringLiteral("12"), location))) {
            ++created;
            EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("MOLVAR_12.mdf"))));
            EXPECT_TRUE(run(*m_master, LifecycleBatch(TLifecycleKind::Drop, QStringLiteral("12"), location)));
        }
        EXPECT_EQ(snapshot(), m_before);
    }
    std::printf("hostile locations that took the files: %d of %d\n", created, int(hostileValues().size()));
    EXPECT_GE(created, 5);
}

TEST_F(HostileInput, VatNumberIsStoredWholeOrRefusedAndTouchesNothingElse)
{
    auto site = Connect(*s_server, QStringLiteral("MOLVAR_7"));
    const QString original
        = QueryRows(*site, QStringLiteral("SELECT bdr_btwnummer FROM dbo.Bedrijven WHERE bdr_id=1")).value(0).value(0);
    int stored = 0;
    for (const QString &vat : hostileValues()) {
        SCOPED_TRACE(vat.toStdString());
        const bool ok = run(*m_master, VatNumberBatch(QStringLiteral("7"), vat));
        const QList<QStringList> rows
            = QueryRows(*site, QStringLiteral("SELECT bdr_id, bdr_btwnummer FROM dbo.Bedrijven ORDER BY bdr_id"));
        ASSERT_EQ(rows.size(), m_before.companyRows.size());
        if (ok) {
            ++stored;
            EXPECT_EQ(rows.value(0).value(1), vat) << "the value lands whole, as typed";
        } else {
            EXPECT_GT(vat.size(), 20) << "only a value too long for the column is refused";
        }
        ASSERT_TRUE(run(*m_master, VatNumberBatch(QStringLiteral("7"), original)));
        EXPECT_EQ(snapshot(), m_before) << "the command changed more than bdr_btwnummer of the first company";
    }
    EXPECT_GE(stored, 4);
    // A hostile ZOS ID in the same command names only its own (missing) database.
    for (const QString &zosId : hostileValues()) {
        SCOPED_TRACE(zosId.toStdString());
        EXPECT_FALSE(run(*m_master, VatNumberBatch(zosId, QStringLiteral("BE0999.999.999"))));
    }
}

} // namespace
