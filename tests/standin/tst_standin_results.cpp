// Result sets from the stand-in carry SQL Server's column types, so the driver describes each column as it would
// for SQL Server: varchar and nvarchar apart, identity columns marked, computed columns typed by their expression.

#include "OdbcClient.h"
#include "SqlServerStandIn.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class StandInResults : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = std::make_unique<SqlServerStandIn>();
        ASSERT_TRUE(server->start()) << server->errorString().toStdString();
        OdbcClient setup;
        // No database is named here, because MOLVAR_1 exists only once the batch below has created
        // it; SetUp can name it.
        ASSERT_TRUE(setup.connect(server->odbcConnectionString())) << setup.lastErrorText().toStdString();
        // IDENTITY(1,1) gives the only company bdr_id 1, the key the tests filter on and
        // por_bedrijf points to. The value 5000000000 is beyond a 32-bit int, so it comes back
        // intact only if bdr_groot is really handled as a bigint.
        const OdbcOutcome o = setup.exec(QStringLiteral(
            "CREATE DATABASE MOLVAR_1;\r\n"
            "USE MOLVAR_1;\r\n"
            "CREATE TABLE [dbo].[Bedrijven] (bdr_id int IDENTITY(1,1) NOT NULL, bdr_naam varchar(50) NULL,\r\n"
            "  bdr_unicode nvarchar(30) NULL, bdr_start datetime NULL, bdr_actief int NULL, bdr_saldo money NULL,\r\n"
            "  bdr_perc decimal(7,2) NULL, bdr_vlag bit NULL, bdr_groot bigint NULL, bdr_factor float NULL,\r\n"
            "  bdr_bruto AS ([bdr_saldo]*(100+[bdr_perc])/(100)),\r\n"
            "  CONSTRAINT PK_Bedrijven PRIMARY KEY CLUSTERED (bdr_id ASC));\r\n"
            "CREATE TABLE PORTAAL (por_id int IDENTITY(1,1) PRIMARY KEY, por_inlogcode varchar(20),\r\n"
            "  por_groep int, por_bedrijf int);\r\n"
            "INSERT INTO Bedrijven (bdr_naam, bdr_unicode, bdr_start, bdr_actief, bdr_saldo, bdr_perc, bdr_vlag,\r\n"
            "  bdr_groot, bdr_factor) VALUES ('Taxi', N'Z\u00fcrich \u20ac', '2024-01-31 10:15:00', 1, 12.5, 21, 1,\r\n"
            "  5000000000, 0.25);\r\n"
            "INSERT INTO PORTAAL (por_inlogcode, por_groep, por_bedrijf) VALUES ('beheer', 500, 1), ('ander', 400, "
            "1);\r\n"));
        ASSERT_FALSE(o.failed) << o.errorText().toStdString();
    }
    // Destroys the server after the suite's last test instead of leaving it to static destruction
    // at program exit.
    static void TearDownTestSuite() { server.reset(); }

    // A failed assertion here makes GoogleTest skip the test body, so the tests can use the client
    // without checking the connection again.
    void SetUp() override
    {
        ASSERT_TRUE(client.connect(server->odbcConnectionString(QStringLiteral("MOLVAR_1"))))
            << client.lastErrorText().toStdString();
    }

    // Static because GoogleTest constructs a new fixture object for each test, while the server
    // has to outlive them all.
    static std::unique_ptr<SqlServerStandIn> server;
    OdbcClient client;
};

std::unique_ptr<SqlServerStandIn> StandInResults::server;

// The types as FreeTDS's driver reports SQL Server's wire types (it calls decimal numeric, float double).
struct ColumnCase
{
    // Used twice: to build the SELECT list and as the column name expected back.
    const char *name;
    SQLSMALLINT type;
    SQLULEN size; // 0: not checked
    SQLSMALLINT digits;
    bool autoIncrement;
    const char *value;
};

