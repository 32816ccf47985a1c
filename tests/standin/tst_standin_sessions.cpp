// Two sessions on one database: what one session changes in a table's columns is what the other, already open,
// session binds against and reads back at its very next statement, as on SQL Server.

#include "OdbcClient.h"
#include "SqlServerStandIn.h"

#include <gtest/gtest.h>

namespace {

class StandInSessions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        ASSERT_TRUE(changer.connect(server.odbcConnectionString())) << changer.lastErrorText().toStdString();
        const OdbcOutcome o = changer.exec(QStringLiteral(
            "CREATE DATABASE MOLVAR_5;\r\nUSE MOLVAR_5;\r\n"
            "CREATE TABLE DatabaseInstellingen (dat_id int IDENTITY(1,1) PRIMARY KEY, dat_versie varchar(10),\r\n"
            "  dat_datum datetime, dat_teller int);\r\n"
            "INSERT INTO DatabaseInstellingen (dat_versie, dat_datum, dat_teller) VALUES ('4.2.7', '2024-01-31', 7);"));
        ASSERT_FALSE(o.failed) << o.errorText().toStdString();
        ASSERT_TRUE(reader.connect(server.odbcConnectionString(QStringLiteral("MOLVAR_5"))))
            << reader.lastErrorText().toStdString();
        // The reader has read the table before it changes.
        ASSERT_FALSE(reader.exec(QStringLiteral("select * from DatabaseInstellingen\r\nwhere dat_id=1\r\n")).failed);
    }

    SqlServerStandIn server;
    OdbcClient changer;
    OdbcClient reader;
};

TEST_F(StandInSessions, AnOpenSessionReadsColumnsAsAnotherSessionLeftThem)
{
    // A text column moves behind an integer column: read by position with the old types, 'abc' would be sent
    // as an int.
    OdbcOutcome o
        = changer.exec(QStringLiteral("ALTER TABLE DatabaseInstellingen DROP COLUMN dat_versie;\r\n"
                                      "ALTER TABLE DatabaseInstellingen ADD dat_versie varchar(10);\r\n"
                                      "UPDATE DatabaseInstellingen SET dat_versie = 'abc' WHERE dat_id = 1;"));
    ASSERT_FALSE(o.failed) << o.errorText().toStdString();

    o = reader.exec(QStringLiteral("select * from DatabaseInstellingen\r\nwhere dat_id=1\r\n"));
    ASSERT_FALSE(o.failed) << o.errorText().toStdString();
    const OdbcResult *r = o.firstRowset();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->columns.size(), 4u);
    EXPECT_EQ(r->columns[2].name, QStringLiteral("dat_teller"));
    EXPECT_EQ(r->columns[2].type, SQL_INTEGER);
    EXPECT_EQ(r->columns[3].name, QStringLiteral("dat_versie"));
    EXPECT_EQ(r->columns[3].type, SQL_VARCHAR);
    ASSERT_EQ(r->rows.size(), 1u);
    EXPECT_EQ(r->rows[0][2].value_or(QString()), QStringLiteral("7"));
    EXPECT_EQ(r->rows[0][3].value_or(QString()), QStringLiteral("abc"));

    // A column's type changes: its values come under the new type.
    o = changer.exec(QStringLiteral("ALTER TABLE DatabaseInstellingen ALTER COLUMN dat_teller varchar(20);\r\n"
                                    "UPDATE DatabaseInstellingen SET dat_teller = 'zeven';"));
    ASSERT_FALSE(o.failed) << o.errorText().toStdString();
    EXPECT_EQ(reader.scalar(QStringLiteral("SELECT dat_teller FROM DatabaseInstellingen")).value_or(QString()),
              QStringLiteral("zeven"));
}

TEST_F(StandInSessions, AnOpenSessionBindsAgainstColumnsAnotherSessionAddedOrDropped)
{
    ASSERT_FALSE(changer
                     .exec(QStringLiteral("ALTER TABLE DatabaseInstellingen ADD dat_opmerking varchar(40);\r\n"
                                          "ALTER TABLE DatabaseInstellingen DROP COLUMN dat_teller;"))
                     .failed);

    // The new column binds (a batch is checked before it runs) and the dropped one is refused.
    OdbcOutcome o = reader.exec(QStringLiteral("UPDATE DatabaseInstellingen SET dat_opmerking = 'nieuw';\r\n"
                                               "SELECT dat_opmerking FROM DatabaseInstellingen;"));
    ASSERT_FALSE(o.failed) << o.errorText().toStdString();
    const OdbcResult *r = o.firstRowset();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->rows.size(), 1u);
    EXPECT_EQ(r->rows[0][0].value_or(QString()), QStringLiteral("nieuw"));

    o = reader.exec(QStringLiteral("SELECT dat_teller FROM DatabaseInstellingen"));
    EXPECT_TRUE(o.failed);
    EXPECT_TRUE(o.errorText().contains(QStringLiteral("Invalid column name 'dat_teller'.")))
        << o.errorText().toStdString();

    // A table another session created is there too, and one it dropped is gone.
    ASSERT_FALSE(changer
                     .exec(QStringLiteral("CREATE TABLE Nieuw (n int); INSERT INTO Nieuw VALUES (3);\r\n"
                                          "DROP TABLE DatabaseInstellingen;"))
                     .failed);
    EXPECT_EQ(reader.scalar(QStringLiteral("SELECT n FROM Nieuw")).value_or(QString()), QStringLiteral("3"));
    o = reader.exec(QStringLiteral("SELECT * FROM DatabaseInstellingen"));
    EXPECT_TRUE(o.failed);
    EXPECT_TRUE(o.errorText().contains(QStringLiteral("Invalid object name 'DatabaseInstellingen'.")))
        << o.errorText().toStdString();
}

} // namespace
