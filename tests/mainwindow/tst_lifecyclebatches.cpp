// The statement batches of create, attach, drop and detach: the lines as the server receives them, with names
// bracket-quoted and literal values with their quotes doubled, whatever the settings hold.
#include "LifecycleCommands.h"
#include "StatementBatch.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: the arguments of LifecycleBatch and the exact lines it has to return.
// Blanks at the end of a line count too, as in "CREATE DATABASE [MOLVAR_12] ".
struct BatchCase
{
    const char *name;
    TLifecycleKind kind;
    QString zosId;
    QString location;
    // Without line ends: those are added by BatchText, which has a test of its own below.
    QStringList lines;
};

// GoogleTest finds this overload through the namespace of BatchCase, so the two have to stay
// together. A failing case is then printed by its name instead of as the raw bytes of the struct.
void PrintTo(const BatchCase &c, std::ostream *os)
{
    *os << c.name;
}

class LifecycleBatchTest : public ::testing::TestWithParam<BatchCase>
{
};

// The lists are compared whole, so an extra, missing or reordered line fails as well as a changed
// one.
TEST_P(LifecycleBatchTest, Lines)
{
    const BatchCase &c = GetParam();
    EXPECT_EQ(LifecycleBatch(c.kind, c.zosId, c.location), c.lines);
}

// Holds a closing bracket but no single quote, so one value shows both rules. Inside a bracketed
// name the ] is doubled, giving [MOLVAR_12]]; DROP DATABASE x; --], while inside a quoted literal
// it stands once.
const QString kHostile = QStringLiteral("12]; DROP DATABASE x; --");

// The cases for quotes work the other way round: the id 1','true'-- becomes
// 'MOLVAR_1'',''true''--', so the text remains one argument and 'false' is still the second. The
// names in the rows hold blanks and commas, which GoogleTest does not accept in a test name, so
// the last argument numbers the tests from case0. A row inserted in the middle therefore renumbers
// the tests after it.
INSTANTIATE_TEST_SUITE_P(
    Batches, LifecycleBatchTest,
    ::testing::Values(
        BatchCase {"create",
                   TLifecycleKind::Create,
                   "12",
                   "D:\\Data",
                   {"USE master", ";", "CREATE DATABASE [MOLVAR_12] ", "ON", "( NAME = [MOLVAR_12_dat],",
                    "FILENAME = 'D:\\Data\\MOLVAR_12.mdf') ", "LOG ON", "(NAME = 'MOLVAR_12_log',",
                    "FILENAME = 'D:\\Data\\MOLVAR_12_log.ldf')", ";"}},
        BatchCase {"attach",
                   TLifecycleKind::Attach,
                   "12",
                   "D:\\Data",
                   {"USE master", ";", "EXEC sp_attach_db @dbname = 'MOLVAR_12',",
                    "@filename1 = 'D:\\Data\\MOLVAR_12.mdf',", "@filename2 = 'D:\\Data\\MOLVAR_12_log.ldf'", ";"}},
        BatchCase {
            "drop", TLifecycleKind::Drop, "12", "D:\\Data", {"USE master", ";", "DROP DATABASE [MOLVAR_12] ", ";"}},
        BatchCase {"detach",
                   TLifecycleKind::Detach,
                   "12",
                   "D:\\Data",
                   {"USE master", ";", "EXEC sp_detach_db 'MOLVAR_12','false'", ";"}},
        // The ZOS ID is trimmed (blanks and control characters); the location stands exactly as typed: a
        // trailing backslash gives two in a row, a leading blank stays in the paths.
        BatchCase {"trimmed id, trailing backslash",
                   TLifecycleKind::Attach,
                   " \t12 ",
                   "D:\\Data\\",
                   {"USE master", ";", "EXEC sp_attach_db @dbname = 'MOLVAR_12',",
                    "@filename1 = 'D:\\Data\\\\MOLVAR_12.mdf',", "@filename2 = 'D:\\Data\\\\MOLVAR_12_log.ldf'", ";"}},
        BatchCase {"leading blank in the location",
                   TLifecycleKind::Create,
                   "7",
                   " /srv/sql",
                   {"USE master", ";", "CREATE DATABASE [MOLVAR_7] ", "ON", "( NAME = [MOLVAR_7_dat],",
                    "FILENAME = ' /srv/sql\\MOLVAR_7.mdf') ", "LOG ON", "(NAME = 'MOLVAR_7_log',",
                    "FILENAME = ' /srv/sql\\MOLVAR_7_log.ldf')", ";"}},
        // Quotes and brackets in the values cannot end a name or a literal early.
        BatchCase {"hostile id, create",
                   TLifecycleKind::Create,
                   kHostile,
                   "C:\\it's",
                   {"USE master", ";", "CREATE DATABASE [MOLVAR_12]]; DROP DATABASE x; --] ", "ON",
                    "( NAME = [MOLVAR_12]]; DROP DATABASE x; --_dat],",
                    "FILENAME = 'C:\\it''s\\MOLVAR_12]; DROP DATABASE x; --.mdf') ", "LOG ON",
                    "(NAME = 'MOLVAR_12]; DROP DATABASE x; --_log',",
                    "FILENAME = 'C:\\it''s\\MOLVAR_12]; DROP DATABASE x; --_log.ldf')", ";"}},
        BatchCase {"quote in id, attach",
                   TLifecycleKind::Attach,
                   "O'Brien",
                   "C:\\x",
                   {"USE master", ";", "EXEC sp_attach_db @dbname = 'MOLVAR_O''Brien',",
                    "@filename1 = 'C:\\x\\MOLVAR_O''Brien.mdf',", "@filename2 = 'C:\\x\\MOLVAR_O''Brien_log.ldf'",
                    ";"}},
        BatchCase {"hostile id, drop",
                   TLifecycleKind::Drop,
                   kHostile,
                   "C:\\x",
                   {"USE master", ";", "DROP DATABASE [MOLVAR_12]]; DROP DATABASE x; --] ", ";"}},
        BatchCase {"quote in id, detach",
                   TLifecycleKind::Detach,
                   "1','true'--",
                   "C:\\x",
                   {"USE master", ";", "EXEC sp_detach_db 'MOLVAR_1'',''true''--','false'", ";"}}),
    [](const ::testing::TestParamInfo<BatchCase> &info) { return "case" + std::to_string(info.index); });