TEST_F(StandInResults, ColumnsAreDescribedWithTheirDeclaredTypes)
{
    const ColumnCase cases[] = {
        {"bdr_id", SQL_INTEGER, 10, 0, true, "1"},
        {"bdr_naam", SQL_VARCHAR, 50, 0, false, "Taxi"},
        {"bdr_unicode", SQL_WVARCHAR, 30, 0, false, "Z\u00fcrich \u20ac"},
        {"bdr_start", SQL_TYPE_TIMESTAMP, 0, 3, false, "2024-01-31 10:15:00.000"},
        {"bdr_actief", SQL_INTEGER, 10, 0, false, "1"},
        {"bdr_saldo", SQL_DECIMAL, 19, 4, false, "12.5000"},
        {"bdr_perc", SQL_NUMERIC, 7, 2, false, "21.00"},
        {"bdr_vlag", SQL_BIT, 0, 0, false, "1"},
        {"bdr_groot", SQL_BIGINT, 0, 0, false, "5000000000"},
        {"bdr_factor", SQL_DOUBLE, 0, 0, false, "0.25"},
    };
    QStringList names;
    for (const ColumnCase &c : cases)
        names << QString::fromUtf8(c.name);
    // The select list is built in the order of the cases, so column i of the result belongs to
    // cases[i].
    const OdbcOutcome o = client.exec(QStringLiteral("SELECT %1 FROM dbo.Bedrijven").arg(names.join(u',')));
    ASSERT_FALSE(o.failed) << o.errorText().toStdString();
    const OdbcResult *r = o.firstRowset();
    ASSERT_NE(r, nullptr);
    // These size checks must stop the test, because the loop indexes the columns and the row by
    // case number.
    ASSERT_EQ(r->columns.size(), std::size(cases));
    ASSERT_EQ(r->rows.size(), 1u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const ColumnCase &c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r->columns[i].name, QString::fromUtf8(c.name));
        EXPECT_EQ(r->columns[i].type, c.type);
        if (c.size != 0) {
            EXPECT_EQ(r->columns[i].size, c.size);
        }
        EXPECT_EQ(r->columns[i].digits, c.digits);
        EXPECT_EQ(r->columns[i].autoIncrement, c.autoIncrement);
        // A NULL turns into the text <null>, which none of the cases expects, so it shows up as a
        // mismatch.
        EXPECT_EQ(r->rows[0][i].value_or(QStringLiteral("<null>")), QString::fromUtf8(c.value));
    }
}

TEST_F(StandInResults, ComputedAndExpressionColumnsGetTheirExpressionsType)
{
    // The OVER () makes count(*) a window function, so it can stand beside plain columns without a
    // GROUP BY.
    const OdbcOutcome o = client.exec(
        QStringLiteral("SELECT bdr_bruto, bdr_naam + '-' + bdr_naam AS dubbel, getdate() AS nu, count(*) OVER () AS n "
                       "FROM Bedrijven"));
    ASSERT_FALSE(o.failed) << o.errorText().toStdString();
    const OdbcResult *r = o.firstRowset();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->columns.size(), 4u);
    EXPECT_EQ(r->columns[0].type, SQL_NUMERIC); // money with decimal gives decimal
    // 12.5 * (100 + 21) / 100 is 15.125, which a double holds exactly, so an exact comparison
    // works however many trailing zeros the decimal text has.
    EXPECT_EQ(r->rows[0][0].value_or(QString()).toDouble(), 12.5 * 121 / 100);
    EXPECT_EQ(r->columns[1].type, SQL_VARCHAR);
    EXPECT_EQ(r->rows[0][1].value_or(QString()), QStringLiteral("Taxi-Taxi"));
    // Only the type is checked, since the value of getdate() differs on each run.
    EXPECT_EQ(r->columns[2].type, SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(r->columns[3].type, SQL_INTEGER);
}

TEST_F(StandInResults, JoinOfCompanyAndPortalAccount)
{
    // Both portal accounts belong to company 1, but only 'beheer' is in group 500, so the join
    // must give one row. The table was created as Bedrijven and is queried in lower case, so names
    // have to match regardless of case.
    const OdbcOutcome o
        = client.exec(QStringLiteral("select * from bedrijven\r\nINNER JOIN PORTAAL ON por_bedrijf=bdr_id\r\n"
                                     "and por_groep=500\r\nwhere bdr_id=1\r\n"));
    ASSERT_FALSE(o.failed) << o.errorText().toStdString();
    const OdbcResult *r = o.firstRowset();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->rows.size(), 1u);
    int login = -1;
    int portalId = -1;
    for (size_t i = 0; i < r->columns.size(); ++i) {
        if (r->columns[i].name == QStringLiteral("por_inlogcode"))
            login = int(i);
        if (r->columns[i].name == QStringLiteral("por_id"))
            portalId = int(i);
    }
    // An index still at -1 means the column was not found; it must stop here, as the cast to
    // size_t below would turn it into a huge index.
    ASSERT_GE(login, 0);
    ASSERT_GE(portalId, 0);
    EXPECT_EQ(r->rows[0][size_t(login)].value_or(QString()), QStringLiteral("beheer"));
    EXPECT_TRUE(r->columns[size_t(portalId)].autoIncrement);
}

