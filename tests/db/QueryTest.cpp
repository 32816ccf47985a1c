/*
 * Runs TADOQuery against a small table and checks how rows and fields are read, how declared
 * fields are matched to columns, and which errors come out. SetUp() creates the database once,
 * then gives each test a new connection and a query whose default text selects both rows in order
 * of bdr_id. A test may declare fields or replace the text before it calls Open(), which also
 * opens the connection. The tests only read the table, so they can share it and run in any order.
 */
#include "ServerTestFixture.h"

namespace {

// The query points at the connection without owning it. Members are destroyed in reverse order of
// declaration, so the query, declared later, goes first.
class QueryTest : public ServerTest
{
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // A skip in the base SetUp() returns from that function only, so this one has to stop by
        // itself before it uses the server.
        if (IsSkipped())
            return;
        connection = makeConnection();
        // The flag is static because each test gets a new fixture object; a plain member would
        // create the database again for every test.
        if (!s_prepared) {
            createDatabase(*connection, QStringLiteral("MOLVAR_51"));
            // The first row fills every column, the second leaves the code, the Unicode text, the
            // date and the amount NULL. The identity column numbers them 1 and 2, which the tests
            // rely on. The closing USE master leaves the new database again, and the queries name
            // the table in full, so they do not depend on the current database.
            execute(
                *connection,
                {QStringLiteral("USE MOLVAR_51"), QStringLiteral(";"),
                 QStringLiteral("CREATE TABLE Bedrijven (bdr_id int IDENTITY(1,1) PRIMARY KEY, bdr_naam varchar(50), "
                                "bdr_code varchar(10), bdr_uni nvarchar(20), bdr_actief int, bdr_start datetime, "
                                "bdr_bedrag money, bdr_demo bit)"),
                 QStringLiteral(";"),
                 QStringLiteral(
                     "INSERT INTO Bedrijven (bdr_naam, bdr_code, bdr_uni, bdr_actief, bdr_start, bdr_bedrag, "
                     "bdr_demo) VALUES ('Taxi Café', 'NL0012345', N'Ωmega €', 1, "
                     "'2024-03-05 14:30:00', 12.5, 1)"),
                 QStringLiteral(";"),
                 QStringLiteral(
                     "INSERT INTO Bedrijven (bdr_naam, bdr_code, bdr_uni, bdr_actief, bdr_start, bdr_bedrag, "
                     "bdr_demo) VALUES ('Koerier', NULL, NULL, 0, NULL, NULL, 0)"),
                 QStringLiteral(";"), QStringLiteral("USE master")});
            // Set only after both steps succeed; if one throws, the next test tries the
            // preparation again.
            s_prepared = true;
        }
        // The object name becomes the prefix of the query's error messages, which the tests
        // compare in full.
        query.setObjectName(QStringLiteral("ADOBDR"));
        query.setConnection(connection.get());
        query.SQL() << QStringLiteral("select * from MOLVAR_51.dbo.Bedrijven") << QStringLiteral("order by bdr_id");
    }

    std::unique_ptr<TADOConnection> connection;
    TADOQuery query;
    static inline bool s_prepared = false;
};