// Joins the lines into the single text of a command. The last line gets its CR LF too, so four
// lines give four line ends, and a blank at the end of a line stays in front of it.
TEST(LifecycleBatch, OneCommandTextWithCrLfAfterEveryLine)
{
    EXPECT_EQ(BatchText(LifecycleBatch(TLifecycleKind::Drop, "12", "x")),
              "USE master\r\n;\r\nDROP DATABASE [MOLVAR_12] \r\n;\r\n");
    // No lines give no text, not a lone line end. A null QString equals an empty one, so either
    // result passes.
    EXPECT_EQ(BatchText({}), QString());
}

// Checks the fixed texts and switches that go with each kind. Create differs from the other three
// in every switch: no reset, failures to the logboek, and the error sound on checks.
TEST(LifecycleCommandTexts, ConfirmationSuccessAndWhereFailuresGo)
{
    struct Row
    {
        TLifecycleKind kind;
        const char *confirmation;
        const char *success;
        bool reset;
        bool toLogboek;
    };
    const Row rows[] = {
        {TLifecycleKind::Create, "Een nieuwe database aanmaken op de gekozen locatie?",
         "De database MOLVAR_12 werd met succes aangemaakt", false, true},
        {TLifecycleKind::Attach, "De database koppelen met de gekozen locatie?",
         "De database MOLVAR_12 werd met succes gekoppeld", true, false},
        {TLifecycleKind::Drop, "De database verwijderen op de gekozen locatie?",
         "De database MOLVAR_12 werd met succes verwijderd", true, false},
        {TLifecycleKind::Detach, "De database ontkoppelen van deze locatie?",
         "De database MOLVAR_12 werd met succes ontkoppeld", true, false},
    };
    for (const Row &row : rows) {
        const TLifecycleCommand &c = LifecycleCommand(row.kind);
        // Catches a lookup that returns the entry of another kind, for instance after the kinds or
        // the entries were reordered.
        EXPECT_EQ(c.kind, row.kind);
        EXPECT_EQ(c.confirmation, row.confirmation);
        // The success text is a format with a place for the database name, filled here as
        // "MOLVAR_12" to give the whole sentence.
        EXPECT_EQ(c.successFormat.arg("MOLVAR_12"), row.success);
        EXPECT_EQ(c.resetConnections, row.reset);
        EXPECT_EQ(c.failuresToLogboek, row.toLogboek);
        EXPECT_EQ(c.errorSoundOnChecks, row.kind == TLifecycleKind::Create);
    }
}

} // namespace