TEST_F(StandInResults, RowCountsAndUpdatesThroughQualifiedNames)
{
    // The missing space in 'Koerier'where is deliberate input: the closing quote alone has to end
    // the literal. The semicolon on a line of its own must be accepted too.
    const OdbcOutcome update = client.exec(
        QStringLiteral("USE MOLVAR_1\r\n;\r\nUPDATE dbo.Bedrijven set bdr_naam='Koerier'where bdr_id=1\r\n"));
    ASSERT_FALSE(update.failed) << update.errorText().toStdString();
    // The batch holds more than one statement, so the count of 1 is looked for in all results
    // instead of at a fixed position.
    bool counted = false;
    for (const OdbcResult &r : update.results)
        counted = counted || r.rowCount == 1;
    EXPECT_TRUE(counted);
    EXPECT_EQ(client.scalar(QStringLiteral("SELECT bdr_naam FROM MOLVAR_1.dbo.Bedrijven")).value_or(QString()),
              QStringLiteral("Koerier"));
    // A text that does not fit its column is refused, as SQL Server does.
    const OdbcOutcome tooLong
        = client.exec(QStringLiteral("UPDATE PORTAAL SET por_inlogcode = '%1'").arg(QString(21, u'x')));
    EXPECT_TRUE(tooLong.failed);
    EXPECT_TRUE(tooLong.errorText().contains(QStringLiteral("String or binary data would be truncated.")));
}

// The driver turns a prepared statement into sp_prepare/sp_execute and bound parameters into sp_executesql.
TEST_F(StandInResults, PreparedStatementsAndBoundParameters)
{
    ASSERT_FALSE(client.exec(QStringLiteral("SELECT 1")).failed);
    SQLHDBC dbc = client.handle();
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    std::u16string sql = u"SELECT bdr_naam, ? + 1 AS plus FROM Bedrijven WHERE bdr_id = ?";
    // The length is given in characters, not bytes. The cast needs SQLWCHAR to be 16 bits wide,
    // like char16_t.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR *>(sql.data()), SQLINTEGER(sql.size()))));
    SQLSMALLINT columns = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns)));
    EXPECT_EQ(columns, 2); // described before it runs
    // Parameters are bound by address and read at SQLExecute, so base, id and none must stay alive
    // until then. With 41 bound to the first marker, ? + 1 gives 42.
    SQLINTEGER base = 41;
    SQLINTEGER id = 1;
    SQLLEN none = 0;
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &base, 0, &none)));
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &none)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    SQLINTEGER plus = 0;
    SQLLEN length = 0;
    // Only the second column is read, which keeps this test independent of the company name that
    // the update test changes.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_SLONG, &plus, sizeof plus, &length)));
    EXPECT_EQ(plus, 42);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// Requests and replies larger than a packet travel in several packets; long texts as (max) values.
TEST_F(StandInResults, LongTextsTravelInSeveralPackets)
{
    QString text;
    // The running number makes each piece different, so a lost, repeated or swapped part would
    // show in the comparison. 30000 characters take 60000 bytes in UTF-16, far beyond the 4000
    // characters of the longest nvarchar without (max).
    for (int i = 0; text.size() < 30000; ++i)
        text += QStringLiteral("regel %1 \u00e9\u20ac; ").arg(i);
    text += QStringLiteral("einde");
    ASSERT_FALSE(
        client.exec(QStringLiteral("CREATE TABLE Lang (l_id int IDENTITY(1,1), l_tekst nvarchar(max))")).failed);
    const OdbcOutcome insert = client.exec(QStringLiteral("INSERT INTO Lang (l_tekst) VALUES (N'%1')").arg(text));
    ASSERT_FALSE(insert.failed) << insert.errorText().toStdString();
    EXPECT_EQ(client.scalar(QStringLiteral("SELECT l_tekst FROM Lang WHERE l_id = 1")).value_or(QString()), text);
    // The counts agree because each character used is a single UTF-16 unit, and because the text
    // ends in a letter: len leaves out trailing spaces.
    EXPECT_EQ(client.scalar(QStringLiteral("SELECT len(l_tekst) FROM Lang")).value_or(QString()),
              QString::number(text.size()));
}

TEST_F(StandInResults, QuestionMarksAndColonsInTheTextAreNotParameters)
{
    // Both literals hold characters that serve as parameter markers elsewhere; inside quotes they
    // must come back unchanged.
    EXPECT_EQ(client.scalar(QStringLiteral("SELECT 'a?b:c' + ' :x ?'")).value_or(QString()),
              QStringLiteral("a?b:c :x ?"));
}

} // namespace