TEST_F(QueryTest, DeclaredFieldsOfEveryKindReadTheWholeResult)
{
    query.addField(QStringLiteral("bdr_id"), TFieldType::AutoInc, 0, true);
    query.addField(QStringLiteral("bdr_naam"), TFieldType::String, 50);
    query.addField(QStringLiteral("bdr_code"), TFieldType::String, 5); // longer values are cut to five characters
    query.addField(QStringLiteral("bdr_uni"), TFieldType::WideString, 20);
    query.addField(QStringLiteral("bdr_actief"), TFieldType::Integer);
    query.addField(QStringLiteral("bdr_start"), TFieldType::DateTime);
    query.addField(QStringLiteral("bdr_bedrag"), TFieldType::Currency);
    query.addField(QStringLiteral("bdr_demo"), TFieldType::Boolean);

    query.Open(); // opens the closed connection
    EXPECT_TRUE(connection->Connected());
    ASSERT_TRUE(query.Active());
    ASSERT_EQ(query.RecordCount(), 2);
    connection->Close(); // static: the rows are in memory

    EXPECT_FALSE(query.Eof());
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_id")).AsInteger(), 1);
    // Field names are found regardless of case: the field was declared as bdr_naam.
    EXPECT_EQ(query.FieldByName(QStringLiteral("BDR_NAAM")).AsString(), QStringLiteral("Taxi Café"));
    // The stored value is NL0012345; the declared size of 5 leaves NL001.
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_code")).AsString(), QStringLiteral("NL001"));
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_uni")).AsString(), QStringLiteral("Ωmega €"));
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_actief")).AsInteger(), 1);
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_start")).AsDateTime(), QDateTime(QDate(2024, 3, 5), QTime(14, 30)));
    EXPECT_DOUBLE_EQ(query.FieldByName(QStringLiteral("bdr_bedrag")).AsFloat(), 12.5);
    EXPECT_TRUE(query.FieldByName(QStringLiteral("bdr_demo")).AsBoolean());

    query.Next();
    EXPECT_FALSE(query.Eof());
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_id")).AsInteger(), 2);
    EXPECT_TRUE(query.FieldByName(QStringLiteral("bdr_code")).IsNull());
    // A NULL does not raise an error when read: text comes back empty and, below, a date comes
    // back as 30 December 1899, the zero of Delphi's date type. Only IsNull() tells a NULL from a
    // real value.
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_code")).AsString(), QString());
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_start")).AsDateTime(), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    EXPECT_FALSE(query.FieldByName(QStringLiteral("bdr_demo")).AsBoolean());

    // Stepping past the second and last row sets Eof(). First() then goes back to row 1 although
    // the connection is closed.
    query.Next();
    EXPECT_TRUE(query.Eof());
    query.First();
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_id")).AsInteger(), 1);

    // Only declared fields are reachable.
    const EDatabaseError undeclared = expectDatabaseError([&] { query.FieldByName(QStringLiteral("bdr_xyz")); });
    EXPECT_EQ(undeclared.message(), QStringLiteral("ADOBDR: Field 'bdr_xyz' not found"));

    query.Close();
    EXPECT_FALSE(query.Active());
    // Once the query is closed, even a declared field raises an error.
    expectDatabaseError([&] { query.FieldByName(QStringLiteral("bdr_id")).AsString(); });
}

TEST_F(QueryTest, DeclaredKindsMustMatchTheColumns)
{
    // A column, the kind it is wrongly declared as, and the full message that Open() must give.
    struct Case
    {
        const char *field;
        TFieldType declared;
        const char *message;
    };
    const Case cases[] = {
        {"bdr_uni", TFieldType::String,
         "ADOBDR: Type mismatch for field 'bdr_uni', expecting: String actual: WideString"},
        {"bdr_actief", TFieldType::AutoInc,
         "ADOBDR: Type mismatch for field 'bdr_actief', expecting: AutoInc actual: Integer"},
        {"bdr_naam", TFieldType::Integer,
         "ADOBDR: Type mismatch for field 'bdr_naam', expecting: Integer actual: String"},
        {"bdr_start", TFieldType::String,
         "ADOBDR: Type mismatch for field 'bdr_start', expecting: String actual: DateTime"},
        {"bdr_ontbreekt", TFieldType::String, "ADOBDR: Field 'bdr_ontbreekt' not found"},
    };
    for (const Case &c : cases) {
        // Fields stay declared after a failed Open(), so without this the wrong field of the
        // previous round would still be there.
        query.clearFields();
        // This declaration is correct, so the error can only come from the field added next.
        query.addField(QStringLiteral("bdr_id"), TFieldType::AutoInc);
        query.addField(QString::fromUtf8(c.field), c.declared, 10);
        const EDatabaseError error = expectDatabaseError([&] { query.Open(); });
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        EXPECT_FALSE(query.Active()) << c.field;
    }

    // An identity column also reads through a plain Integer field.
    query.clearFields();
    // The leniency goes one way: Integer accepts an identity column, while AutoInc on the ordinary
    // int column bdr_actief was refused above.
    query.addField(QStringLiteral("bdr_id"), TFieldType::Integer);
    query.Open();
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_id")).AsInteger(), 1);
}

