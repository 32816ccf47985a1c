// Schema changes on the stand-in: computed columns are dropped and added again with a new formula and computed on
// every read; a script with GO lines and conditional statements runs as SQL Server's tools run it (cut at GO in the
// test's client).

#include "OdbcClient.h"
#include "SqlServerStandIn.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Changes a table's schema through ODBC and checks the values or error texts that follow. Each
// test gets its own server and a freshly filled MOLVAR_3, since the tests drop and add columns and
// would otherwise disturb each other. The formula test alternates between redefine, which replaces
// the three computed columns, and amounts, which reads them back; the other tests send their SQL
// directly. All statements of a test go through one connection, so the current database set by a
// USE stays in force for the next call.
class StandInSchema : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        ASSERT_TRUE(client.connect(server.odbcConnectionString())) << client.lastErrorText().toStdString();
        // The one row has price 121, quantity 2 and percentage 21, the inputs for the amounts
        // expected below. reg_btw and reg_netto start as the constant 0, so that redefine finds
        // all three columns to drop.
        const OdbcOutcome o = client.exec(QStringLiteral(
            "CREATE DATABASE MOLVAR_3;\r\nUSE MOLVAR_3;\r\n"
            "CREATE TABLE Opdrachtregels (reg_id int IDENTITY(1,1) PRIMARY KEY, reg_eenheidsprijs money,\r\n"
            "  reg_aantal int, reg_btw_perc decimal(5,2), reg_totaal AS ([reg_eenheidsprijs]*[reg_aantal]),\r\n"
            "  reg_btw AS (0), reg_netto AS (0));\r\n"
            "INSERT INTO Opdrachtregels (reg_eenheidsprijs, reg_aantal, reg_btw_perc) VALUES (121, 2, 21);\r\n"));
        ASSERT_FALSE(o.failed) << o.errorText().toStdString();
    }

    // Drops and adds the three computed columns with the given formulas, in one batch.
    OdbcOutcome redefine(const QString &totaal, const QString &btw, const QString &netto)
    {
        QString text;
        const std::pair<QString, QString> columns[] = {{QStringLiteral("reg_totaal"), totaal},
                                                       {QStringLiteral("reg_btw"), btw},
                                                       {QStringLiteral("reg_netto"), netto}};
        // Each drop has to precede its add, because a table cannot hold two columns of one name.
        // The formulas the test passes in use only stored columns, so no computed column blocks
        // the drop of another.
        for (const auto &[name, formula] : columns) {
            text += QStringLiteral("Alter Table Opdrachtregels Drop Column %1;\r\n").arg(name);
            // Passing both values in one arg call fills the markers in a single pass, so a percent
            // sign with a digit inside a formula would not be taken for a marker.
            text += QStringLiteral("Alter Table Opdrachtregels Add %1 As %2;\r\n").arg(name, formula);
        }
        return client.exec(text);
    }

    // Returns the first row's values in the order total, btw, netto. A failed query or an empty
    // table gives an empty vector, so callers check for size 3 before indexing. A NULL becomes
    // NaN, which fails the comparisons instead of passing for zero.
    std::vector<double> amounts()
    {
        const OdbcOutcome o = client.exec(QStringLiteral("SELECT reg_totaal, reg_btw, reg_netto FROM Opdrachtregels"));
        std::vector<double> values;
        if (const OdbcResult *r = o.firstRowset(); r != nullptr && !r->rows.empty()) {
            for (const auto &v : r->rows[0])
                values.push_back(v.value_or(QStringLiteral("nan")).toDouble());
        }
        return values;
    }

    // Declared before the client, so that the client is destroyed first, while the server still
    // exists.
    SqlServerStandIn server;
    OdbcClient client;
};

TEST_F(StandInSchema, ComputedColumnsFollowTheirLatestFormula)
{
    // Here the price includes the percentage: 121 * 2 = 242 in total, 242 / 1.21 = 200 net, and
    // the difference is 42.
    OdbcOutcome o = redefine(QStringLiteral("([reg_eenheidsprijs]*[reg_aantal])"),
                             QStringLiteral("([reg_eenheidsprijs]*[reg_aantal]-([reg_eenheidsprijs]*[reg_aantal])/"
                                            "((1)+[reg_btw_perc]/(100)))"),
                             QStringLiteral("(([reg_eenheidsprijs]*[reg_aantal])/((1)+[reg_btw_perc]/(100)))"));
    ASSERT_FALSE(o.failed) << o.errorText().toStdString();
    std::vector<double> taxi = amounts();
    ASSERT_EQ(taxi.size(), 3u);
    EXPECT_DOUBLE_EQ(taxi[0], 242.0);
    // The division by 1.21 may be rounded at some decimal place, hence the tolerance.
    EXPECT_NEAR(taxi[1], 42.0, 1e-6);
    EXPECT_NEAR(taxi[2], 200.0, 1e-6);

    // Now the price excludes the percentage, and the first two formulas leave out the quantity:
    // 121 / 100 * 121 = 146.41 and 121 / 100 * 21 = 25.41. Only the third multiplies by quantity:
    // 121 * 2 = 242.
    o = redefine(QStringLiteral("(([reg_eenheidsprijs]/100)*(100+[reg_btw_perc]))"),
                 QStringLiteral("(([reg_eenheidsprijs]/100)*([reg_btw_perc]))"),
                 QStringLiteral("([reg_eenheidsprijs]*[reg_aantal])"));
    ASSERT_FALSE(o.failed) << o.errorText().toStdString();
    std::vector<double> courier = amounts();
    ASSERT_EQ(courier.size(), 3u);
    EXPECT_NEAR(courier[0], 146.41, 1e-6);
    EXPECT_NEAR(courier[1], 25.41, 1e-6);
    EXPECT_DOUBLE_EQ(courier[2], 242.0);

    // The quantity changes the net amount only.
    ASSERT_FALSE(client.exec(QStringLiteral("UPDATE Opdrachtregels SET reg_aantal = 3")).failed);
    const std::vector<double> three = amounts();
    ASSERT_EQ(three.size(), 3u);
    // Same formula and same inputs as before the update, so the values must be identical and need
    // no tolerance.
    EXPECT_EQ(three[0], courier[0]);
    EXPECT_EQ(three[1], courier[1]);
    // 121 * 3 = 363, without the column being defined again: the value follows the stored
    // quantity.
    EXPECT_DOUBLE_EQ(three[2], 363.0);
}

