// The demo's site database and upgrade scripts against the SQL Server stand-in, through the real ODBC driver: the
// seeding program makes MOLVAR_12 once and leaves it alone afterwards; the tool's company query, business-type
// batches and version record work on it; each upgrade script, sent whole as the tool sends it, really changes
// the database.
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "BusinessType.h"
#include "CompanyRecord.h"
#include "SiteDatabase.h"
#include "SqlServerStandIn.h"
#include "StatementBatch.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Ends in a slash, so script names are appended to it directly. The literals are joined at compile
// time, so MOLVAR_SOURCE_DIR has to be a string literal.
const QString kScripts = QStringLiteral(MOLVAR_SOURCE_DIR "/scripts/demo/");

struct SeedRun
{
    // Stays -1 when the program did not start or finish in time; seed() also gives -1 for a crash,
    // so neither can pass for one of the codes 0, 2 or 3 the tests expect.
    int exitCode = -1;
    QString output;
};

// Runs the seeding program to its end and blocks meanwhile. The options in `extra` come after the
// fixed ones, and the password travels in the environment, not among the arguments.
SeedRun seed(const SqlServerStandIn &server, const QStringList &extra, const QString &password)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MOLVAR_DEMO_PASSWORD"), password);
    process.setProcessEnvironment(env);
    // Both streams land in `output`, so a message is found whichever one it was written to; an
    // exact comparison of the output therefore also fails on any stray diagnostic line.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(MOLVAR_DEMO_SEED),
                  QStringList {"--server", server.dataSource(), "--user", server.user(), "--database", "MOLVAR_12",
                               "--script", kScripts + "site_database.sql"}
                      + extra);
    // On a timeout the QProcess destructor kills the program, so it does not outlive this call.
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

QStringList column(TADOConnection &connection, const QString &sql)
{
    TADOQuery query;
    query.setConnection(&connection);
    query.SQL() << sql;
    query.Open();
    QStringList values;
    for (query.First(); !query.Eof(); query.Next())
        values << query.FieldByName(query.FieldNames().constFirst()).AsString();
    return values;
}

// A script file as the tool sends it: one command text, every line ended by CR LF.
QString scriptText(const QString &name)
{
    QFile file(kScripts + "scripts/" + name);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Text mode has already turned CR LF into LF. A closing newline leaves an empty last element:
    // "a\nb\n" splits into "a", "b" and "", and the last is dropped so that BatchText does not end
    // an extra line.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (lines.constLast().isEmpty())
        lines.removeLast();
    return BatchText(lines);
}

// The server is a member, and GoogleTest builds a new fixture for each test, so every test starts
// unseeded and must call seed() itself before connecting to MOLVAR_12.
class DemoDatabase : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_server.start()) << m_server.errorString().toStdString(); }
    SqlServerStandIn m_server;
};

} // namespace

TEST_F(DemoDatabase, SeedMakesTheDatabaseOnceAndRefusesABadLogin)
{
    // The exit codes told apart here: 3 from --check while the database is missing, 0 once it is
    // there, 2 for a refused login.
    EXPECT_EQ(seed(m_server, {"--check"}, m_server.password()).exitCode, 3);
    const SeedRun first = seed(m_server, {}, m_server.password());
    EXPECT_EQ(first.exitCode, 0) << first.output.toStdString();
    EXPECT_TRUE(first.output.contains("MOLVAR_12 made")) << first.output.toStdString();
    EXPECT_EQ(seed(m_server, {"--check"}, m_server.password()).exitCode, 0);
    const SeedRun version
        = seed(m_server, {"--query", "SELECT dat_versie, dat_id FROM DatabaseInstellingen"}, m_server.password());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "4.2.7\t1\n");

    // The changed value serves as a marker: a second run that rebuilt or refilled the table would
    // overwrite it.
    auto site = Connect(m_server, "MOLVAR_12");
    RunSql(*site, "UPDATE Bedrijven SET bdr_btwnummer = 'NL-KEPT' WHERE bdr_id = 1");
    const SeedRun again = seed(m_server, {}, m_server.password());
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.output.contains("there already")) << again.output.toStdString();
    EXPECT_EQ(column(*site, "SELECT bdr_btwnummer FROM Bedrijven WHERE bdr_id = 1"), QStringList {"NL-KEPT"});

    const SeedRun refused = seed(m_server, {}, "wrong-password");
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.output.contains("Login failed")) << refused.output.toStdString();
}

