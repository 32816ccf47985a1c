// What molvar-admin tells of a site's state for a caller that drives many sites: "status" (read-only) in each state
// of a site, "scripts run --dry-run" against the run that follows it, "changed" with the values before and after,
// and --no-input, which never waits for a person.
#include "ADOCommand.h"
#include "ADOConnection.h"
#include "AdminTestSupport.h"
#include "BusinessType.h"
#include "ConnectionString.h"
#include "FtpServer.h"
#include "SiteDatabase.h"
#include "SqlServerStandIn.h"
#include "support/ClosedPort.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Text that is no JSON gives an empty object instead of an error, so a stray line of output shows
// up in the tests as missing keys.
QJsonObject JsonLine(const QString &line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

// The site object of a --json run: its last line.
QJsonObject SiteObject(const AdminRun &run)
{
    // With no output at all the index is -1; value() then returns an empty string and the caller
    // gets an empty object, where at() would fail an assertion.
    return JsonLine(run.outLines().value(run.outLines().size() - 1));
}

class AdminStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseOwnProtectionKey(m_dir);
        m_statementLog = m_dir.path() + QStringLiteral("/statements.jsonl");
        // The log path is set before start(), so the log covers the server's whole run.
        m_server.setStatementLog(m_statementLog);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // server.
        ASSERT_TRUE(m_server.start()) << m_server.errorString().toStdString();
        // The trailing slash matters: file and folder names are appended to m_folder as plain
        // text.
        m_folder = m_dir.path() + QStringLiteral("/site/");
        m_location = m_folder + QStringLiteral("Databases");
        QDir().mkpath(m_location);
        QDir().mkpath(m_folder + QStringLiteral("SQLOnlineScripts"));
        m_fields = StandInSiteFields(m_server, m_location);
        // Differs on purpose from NL001234567B01, the number the tests expect out of the site
        // database. A command that told the settings' number instead of the stored one would fail
        // the comparison.
        m_fields.btwNummer = QStringLiteral("NL009988776B01");
        m_settings = WriteSiteSettings(m_folder, m_fields);
    }

    AdminRun admin(QStringList arguments, const QProcessEnvironment &env = AdminEnvironment())
    {
        // m_settings is read at each call, so a test that has rewritten the settings steers every
        // later run with it. A run on another site's settings has to call RunAdmin itself.
        arguments << QStringLiteral("--settings") << m_settings;
        return RunAdmin(arguments, env);
    }

    void exec(const QString &database, const QString &sql)
    {
        auto connection = Connect(m_server, database);
        RunSql(*connection, sql);
    }

    bool databaseExists()
    {
        auto probe = Connect(m_server, QStringLiteral("MOLVAR_12"));
        // Opening the database is the probe. Any EMolvarError counts as absent, so false does not
        // tell a missing database from another failure to connect.
        try {
            probe->Open();
            return true;
        } catch (const EMolvarError &) {
            return false;
        }
    }

    // The site database of the company tests (courier columns) with a version record.
    void buildSite(const QString &version)
    {
        // The database is built here from nothing, so a test that created one first must drop it
        // before calling this. The version is pasted into the SQL between quotes: it may hold no
        // quote and, for varchar(10), no more than ten characters.
        BuildSiteDatabase(m_server, QStringLiteral("MOLVAR_12"));
        exec(QStringLiteral("MOLVAR_12"),
             QStringLiteral("CREATE TABLE DatabaseInstellingen (dat_id int IDENTITY(1,1) NOT NULL PRIMARY KEY, "
                            "dat_versie varchar(10) NULL, dat_datum datetime NULL);\r\n"
                            "INSERT INTO DatabaseInstellingen (dat_versie, dat_datum) VALUES ('%1', "
                            "'2024-01-02 03:04:05')")
                 .arg(version));
    }

    void putScript(const QString &name, const QByteArray &text)
    {
        // An existing script of the same name is replaced. The file closes when this function
        // returns, so a run started afterwards reads the full text. A failed ASSERT leaves only
        // this function, not the test that called it.
        QFile file(m_folder + QStringLiteral("SQLOnlineScripts/") + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // Every statement the stand-in received, in order.
    QStringList statements() const
    {
        QStringList texts;
        QFile file(m_statementLog);
        // A missing log gives an empty list, the same as a server that got no statements. A test
        // that needs proof of traffic must check for that itself.
        if (!file.open(QIODevice::ReadOnly))
            return texts;
        // The newline after the last record leaves an empty piece, which is skipped.
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                texts << JsonLine(QString::fromUtf8(line)).value(QStringLiteral("text")).toString();
        return texts;
    }

    // Declared before the server so that it is destroyed after it: the folder holding the
    // statement log is removed only once the server object is gone.
    QTemporaryDir m_dir;
    SqlServerStandIn m_server;
    QString m_statementLog;
    QString m_folder;
    QString m_location;
    // Kept after SetUp so that a test can change one field and write the settings again with the
    // rest unchanged.
    TSettingsFields m_fields;
    QString m_settings;
};

// --no-input (or MOLVAR_NO_INPUT) on a terminal: a question becomes the refusal that needs --yes, nothing is asked
// and nothing changes.
TEST_F(AdminStateTest, NoInputRefusesOnATerminalInsteadOfAsking)
{
    // The database has to exist: drop then has something to lose, and create has a reason to ask
    // about overwriting it.
    ASSERT_EQ(admin({"create"}).exitCode, 0);
    QProcessEnvironment withVariable = AdminEnvironment();
    withVariable.insert(QStringLiteral("MOLVAR_NO_INPUT"), QStringLiteral("1"));
    struct Case
    {
        const char *name;
        QStringList arguments;
        QProcessEnvironment env;
        QString said;
    };
    // Starts with a small letter because it is matched inside a longer message. The search is
    // case-sensitive, so the create rows, which expect "Er worden", accept only the separate
    // sentence that comes up during the run.
    const QString noQuestions = QStringLiteral("er worden geen vragen gesteld (--no-input of MOLVAR_NO_INPUT)");
    const QList<Case> cases {
        // Refused before anything runs.
        {"drop --no-input", {"drop", "--no-input"}, AdminEnvironment(), noQuestions},
        {"drop with MOLVAR_NO_INPUT", {"drop"}, withVariable, noQuestions},
        // A question that only comes up while the command runs: create over an existing database.
        {"create --no-input",
         {"create", "--no-input"},
         AdminEnvironment(),
         "Er worden geen vragen gesteld (--no-input of MOLVAR_NO_INPUT); geef --yes mee om ja te antwoorden."},
        {"create with MOLVAR_NO_INPUT",
         {"create"},
         withVariable,
         "Er worden geen vragen gesteld (--no-input of MOLVAR_NO_INPUT); geef --yes mee om ja te antwoorden."},
    };
    // The rows share one database: each refusal has to leave it in place, or the next row would
    // meet another state.
    for (const Case &c : cases) {
        // "j" is typed, should anything ask.
        const AdminRun run = RunAdminOnTerminal(c.arguments + QStringList {"--settings", m_settings}, "j\n", c.env);
        EXPECT_EQ(run.exitCode, 2) << c.name << "\n" << run.describe();
        EXPECT_TRUE(run.out.contains(c.said)) << c.name << "\n" << run.describe();
        // "[j/N]" marks the prompt. Its absence shows that the typed "j" was never asked for,
        // which the exit code alone would not prove.
        EXPECT_FALSE(run.out.contains("[j/N]")) << c.name << "\n" << run.describe();
        EXPECT_TRUE(databaseExists()) << c.name;
    }
    // The same terminal without it is asked, and the answer counts.
    const AdminRun asked = RunAdminOnTerminal({"drop", "--settings", m_settings}, "j\n");
    // The counterpart of the rows above: with the same terminal and the same "j", the prompt
    // appears and the drop goes through. So it was the option or the variable that held the
    // question back, not a terminal the tool failed to recognise.
    EXPECT_EQ(asked.exitCode, 0) << asked.describe();
    EXPECT_TRUE(asked.out.contains("[j/N]")) << asked.describe();
    EXPECT_FALSE(databaseExists());
    // --yes still answers under --no-input.
    ASSERT_EQ(admin({"create"}).exitCode, 0);
    // Nothing is typed here, so the drop can get its consent only from --yes.
    const AdminRun yes = RunAdminOnTerminal({"drop", "--no-input", "--yes", "--settings", m_settings}, "");
    EXPECT_EQ(yes.exitCode, 0) << yes.describe();
    EXPECT_FALSE(databaseExists());
}

// The state of a site as "status" tells it, in each state a site goes through; each row also as text.
TEST_F(AdminStateTest, StatusOfASiteInEachState)
{
    // Where the data file would be if the server kept it at the site's own location; used after
    // the loop to show that it does not.
    const QString data = m_location + QStringLiteral("/MOLVAR_12.mdf");
    // One state of the site with what status must tell of it. setUp continues from the state the
    // previous row left, so the rows cannot be reordered or run on their own.
    struct Case
    {
        const char *name;
        std::function<void()> setUp;
        int exitCode;
        // A QJsonValue rather than a bool, so that a row can tell false from null.
        QJsonValue present;
        QJsonValue filesAtLocation;
        QJsonValue version;
        QJsonValue vatNumber;
        QJsonValue businessType;
        QString textLine; // a line of the text output
    };
    // A key that is absent reads as Undefined, which is not equal to Null. Comparing with this
    // value therefore also demands that the key is written.
    const QJsonValue null(QJsonValue::Null);
    const QList<Case> cases {
        {"no database", [] {}, 0, false, false, null, null, null,
         "Database MOLVAR_12: niet aanwezig; bestanden op de locatie: nee"},
        {"files at the location, not attached",
         [&] {
             // Detach takes the database off the server but leaves its files behind, which is the
             // state this row needs.
             ASSERT_EQ(admin({"create"}).exitCode, 0);
             ASSERT_EQ(admin({"detach", "--yes"}).exitCode, 0);
         },
         0, false, true, null, null, null, "Database MOLVAR_12: niet aanwezig; bestanden op de locatie: ja"},
        {"attached, courier columns (the fixture's), no version record",
         [&] {
             // Attach followed by drop clears the files of the previous row away. The database
             // built next lives in the server's own folder, so it is present while
             // files_at_location is false.
             ASSERT_EQ(admin({"attach"}).exitCode, 0);
             ASSERT_EQ(admin({"drop", "--yes"}).exitCode, 0);
             BuildSiteDatabase(m_server, QStringLiteral("MOLVAR_12"));
         },
         0, true, false, null, "NL001234567B01", "courier", "Bedrijfstype: koeriersbedrijf"},
        {"attached at 4.2.7 with taxi columns",
         [&] {
             // Only the version table is added, because the database of the previous row is still
             // there; buildSite() would try to build it a second time.
             exec(QStringLiteral("MOLVAR_12"),
                  QStringLiteral("CREATE TABLE DatabaseInstellingen (dat_id int IDENTITY(1,1) NOT NULL PRIMARY KEY, "
                                 "dat_versie varchar(10) NULL, dat_datum datetime NULL);\r\n"
                                 "INSERT INTO DatabaseInstellingen (dat_versie, dat_datum) VALUES ('4.2.7', "
                                 "'2024-01-02 03:04:05')"));
             // Changes the amount columns and leaves the version record alone, so this row sees
             // both the new version and the new business type.
             exec(QStringLiteral("MOLVAR_12"), BusinessTypeBatch(TBusinessKind::Taxi).join(QStringLiteral("\r\n")));
         },
         0, true, false, "4.2.7", "NL001234567B01", "taxi", "Versie: 4.2.7"},
        {"one column neither taxi nor courier",
         [&] {
             // Twice the amount is a formula that belongs to neither kind of company, so the type
             // becomes "other". The version stays 4.2.7 from the row before.
             exec(QStringLiteral("MOLVAR_12"),
                  QStringLiteral("Alter Table Planning Drop Column pla_netto;\r\n"
                                 "Alter Table Planning Add pla_netto As ([pla_bedrag]*2);"));
         },
         0, true, false, "4.2.7", "NL001234567B01", "other",
         "Bedrijfstype: anders (de bedragkolommen zijn niet die van een taxi- of koeriersbedrijf)"},
    };
    for (const Case &c : cases) {
        // Sets the state once for both runs below. That the text run sees the same state as the
        // JSON run relies on status being read-only.
        c.setUp();
        const AdminRun run = admin({"status", "--json"});
        const QJsonObject site = SiteObject(run);
        const std::string what = std::string(c.name) + "\n" + run.describe();
        EXPECT_EQ(run.exitCode, c.exitCode) << what;
        // With --json the site object is the whole output: no progress or text lines around it.
        EXPECT_EQ(run.outLines().size(), 1) << what;
        EXPECT_EQ(site.value("command"), "status") << what;
        EXPECT_EQ(site.value("result"), "done") << what;
        EXPECT_EQ(site.value("changed"), false) << what;
        EXPECT_EQ(site.value("site"), m_settings) << what;
        // toObject() on a missing key gives an empty object, so a lost "server" ends in a failed
        // comparison and not in a crash.
        EXPECT_EQ(site.value("server").toObject().value("reachable"), true) << what;
        EXPECT_EQ(site.value("server").toObject().value("encryption").toObject().value("session"), "login-only")
            << what;
        const QJsonObject database = site.value("database").toObject();
        EXPECT_EQ(database.value("name"), "MOLVAR_12") << what;
        EXPECT_EQ(database.value("present"), c.present) << what;
        EXPECT_EQ(database.value("files_at_location"), c.filesAtLocation) << what;
        EXPECT_EQ(site.value("version"), c.version) << what;
        EXPECT_EQ(site.value("vat_number"), c.vatNumber) << what;
        EXPECT_EQ(site.value("business_type"), c.businessType) << what;
        EXPECT_FALSE(HasQtNoise(run)) << what;
        const AdminRun text = admin({"status"});
        EXPECT_EQ(text.exitCode, c.exitCode) << c.name << "\n" << text.describe();
        // Compares whole lines, so text added before or after the expected line fails the row.
        EXPECT_TRUE(text.outLines().contains(c.textLine)) << c.name << "\n" << text.describe();
    }
    // Where the server keeps the files of an attached database, the server says so.
    const QJsonObject attached = SiteObject(admin({"status", "--json"})).value("database").toObject();
    EXPECT_TRUE(attached.value("data_file").toString().endsWith("MOLVAR_12.mdf"))
        << attached.value("data_file").toString().toStdString();
    // The database exists, yet no file is at the site's location: data_file has to come from the
    // server and cannot be put together from the settings.
    EXPECT_FALSE(QFileInfo::exists(data));

    // A server that cannot be reached: still one object, with the error; exit 1.
    const ClosedPort closed;
    // Port 0 would mean that no closed port was found, and the connection below would then test
    // nothing useful.
    ASSERT_NE(closed.port(), 0);
    // SQL Server notation: the port follows the address after a comma.
    m_fields.sqlServer = QStringLiteral("127.0.0.1,%1").arg(closed.port());
    m_settings = WriteSiteSettings(m_folder, m_fields);
    const AdminRun run = admin({"status", "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    ASSERT_EQ(run.outLines().size(), 1) << run.describe();
    const QJsonObject site = SiteObject(run);
    EXPECT_EQ(site.value("result"), "failed") << run.describe();
    EXPECT_EQ(site.value("server").toObject().value("reachable"), false) << run.describe();
    EXPECT_TRUE(site.value("server").toObject().value("error").toString().contains("Unable to connect"))
        << run.describe();
    EXPECT_FALSE(site.value("error").toString().isEmpty()) << run.describe();
    // Null and not false: without a connection it is unknown whether the database exists.
    EXPECT_EQ(site.value("database").toObject().value("present"), null) << run.describe();
    EXPECT_EQ(site.value("version"), null) << run.describe();
    EXPECT_EQ(site.value("business_type"), null) << run.describe();
}

// The bytes of every file under a folder, by relative path.
QMap<QString, QByteArray> FolderBytes(const QString &folder)
{
    QMap<QString, QByteArray> files;
    // Hidden and system files are included, so that a file the tool might leave behind shows up
    // too. Only files are listed; a new empty folder goes unnoticed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Relative paths as keys make two snapshots equal only if no file was added, removed or
        // altered.
        files.insert(QDir(folder).relativeFilePath(path), FileBytes(path));
    }
    return files;
}

// "status" with --remote and --update changes nothing: the settings file, the script folder and the database stay
// byte for byte, and the server got only statements that read.
TEST_F(AdminStateTest, StatusChangesNothing)
{
    FtpServer ftp;
    ASSERT_TRUE(ftp.start()) << ftp.errorString().toStdString();
    // Three cases against the database at 4.2.5: 4-2-6 is newer and also in the local folder,
    // 4-2-8 is newer and only on the server, and 4-2-4 is older and so left out of the expected
    // remote list.
    ASSERT_TRUE(ftp.putFile("4-2-6.sql", "CREATE TABLE t6 (a int)"));
    ASSERT_TRUE(ftp.putFile("4-2-8.sql", "CREATE TABLE t8 (a int)"));
    ASSERT_TRUE(ftp.putFile("4-2-4.sql", "CREATE TABLE t4 (a int)"));
    SiteExtras extras;
    extras.ftpServer = ftp.server();
    extras.ftpUser = ftp.user();
    extras.ftpPassword = ftp.password();
    m_settings = WriteSiteSettings(m_folder, m_fields, extras);
    buildSite(QStringLiteral("4.2.5"));
    // Written out of order, so that the pending list shows the tool's own sorting. The other two
    // cover the reasons to skip: notities.sql has no version in its name and 4-2-5 equals the
    // database's version.
    putScript(QStringLiteral("4-2-7.sql"), "CREATE TABLE t7 (a int)");
    putScript(QStringLiteral("4-2-6.sql"), "CREATE TABLE t6 (a int)");
    putScript(QStringLiteral("notities.sql"), "-- niets");
    putScript(QStringLiteral("4-2-5.sql"), "CREATE TABLE t5 (a int)");

    // Both snapshots come after all the preparation; anything written between here and the run
    // would be blamed on status.
    const QMap<QString, QByteArray> site = FolderBytes(m_folder);
    const QMap<QString, QByteArray> server = FolderBytes(m_server.dataDir());
    // Makes sure the snapshot holds the database file. Without it the later comparison could
    // succeed over a folder that says nothing about the database.
    ASSERT_TRUE(std::any_of(server.keyBegin(), server.keyEnd(),
                            [](const QString &path) { return path.endsWith("MOLVAR_12.mdf"); }));
    // Drops the statements of the preparation, with their CREATE and INSERT, so that what is read
    // back belongs to status alone.
    QFile::remove(m_statementLog);

    const AdminRun run = admin({"status", "--remote", "--update", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    const QJsonObject object = SiteObject(run);
    const QJsonObject scripts = object.value("scripts").toObject();
    EXPECT_EQ(scripts.value("pending").toArray(),
              QJsonArray({QJsonObject {{"name", "4-2-6.sql"}, {"version", "4.2.6"}, {"signature", "unchecked"}},
                          QJsonObject {{"name", "4-2-7.sql"}, {"version", "4.2.7"}, {"signature", "unchecked"}}}))
        << run.describe();
    EXPECT_EQ(scripts.value("skipped").toArray(),
              QJsonArray({QJsonObject {{"name", "4-2-5.sql"}, {"reason", "niet nieuwer dan de database"}},
                          QJsonObject {{"name", "notities.sql"}, {"reason", "de naam is geen versie"}}}))
        << run.describe();
    EXPECT_EQ(object.value("remote").toObject().value("scripts").toArray(),
              QJsonArray({QJsonObject {{"name", "4-2-6.sql"}, {"local", true}},
                          QJsonObject {{"name", "4-2-8.sql"}, {"local", false}}}))
        << run.describe();
    // No update server is set for this site: the check says so, and the rest of the state stands.
    EXPECT_EQ(object.value("update").toObject().value("check"), "not_configured") << run.describe();

    EXPECT_EQ(FolderBytes(m_folder), site);
    EXPECT_EQ(FolderBytes(m_server.dataDir()), server);
    const QStringList sent = statements();
    // Without this check an empty or missing log would pass the loop below unseen.
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_TRUE(sent.filter("sys.computed_columns").size() == 1) << sent.join("\n").toStdString();
    // Looks only at the first word, so "SELECT 1; DROP TABLE x" would pass here; the second
    // pattern, which searches the whole statement, catches that one.
    static const QRegularExpression reads(QStringLiteral(R"(^\s*(SELECT|select|USE|SET)\b)"));
    // The word boundaries keep names such as create_date out: the underscore counts as part of the
    // word.
    static const QRegularExpression writes(
        QStringLiteral(R"(\b(INSERT|UPDATE|DELETE|CREATE|ALTER|DROP|EXEC|EXECUTE|MERGE|TRUNCATE|GRANT)\b)"),
        QRegularExpression::CaseInsensitiveOption);
    for (const QString &statement : sent) {
        EXPECT_TRUE(reads.match(statement).hasMatch()) << statement.toStdString();
        EXPECT_FALSE(writes.match(statement).hasMatch()) << statement.toStdString();
    }
}

// The dry run tells what the run that follows it does: the same scripts, in the same order, with the same versions;
// it runs nothing and asks the database only for its version.
TEST_F(AdminStateTest, DryRunForetellsTheRealRun)
{
    buildSite(QStringLiteral("4.2.5"));
    // 4-2-10 is there for the order: compared as text it would come before 4-2-6, compared as
    // numbers it comes after 4-2-9. The older 4-2-4 and the name without a version must both be
    // skipped.
    putScript(QStringLiteral("4-2-10.sql"), "CREATE TABLE t10 (a int)");
    putScript(QStringLiteral("4-2-6.sql"), "CREATE TABLE t6 (a int)");
    putScript(QStringLiteral("4-2-9.sql"), "CREATE TABLE t9 (a int)");
    putScript(QStringLiteral("4-2-4.sql"), "CREATE TABLE t4 (a int)");
    putScript(QStringLiteral("lees-mij.sql"), "-- niets");
    const QMap<QString, QByteArray> before = FolderBytes(m_folder);
    // Leaves only the statements of the dry run in the log.
    QFile::remove(m_statementLog);

    // No --yes and no terminal: a dry run asks nothing, so it needs none.
    const AdminRun dry = admin({"scripts", "run", "--dry-run", "--json"});
    ASSERT_EQ(dry.exitCode, 0) << dry.describe();
    EXPECT_EQ(FolderBytes(m_folder), before);
    for (const QString &statement : statements())
        EXPECT_TRUE(statement.trimmed().startsWith("select * from DatabaseInstellingen")) << statement.toStdString();
    const QJsonObject site = SiteObject(dry);
    EXPECT_EQ(site.value("dry_run"), true) << dry.describe();
    EXPECT_EQ(site.value("result"), "done") << dry.describe();
    EXPECT_EQ(site.value("changed"), false) << dry.describe();
    // "changed" tells what happened and "would_change" what the real run would do, so a dry run
    // with pending scripts has false for the first and true for the second.
    EXPECT_EQ(site.value("would_change"), true) << dry.describe();
    EXPECT_EQ(site.value("version_before"), "4.2.5") << dry.describe();
    EXPECT_EQ(site.value("version_after"), "4.2.10") << dry.describe();
    EXPECT_EQ(site.value("scripts").toArray(), QJsonArray({"4-2-6.sql", "4-2-9.sql", "4-2-10.sql"})) << dry.describe();

    // (script, version after) of the lines that ran or would run, and the skipped ones, as each run told them.
    const auto steps = [](const AdminRun &run, const QString &result, const QString &versionKey) {
        QStringList out;
        for (const QString &line : run.outLines()) {
            const QJsonObject object = JsonLine(line);
            // Only the lines about one script have the key "script"; the closing site object has
            // "scripts" and falls out here. Giving "reason" as the key lets the same helper
            // collect skipped scripts.
            if (object.contains("script") && object.value("result") == result)
                out << object.value("script").toString() + " " + object.value(versionKey).toString();
        }
        return out;
    };
    // Starts from the very state the dry run saw, since that run changed nothing. This makes the
    // two outputs comparable.
    const AdminRun real = admin({"scripts", "run", "--yes", "--json"});
    ASSERT_EQ(real.exitCode, 0) << real.describe();
    // The dry run calls the version "version_after" and the real run "version"; the values and
    // their order must agree.
    EXPECT_EQ(steps(dry, "would-run", "version_after"), steps(real, "done", "version")) << real.describe();
    // Pins the list itself, because two empty lists would also be equal.
    EXPECT_EQ(steps(dry, "would-run", "version_after"),
              QStringList({"4-2-6.sql 4.2.6", "4-2-9.sql 4.2.9", "4-2-10.sql 4.2.10"}));
    EXPECT_EQ(steps(dry, "skipped", "reason"), steps(real, "skipped", "reason"));
    EXPECT_EQ(SiteObject(real).value("version_after"), site.value("version_after")) << real.describe();
    EXPECT_EQ(SiteObject(real).value("changed"), true) << real.describe();
    EXPECT_EQ(SiteObject(real).value("after").toObject().value("version"), "4.2.10") << real.describe();

    // Nothing left: the dry run would change nothing. A version record that is no version: refused, exit 1.
    AdminRun again = admin({"scripts", "run", "--dry-run", "--json"});
    EXPECT_EQ(again.exitCode, 0) << again.describe();
    EXPECT_EQ(SiteObject(again).value("would_change"), false) << again.describe();
    // Gives the next runs something pending, so the refusal below comes from the version record
    // and not from a lack of work.
    putScript(QStringLiteral("4-2-11.sql"), "CREATE TABLE t11 (a int)");
    exec(QStringLiteral("MOLVAR_12"),
         QStringLiteral("UPDATE DatabaseInstellingen SET dat_versie = 'proef' WHERE dat_id = 1"));
    again = admin({"scripts", "run", "--dry-run", "--json"});
    EXPECT_EQ(again.exitCode, 1) << again.describe();
    EXPECT_EQ(SiteObject(again).value("result"), "refused") << again.describe();
    // A named script that is not there: refused as well.
    exec(QStringLiteral("MOLVAR_12"),
         QStringLiteral("UPDATE DatabaseInstellingen SET dat_versie = '4.2.10' WHERE dat_id = 1"));
    // The record holds a proper version again, so only the unknown name can cause this refusal.
    again = admin({"scripts", "run", "--dry-run", "4-9-9.sql"});
    EXPECT_EQ(again.exitCode, 1) << again.describe();
    again = admin({"scripts", "run", "--dry-run"});
    EXPECT_EQ(again.exitCode, 0) << again.describe();
    EXPECT_TRUE(again.outLines().contains(
        "Zou uitvoeren: 4-2-11.sql (versie 4.2.10 -> 4.2.11, handtekening: niet gecontroleerd (geen sleutel))"))
        << again.describe();
}

// Every command that changes a site says whether it did, with the value before and after; asked for what already
// holds, it still runs and says changed false.
TEST_F(AdminStateTest, ChangedWithTheValuesBeforeAndAfter)
{
    // For commands that must succeed: runs them with --json and returns the site object. A command
    // expected to fail goes through admin() directly, as the detach below does.
    const auto json = [this](const QStringList &arguments) {
        const AdminRun run = admin(arguments + QStringList {"--json"});
        EXPECT_EQ(run.exitCode, 0) << arguments.join(' ').toStdString() << "\n" << run.describe();
        return SiteObject(run);
    };
    // The objects are compared whole, so an extra key in "before" or "after" fails the test as
    // well.
    const auto state = [](bool present, bool files) {
        return QJsonObject {{"database_present", present}, {"files_at_location", files}};
    };
    struct Step
    {
        QStringList arguments;
        bool changed;
        QJsonObject before;
        QJsonObject after;
    };
    // A chain in which each step starts from the "after" of the one before. Create goes from
    // nothing to a database with files, detach keeps the files, attach takes them up again, and
    // drop removes both.
    const QList<Step> lifecycle {
        {{"create"}, true, state(false, false), state(true, true)},
        {{"detach", "--yes"}, true, state(true, true), state(false, true)},
        {{"attach"}, true, state(false, true), state(true, true)},
        {{"drop", "--yes"}, true, state(true, true), state(false, false)},
    };
    for (const Step &step : lifecycle) {
        const QJsonObject object = json(step.arguments);
        const std::string what = step.arguments.join(' ').toStdString();
        EXPECT_EQ(object.value("changed"), step.changed) << what;
        EXPECT_EQ(object.value("before"), step.before) << what;
        EXPECT_EQ(object.value("after"), step.after) << what;
    }
    // Detach of a database that is not there: the server refuses, nothing changed.
    const AdminRun detach = admin({"detach", "--yes", "--json"});
    EXPECT_EQ(detach.exitCode, 1) << detach.describe();
    EXPECT_EQ(SiteObject(detach).value("changed"), false) << detach.describe();

    buildSite(QStringLiteral("4.2.5"));
    QJsonObject vat = json({"vat", "BE0123456789"});
    EXPECT_EQ(vat.value("changed"), true);
    // The value before comes from the database; the settings hold NL009988776B01.
    EXPECT_EQ(vat.value("before"), QJsonObject({{"vat_number", "NL001234567B01"}}));
    EXPECT_EQ(vat.value("after"), QJsonObject({{"vat_number", "BE0123456789"}}));
    vat = json({"vat", "BE0123456789"});
    EXPECT_EQ(vat.value("changed"), false);
    EXPECT_EQ(vat.value("before"), vat.value("after"));

    m_fields.database = QStringLiteral("MOLVAR_12");
    // Written before the fields are altered below, so this site keeps the old P_ZOSID and password
    // while the other site gets the new ones.
    m_settings = WriteSiteSettings(m_folder, m_fields);
    QJsonObject type = json({"business-type", "taxi", "--yes"});
    EXPECT_EQ(type.value("changed"), true);
    EXPECT_EQ(type.value("before"), QJsonObject({{"business_type", "courier"}}));
    EXPECT_EQ(type.value("after"), QJsonObject({{"business_type", "taxi"}}));
    type = json({"business-type", "taxi", "--yes"});
    EXPECT_EQ(type.value("changed"), false);

    // A transfer file: the fields that changed by name, the secrets' values never.
    const QString file = m_dir.path() + QStringLiteral("/ander.zmd");
    m_fields.zosId = QStringLiteral("77");
    m_fields.paswoord = QStringLiteral("Ander-Geheim");
    const QString otherFolder = m_dir.path() + QStringLiteral("/ander/");
    // Written from the same m_fields apart from the two fields just changed, which is why exactly
    // two names are expected in changed_fields.
    const QString otherSettings = WriteSiteSettings(otherFolder, m_fields);
    // Runs without the fixture's helper, which would add this site's own --settings.
    const AdminRun save = RunAdmin({"transfer", "save", file, "--settings", otherSettings, "--json"});
    EXPECT_EQ(SiteObject(save).value("changed"), true) << save.describe();
    const AdminRun open = admin({"transfer", "open", file, "--json"});
    EXPECT_EQ(open.exitCode, 0) << open.describe();
    QJsonObject opened = SiteObject(open);
    EXPECT_EQ(opened.value("changed"), true);
    EXPECT_EQ(opened.value("changed_fields"), QJsonArray({"P_PASWOORD", "P_ZOSID"})) << open.describe();
    // The password did change, but it is reported by name alone; before and after carry only the
    // field that is no secret.
    EXPECT_EQ(opened.value("before"), QJsonObject({{"P_ZOSID", "12"}})) << open.describe();
    EXPECT_EQ(opened.value("after"), QJsonObject({{"P_ZOSID", "77"}})) << open.describe();
    EXPECT_FALSE(open.out.contains("Ander-Geheim")) << open.describe();
    // Opening the same file again finds every field already equal, so the list of changed fields
    // is empty.
    opened = json({"transfer", "open", file});
    EXPECT_EQ(opened.value("changed"), false);
    EXPECT_EQ(opened.value("changed_fields"), QJsonArray());
}

// One documented kind of JSON object: the command (with " --dry-run", " (per script)") and its key paths.
struct DocumentedKeys
{
    QString entry;
    QString line; // as the manual page writes the list
    // The keys that must be present. A key written with a trailing "?" is optional and is left
    // out.
    QStringList always; // without "?"
};

// The JSON-SLEUTELS section of the manual page.
QList<DocumentedKeys> ManualKeys()
{
    QList<DocumentedKeys> entries;
    const QStringList lines = QString::fromUtf8(FileBytes(QStringLiteral(MOLVAR_ADMIN_MANUAL))).split(u'\n');
    // The page source writes a hyphen as "\-". If the heading is missing the index is -1, the loop
    // does not run and the empty result fails the caller's minimum of 20 entries.
    const qsizetype start = lines.indexOf(QStringLiteral(".SH JSON\\-SLEUTELS"));
    // The bound leaves room for the two lines read after each ".TP".
    for (qsizetype i = start; start >= 0 && i + 2 < lines.size(); ++i) {
        // The next section heading ends the list; the test on i lets the section's own heading
        // through.
        if (lines.at(i).startsWith(QLatin1String(".SH")) && i > start)
            break;
        if (lines.at(i) != QLatin1String(".TP") || !lines.at(i + 1).startsWith(QLatin1String(".B ")))
            continue;
        DocumentedKeys keys;
        // Turns ".B scripts run \-\-dry\-run" into "scripts run --dry-run".
        keys.entry = lines.at(i + 1).mid(3).replace(QLatin1String("\\-"), QLatin1String("-"));
        keys.line = lines.at(i + 2);
        for (const QString &key : keys.line.split(QStringLiteral(", ")))
            if (!key.endsWith(u'?'))
                keys.always << key;
        entries << keys;
    }
    return entries;
}

// Whether the object has the key path ("a.b", "a[].c": c in every element of the list a).
bool HasKey(const QJsonValue &value, QStringView path)
{
    // The path is used up, so the key was found. Its value does not matter: null counts as
    // present.
    if (path.isEmpty())
        return true;
    // Takes one step of the path and recurses on the rest. For "pending[].name" the head is
    // "pending[]" and the rest "name"; the brackets are cut off, and each element of "pending"
    // must then have "name".
    const qsizetype dot = path.indexOf(u'.');
    QStringView head = dot < 0 ? path : path.left(dot);
    const QStringView rest = dot < 0 ? QStringView() : path.mid(dot + 1);
    const bool list = head.endsWith(QLatin1String("[]"));
    if (list)
        head.chop(2);
    const QJsonObject object = value.toObject();
    if (!value.isObject() || !object.contains(head.toString()))
        return false;
    const QJsonValue inner = object.value(head.toString());
    if (!list)
        return HasKey(inner, rest);
    if (!inner.isArray())
        return false;
    const QJsonArray elements = inner.toArray();
    // An empty list passes, since it has no element that lacks the key.
    return std::all_of(elements.begin(), elements.end(),
                       [&](const QJsonValue &element) { return HasKey(element, rest); });
}

// The documented keys are a promise: every kind of object that the commands write carries them (run here against
// the stand-in and pyftpdlib), and --help and the README list the same keys as the manual page.
TEST_F(AdminStateTest, DocumentedJsonKeysArePresent)
{
    const QList<DocumentedKeys> documented = ManualKeys();
    // Guards against a manual page that no longer parses: with no entries the loops below would
    // check nothing.
    ASSERT_GE(documented.size(), 20);
    const QString readme = QString::fromUtf8(FileBytes(QStringLiteral(MOLVAR_README)));
    for (const DocumentedKeys &keys : documented) {
        EXPECT_TRUE(readme.contains("- `" + keys.entry + "`: " + keys.line + "\n")) << keys.entry.toStdString();
        // This entry holds the keys common to all commands; it is no command itself and has no
        // --help.
        if (keys.entry == QLatin1String("alle opdrachten"))
            continue;
        // Reduces an entry to the command words: "scripts run --dry-run (per script)" becomes
        // "scripts run", whose help has to list all its variants.
        QStringList command = keys.entry.section(QStringLiteral(" ("), 0, 0).split(u' ');
        command.removeAll(QStringLiteral("--dry-run"));
        const AdminRun help = RunAdmin(command + QStringList {"--help"});
        EXPECT_TRUE(help.out.contains("  " + keys.entry + ": " + keys.line + "\n")) << keys.entry.toStdString() << "\n"
                                                                                    << help.describe();
    }

    FtpServer ftp;
    ASSERT_TRUE(ftp.start()) << ftp.errorString().toStdString();
    ASSERT_TRUE(ftp.putFile("4-2-6.sql", "CREATE TABLE t6 (a int)"));
    SiteExtras extras;
    extras.ftpServer = ftp.server();
    extras.ftpUser = ftp.user();
    extras.ftpPassword = ftp.password();
    m_settings = WriteSiteSettings(m_folder, m_fields, extras);

    // The objects of every run, by the documented kind they are.
    QMap<QString, QList<QJsonObject>> seen;
    const auto run = [&](const QStringList &arguments) {
        const AdminRun result = admin(arguments + QStringList {"--json"});
        // Exit code 2 would mean that the command was refused as called, so that this test itself
        // asks for the wrong thing. Exit code 1 is let through here.
        EXPECT_NE(result.exitCode, 2) << arguments.join(' ').toStdString() << "\n" << result.describe();
        // The commands under scripts and transfer have two words and the others one, so {"vat",
        // "BE0123456789"} is filed under "vat". The result has to be spelled exactly like the
        // entry in the manual page.
        QString kind
            = arguments.mid(0, arguments.value(0) == "scripts" || arguments.value(0) == "transfer" ? 2 : 1).join(u' ');
        if (arguments.contains("--dry-run"))
            kind += QStringLiteral(" --dry-run");
        for (const QString &line : result.outLines()) {
            const QJsonObject object = JsonLine(line);
            seen[object.contains("script") ? kind + QStringLiteral(" (per script)") : kind] << object;
        }
    };
    run({"status"});
    run({"create"});
    run({"detach", "--yes"});
    run({"attach"});
    run({"drop", "--yes"});
    // Possible only after the drop above, which frees the name MOLVAR_12.
    buildSite(QStringLiteral("4.2.5"));
    putScript(QStringLiteral("4-2-7.sql"), "CREATE TABLE t7 (a int)");
    putScript(QStringLiteral("notities.sql"), "-- niets");
    run({"status", "--remote"});
    run({"test"});
    run({"company"});
    run({"vat", "BE0123456789"});
    run({"scripts", "pending"});
    run({"scripts", "fetch"});
    // Before the real run, while there are still scripts to tell about; afterwards there might be
    // no line per script.
    run({"scripts", "run", "--dry-run"});
    run({"scripts", "run", "--yes"});
    const QString file = m_dir.path() + QStringLiteral("/site.zmd");
    run({"transfer", "save", file});
    run({"transfer", "open", file});
    m_fields.database = QStringLiteral("MOLVAR_12");
    m_settings = WriteSiteSettings(m_folder, m_fields, extras);
    run({"business-type", "taxi", "--yes"});

    // The update commands need an update server with a release on offer; they are not run here.
    const QStringList notRunHere {"update check", "update download", "update install"};
    for (const DocumentedKeys &keys : documented) {
        // Only their objects go unchecked; the README and --help were compared for these entries
        // as well.
        if (notRunHere.contains(keys.entry))
            continue;
        // Common keys and keys per script must be in every object, whatever its result. The other
        // keys of a command are promised only when its result is "done".
        const bool everyObject = keys.entry == QLatin1String("alle opdrachten") || keys.entry.endsWith("(per script)");
        QList<QJsonObject> objects;
        if (keys.entry == QLatin1String("alle opdrachten")) {
            for (auto it = seen.cbegin(); it != seen.cend(); ++it)
                if (!it.key().endsWith("(per script)"))
                    objects += it.value();
        } else {
            for (const QJsonObject &object : seen.value(keys.entry))
                if (everyObject || object.value("result") == "done")
                    objects << object;
        }
        // An entry added to the manual page fails here until a run above produces its object or it
        // is named in notRunHere.
        EXPECT_FALSE(objects.isEmpty()) << "no object of " << keys.entry.toStdString();
        for (const QJsonObject &object : std::as_const(objects))
            for (const QString &key : keys.always)
                EXPECT_TRUE(HasKey(object, key))
                    << keys.entry.toStdString() << ": " << key.toStdString() << " missing in "
                    << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    }
}

} // namespace