TEST_F(StandInSchema, SchemaErrorsCarrySqlServersTexts)
{
    struct Case
    {
        QString sql;
        QString text;
    };
    // The cases share one session and build on each other, so their order matters. The second
    // really drops reg_btw, the third needs reg_totaal still in place, and the last leaves the
    // session in master, which is why the query after the loop begins with USE MOLVAR_3.
    const Case cases[] = {
        {QStringLiteral("Alter Table Opdrachtregels Drop Column reg_aantal;"),
         QStringLiteral("The column 'reg_totaal' is dependent on column 'reg_aantal'.")},
        {QStringLiteral("Alter Table Opdrachtregels Drop Column reg_bestaatniet;\r\n"
                        "Alter Table Opdrachtregels Drop Column reg_btw;"),
         QStringLiteral("ALTER TABLE DROP COLUMN failed because column 'reg_bestaatniet' does not exist in table "
                        "'Opdrachtregels'.")},
        {QStringLiteral("Alter Table Opdrachtregels Add reg_totaal As ([reg_aantal]);"),
         QStringLiteral("Column names in each table must be unique. Column name 'reg_totaal' in table "
                        "'Opdrachtregels' is specified more than once.")},
        {QStringLiteral("USE master; Alter Table Opdrachtregels Drop Column reg_totaal;"),
         QStringLiteral("Cannot find the object \"Opdrachtregels\" because it does not exist or you do not have "
                        "permissions.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        const OdbcOutcome o = client.exec(c.sql);
        EXPECT_TRUE(o.failed);
        EXPECT_TRUE(o.errorText().contains(c.text)) << o.errorText().toStdString();
    }
    // Dropping a column that does not exist ends only that statement, as on SQL Server: the next one ran.
    EXPECT_TRUE(client.exec(QStringLiteral("USE MOLVAR_3; SELECT reg_btw FROM Opdrachtregels")).failed);
}

// On the fresh database both conditions hold, so the table is created and its first row inserted.
// Each later batch relies on the batches before it and on the database chosen in the first, so
// they must run in order on one session.
TEST_F(StandInSchema, ScriptWithGoLinesAndConditions)
{
    // GO is the client tool's batch separator: the helper sends the batches one by one.
    const OdbcOutcome o = client.execScript(QStringLiteral(
        "USE MOLVAR_3\r\nGO\r\n"
        "IF OBJECT_ID('dbo.DatabaseInstellingen') IS NULL\r\n"
        "CREATE TABLE [dbo].[DatabaseInstellingen]([dat_id] [int] IDENTITY(1,1) NOT NULL,\r\n"
        "  [dat_versie] [varchar](10) NULL, [dat_datum] [datetime] NULL,\r\n"
        "  CONSTRAINT [PK_DatabaseInstellingen] PRIMARY KEY CLUSTERED ([dat_id] ASC)) ON [PRIMARY]\r\n"
        "GO\r\n"
        "IF NOT EXISTS (SELECT * FROM DatabaseInstellingen WHERE dat_id = 1)\r\n"
        "BEGIN\r\n  INSERT INTO DatabaseInstellingen (dat_versie, dat_datum) VALUES ('4.2.7', '2024-01-31')\r\n"
        "  PRINT 'stamped'\r\nEND\r\nGO\r\n"
        "update DatabaseInstellingen set dat_datum=getdate(), dat_versie='4.2.8' where dat_id=1\r\n"));
    ASSERT_FALSE(o.failed) << o.errorText().toStdString();
    EXPECT_TRUE(o.hasNative(0)); // the PRINT
    const OdbcOutcome read = client.exec(QStringLiteral("select * from DatabaseInstellingen\r\nwhere dat_id=1\r\n"));
    const OdbcResult *r = read.firstRowset();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->rows.size(), 1u);
    // Values are read by position in the CREATE TABLE: 1 is dat_versie, 2 is dat_datum. Finding
    // 4.2.8 instead of the inserted 4.2.7 shows that the last batch ran after the insert.
    EXPECT_EQ(r->rows[0][1].value_or(QString()), QStringLiteral("4.2.8"));
    // The time from getdate() is not known beforehand, so the test only checks that the inserted
    // date is gone.
    EXPECT_FALSE(r->rows[0][2].value_or(QString()).startsWith(QStringLiteral("2024-01-31")));

    // A version that does not fit the column is refused.
    const OdbcOutcome tooLong
        = client.exec(QStringLiteral("update DatabaseInstellingen set dat_datum=getdate(), dat_versie='10.20.30.40' "
                                     "where dat_id=1"));
    EXPECT_TRUE(tooLong.failed);
    EXPECT_TRUE(tooLong.errorText().contains(QStringLiteral("String or binary data would be truncated.")));
}

} // namespace