TEST_F(DemoDatabase, ToolCommandsWorkOnTheSeededDatabase)
{
    ASSERT_EQ(seed(m_server, {}, m_server.password()).exitCode, 0);
    auto site = Connect(m_server, "MOLVAR_12");

    // "STANDAARD BEDRIJF": every declared field found with its kind; company 1 and its portal login of group 500.
    TADOQuery company;
    company.setConnection(site.get());
    company.SQL() << CompanyQueryLines();
    DeclareCompanyFields(company);
    company.Open();
    const TCompanySummary summary = ReadCompanySummary(company);
    EXPECT_EQ(summary.inlogcode, "beheer.noord");
    EXPECT_EQ(summary.pincode, "4711-9382");
    company.Close();

    // The business-type batches, both ways; the amounts follow.
    RunSql(*site, BatchText(BusinessTypeBatch(TBusinessKind::Taxi)));
    // Compared as numbers, so "60.5" and "60.50" are equal. The two kinds expect different
    // amounts, so a batch that changes nothing cannot satisfy both checks.
    EXPECT_DOUBLE_EQ(column(*site, "SELECT pla_totaal FROM Planning WHERE pla_id = 1").value(0).toDouble(), 60.5);
    RunSql(*site, BatchText(BusinessTypeBatch(TBusinessKind::Courier)));
    EXPECT_DOUBLE_EQ(column(*site, "SELECT pla_totaal FROM Planning WHERE pla_id = 1").value(0).toDouble(), 73.205);

    EXPECT_EQ(column(*site, "SELECT dat_versie FROM DatabaseInstellingen WHERE dat_id = 1"), QStringList {"4.2.7"});
}

TEST_F(DemoDatabase, UpgradeScriptsRunWholeAndChangeTheDatabase)
{
    ASSERT_EQ(seed(m_server, {}, m_server.password()).exitCode, 0);
    auto site = Connect(m_server, "MOLVAR_12");
    // Name order is the order of running, and each script works on what the previous ones left. It
    // matches version order only while the parts have equal width: "4-2-10.sql" would sort before
    // "4-2-8.sql".
    const QStringList scripts = QDir(kScripts + "scripts").entryList({"*.sql"}, QDir::Files, QDir::Name);
    EXPECT_EQ(scripts, QStringList({"4-2-8.sql", "4-2-9.sql", "4-3-0.sql"}));
    for (const QString &name : scripts) {
        const QString text = scriptText(name);
        ASSERT_FALSE(text.isEmpty()) << name.toStdString();
        EXPECT_NO_THROW(RunSql(*site, text)) << name.toStdString();
    }
    EXPECT_EQ(column(*site, "SELECT vtg_kenteken FROM Voertuigen ORDER BY vtg_id"),
              QStringList({"TX-101-N", "TX-102-N"}));
    // COL_LENGTH counts bytes, not characters, so a column of two-byte characters reports twice
    // its declared length.
    EXPECT_EQ(column(*site, "SELECT COL_LENGTH('Planning', 'pla_opmerking')"), QStringList {"200"});
    EXPECT_EQ(column(*site, "SELECT por_macros FROM PORTAAL WHERE por_groep = 500 ORDER BY por_id"),
              QStringList({"1", "1"}));
    EXPECT_EQ(column(*site, "SELECT COL_LENGTH('Opdrachtregels', 'reg_omschrijving')"), QStringList {"200"});
}