TEST_F(QueryTest, WithoutDeclaredFieldsEveryColumnIsAField)
{
    query.Open();
    EXPECT_EQ(query.FieldNames(),
              QStringList(
                  {"bdr_id", "bdr_naam", "bdr_code", "bdr_uni", "bdr_actief", "bdr_start", "bdr_bedrag", "bdr_demo"}));
    // The kinds follow from the columns: identity gives AutoInc, varchar gives String and nvarchar
    // gives WideString.
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_id")).DataType(), TFieldType::AutoInc);
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_naam")).DataType(), TFieldType::String);
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_uni")).DataType(), TFieldType::WideString);
    // No size was declared here, so the value comes back whole, unlike the five characters in the
    // test with declared fields.
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_code")).AsString(), QStringLiteral("NL0012345"));
    query.Close();
    // Fields taken from the result exist only while the query is open.
    EXPECT_TRUE(query.FieldNames().isEmpty());
}

TEST_F(QueryTest, EmptyResultReadsAsEmptyValues)
{
    // Replaces the whole default text, its order by line included. The table holds only ids 1 and
    // 2, so 99 matches nothing.
    query.SQL()
        = QStringList({QStringLiteral("select * from MOLVAR_51.dbo.Bedrijven"), QStringLiteral("where bdr_id=99")});
    query.addField(QStringLiteral("bdr_naam"), TFieldType::String, 50);
    query.addField(QStringLiteral("bdr_start"), TFieldType::DateTime);
    query.Open();
    EXPECT_EQ(query.RecordCount(), 0);
    // With no rows, Eof() holds straight after Open(), so a loop that tests it first never runs.
    // Reading a field is still allowed and gives the same empty values as a NULL.
    EXPECT_TRUE(query.Eof());
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_naam")).AsString(), QString());
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_start")).AsDateTime(), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
}

TEST_F(QueryTest, EveryLineEndsWithALineBreak)
{
    // Were the lines not separated, the comment on the first line would swallow the rest of the statement.
    query.SQL() = QStringList({QStringLiteral("select bdr_naam -- the name"),
                               QStringLiteral("from MOLVAR_51.dbo.Bedrijven"), QStringLiteral("where bdr_id=2")});
    query.Open();
    // A single row shows that the where line reached the server too; without it both rows would
    // come back.
    ASSERT_EQ(query.RecordCount(), 1);
    EXPECT_EQ(query.FieldByName(QStringLiteral("bdr_naam")).AsString(), QStringLiteral("Koerier"));
}

TEST_F(QueryTest, TextWithoutResultSetIsRefused)
{
    // The statement itself is valid and runs, but it returns no rows to open.
    query.SQL() = QStringList({QStringLiteral("USE master")});
    const EDatabaseError error = expectDatabaseError([&] { query.Open(); });
    EXPECT_EQ(error.message(), QStringLiteral("ADOBDR: CommandText does not return a result set"));
}

TEST_F(QueryTest, QueryTimeoutFires)
{
    query.setCommandTimeout(1);
    // The delay comes before the select, so the time-out strikes while Open() is still waiting for
    // its first result, and the query must stay inactive.
    query.SQL() = QStringList({QStringLiteral("WAITFOR DELAY '00:00:30'"), QStringLiteral(";"),
                               QStringLiteral("select * from MOLVAR_51.dbo.Bedrijven")});
    const EDatabaseError error = expectDatabaseError([&] { query.Open(); });
    EXPECT_EQ(error.sqlState(), QStringLiteral("HYT00")) << qPrintable(error.message());
    EXPECT_FALSE(query.Active());
}

} // namespace
