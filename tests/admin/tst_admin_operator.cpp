// molvar-admin as an administrator meets it over SSH or from cron: messages that name the site, server or database
// and say what to fix, one command at a time per site, a Ctrl+C that lets the running script finish, a new site
// from a transfer file, and JSON that carries what a command found. Run as a process against the stand-in and
// pyftpdlib.
#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "AdminTestSupport.h"
#include "ConnectionString.h"
#include "FtpServer.h"
#include "ScriptRun.h"
#include "SiteDatabase.h"
#include "SiteLock.h"
#include "SqlServerStandIn.h"
#include "TransferFile.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class AdminOperatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The key has to be in place before rewrite() stores the passwords: the program must later
        // open them with the key that sealed them.
        UseOwnProtectionKey(m_dir);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(m_server.start()) << m_server.errorString().toStdString();
        ASSERT_TRUE(m_ftp.start()) << m_ftp.errorString().toStdString();
        // The trailing slash is needed: folder and file names are appended to m_folder without a
        // separator.
        m_folder = m_dir.path() + QStringLiteral("/site/");
        QDir().mkpath(m_folder + QStringLiteral("Databases"));
        QDir().mkpath(m_folder + QStringLiteral("SQLOnlineScripts"));
        m_fields = StandInSiteFields(m_server, m_folder + QStringLiteral("Databases"));
        rewrite();
    }

    // Writes the settings file afresh from m_fields and the FTP server's real login. A test that
    // changes m_fields must call this before the program can see the change; calling it again also
    // puts back the good FTP login.
    void rewrite()
    {
        SiteExtras extras;
        extras.ftpServer = m_ftp.server();
        extras.ftpUser = m_ftp.user();
        extras.ftpPassword = m_ftp.password();
        m_settings = WriteSiteSettings(m_folder, m_fields, extras);
    }

    // Runs one text on a connection of its own that ends with the call. A failing statement leaves
    // as an exception, which hasTable() turns into an answer and which elsewhere fails the test.
    void exec(const QString &database, const QString &text)
    {
        TADOConnection connection;
        // The values go by position: password, user, database, server. They are all strings, so a
        // swapped pair would still compile.
        connection.setConnectionString(
            BuildConnectionString({m_server.password(), m_server.user(), database, m_server.dataSource()}));
        TADOCommand command;
        command.setConnection(&connection);
        command.setCommandText(text);
        command.Execute();
    }

    // The site database at 4.2.5 with its version record.
    void makeSiteDatabase()
    {
        // Created from master, since MOLVAR_12 cannot be connected to before it exists.
        exec(QStringLiteral("master"), QStringLiteral("CREATE DATABASE MOLVAR_12"));
        // The single row at 4.2.5 makes 4-2-6.sql the next newer script, which the run tests count
        // on.
        exec(QStringLiteral("MOLVAR_12"),
             QStringLiteral("CREATE TABLE DatabaseInstellingen (dat_id int IDENTITY(1,1) NOT NULL PRIMARY KEY, "
                            "dat_versie varchar(10) NULL, dat_datum datetime NULL);\r\n"
                            "INSERT INTO DatabaseInstellingen (dat_versie, dat_datum) VALUES ('4.2.5', "
                            "'2024-01-02 03:04:05')"));
    }

    // Reads the stamp from the database itself, so a test can tell a script that was stamped from
    // one that was merely reported as done.
    QString version()
    {
        return ReadDatabaseVersion(BuildConnectionString({m_server.password(), m_server.user(),
                                                          QStringLiteral("MOLVAR_12"), m_server.dataSource()}),
                                   15);
    }

    // Counts the rows and takes an error as "no such table". Any EMolvarError gives false, a
    // failed connection too, so a false says something about the table only while the server
    // answers.
    bool hasTable(const QString &table)
    {
        try {
            exec(QStringLiteral("MOLVAR_12"), QStringLiteral("SELECT COUNT(*) FROM ") + table);
            return true;
        } catch (const EMolvarError &) {
            return false;
        }
    }

    // The file is closed on return, so a process started afterwards reads the whole text. The name
    // matters as much as the text: 4-2-6.sql is stamped as 4.2.6.
    void putLocal(const QString &name, const QByteArray &text)
    {
        QFile file(m_folder + QStringLiteral("SQLOnlineScripts/") + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // Returns while the program is still running, unlike RunAdmin, which hands back a finished
    // run. The fixture owns the process, so callers must not delete the pointer. With the null
    // device as input no question can be answered, hence the --yes in the calls.
    QProcess *startAdmin(const QStringList &arguments)
    {
        auto *process = new QProcess;
        process->setProcessEnvironment(AdminEnvironment());
        process->setStandardInputFile(QProcess::nullDevice());
        process->start(QStringLiteral(MOLVAR_ADMIN_PROGRAM), arguments);
        m_processes.emplace_back(process);
        return process;
    }

    // Tests the condition before the deadline, so one that already holds returns at once. It
    // sleeps without running an event loop: a condition that depends on process output has to
    // fetch that output itself.
    template<typename Condition> static bool waitFor(Condition condition, int milliseconds = 30000)
    {
        QDeadlineTimer deadline(milliseconds);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    QTemporaryDir m_dir;
    SqlServerStandIn m_server;
    FtpServer m_ftp;
    QString m_folder;
    TSettingsFields m_fields;
    QString m_settings;
    // Declared last and so destroyed first: a process still running after a failed assertion is
    // ended before the servers and the temporary folder disappear.
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// Each fault as an administrator meets it: the exit code, the stream, and a message that says where and what.
TEST_F(AdminOperatorTest, FailuresNameTheSiteServerOrDatabaseAndSayWhatToFix)
{
    // A port this test holds (bound, never listening): a connection to it is refused, and no other test takes it.
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    // Keeps the port taken until the test ends, also when an assertion returns early.
    const auto closeHeld = qScopeGuard([held] { ::close(held); });
    // Zeroed, so the port is 0 and the system picks a free one; getsockname() below tells which.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int heldPort = ntohs(address.sin_port);
    // SQL Server notation puts a comma between host and port; the expected message repeats this
    // form and also names the two parts separately.
    const QString deadServer = QStringLiteral("127.0.0.1,%1").arg(heldPort);

    struct Case
    {
        const char *name;
        // Runs before the settings are written: a change to the fields reaches the program through
        // the file, a change to the environment directly.
        std::function<void(TSettingsFields &, QProcessEnvironment &)> arrange;
        QStringList arguments;
        int exitCode;
        bool onStandardOutput;
        QString said; // a line (or the start of one) of that stream
    };
    const QList<Case> cases {
        {"a server that does not answer",
         [&](TSettingsFields &f, QProcessEnvironment &) { f.sqlServer = deadServer; },
         {"test"},
         1,
         false,
         QStringLiteral("De SQL Server %1 (poort %2 op 127.0.0.1) is niet bereikbaar. Draait de server, en luistert "
                        "ze op poort %2?")
             .arg(deadServer)
             .arg(heldPort)},
        {"a password sealed with another user's key",
         [&](TSettingsFields &, QProcessEnvironment &env) {
             // Changes the key for the started program alone. The settings file is still sealed
             // with the test's own key, so the two no longer match.
             env.insert("MOLVAR_PROTECTION_KEY", m_dir.path() + "/ander/protection.key");
         },
         {"test"},
         1,
         false,
         QStringLiteral("Er is geen wachtwoord gestuurd: het bewaarde wachtwoord in %1 kon niet geopend worden")
             .arg(m_settings)},
        {"a VAT number that is not there",
         [](TSettingsFields &f, QProcessEnvironment &) { f.btwNummer.clear(); },
         {"vat"},
         1,
         false,
         "Er is geen BTW nummer: geef het als argument (vat NUMMER) of zet BTWnummer_Text in het "
         "instellingenbestand."},
        {"a mistyped command",
         [](TSettingsFields &, QProcessEnvironment &) {},
         {"tset"},
         2,
         false,
         "molvar-admin: onbekende opdracht \"tset\"; bedoelt u \"test\"?"},
        {"a mistyped script command",
         [](TSettingsFields &, QProcessEnvironment &) {},
         {"scripts", "rn"},
         2,
         false,
         "molvar-admin: onbekende opdracht \"scripts rn\"; bedoelt u \"scripts run\"?"},
        {"an unknown option",
         [](TSettingsFields &, QProcessEnvironment &) {},
         {"test", "--bogus"},
         2,
         false,
         "molvar-admin: onbekende optie: bogus"},
        {"--yes where nothing is asked",
         [](TSettingsFields &, QProcessEnvironment &) {},
         {"transfer", "save", "x.zmd", "--yes"},
         2,
         false,
         "molvar-admin: \"transfer save\" vraagt niets; --yes hoort er niet bij"},
        {"the help of a group",
         [](TSettingsFields &, QProcessEnvironment &) {},
         {"scripts", "--help"},
         0,
         true,
         "  scripts run [NAAM...]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case alters m_fields, rewrite() puts that on disk, and the copy then restores the
        // fields. The file keeps the fault for this run, while the next case starts from good
        // values.
        const TSettingsFields good = m_fields;
        QProcessEnvironment env = AdminEnvironment();
        c.arrange(m_fields, env);
        rewrite();
        m_fields = good;
        const AdminRun run = RunAdmin(c.arguments + QStringList {"--settings", m_settings}, env);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.describe();
        const QStringList lines = c.onStandardOutput ? run.outLines() : run.errLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
            return line.startsWith(c.said);
        })) << run.describe();
        EXPECT_FALSE(HasQtNoise(run)) << run.describe();
    }
    // Removes whatever the last case left in the file, so the part below does not depend on the
    // order of the cases.
    rewrite();

    // A script server that refuses the login is named.
    ChangeSiteSettings(m_folder, [&](TSettingsStore &store) {
        store.setFtpSettings(m_ftp.server(), QStringLiteral("iemand"), QStringLiteral("fout"));
    });
    // With the database present, the refused FTP login is the fault that gets reported first.
    makeSiteDatabase();
    const AdminRun run = RunAdmin({"scripts", "pending", "--settings", m_settings});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.errLines().value(0).startsWith("Script server " + m_ftp.server() + ": ")) << run.describe();
}

// With several sites every line says whose it is, and the summary line carries the reason of a failure; a question
// names the database and the server.
TEST_F(AdminOperatorTest, ManySitesTagTheirLinesAndQuestionsNameTheDatabase)
{
    const QString missing = m_dir.path() + QStringLiteral("/weg/MolvarSQLServer.xml");
    AdminRun run = RunAdmin({"test", "--settings", m_settings, "--settings", missing});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    QStringList lines = run.outLines();
    // The line about encryption is set aside so that the remaining lines can be compared exactly.
    lines.removeIf([](const QString &line) { return line.contains(": Versleuteling: "); });
    // One good and one missing site give exit 1, yet the good site is still reported as succeeded.
    // The reason for the failure appears twice: in the summary here and, tagged with its site, on
    // standard error.
    EXPECT_EQ(lines,
              QStringList({m_settings + ": Database met succes geopend", "Site " + m_settings + ": gelukt",
                           "Site " + missing + ": mislukt: Het instellingenbestand " + missing + " bestaat niet."}))
        << run.describe();
    EXPECT_EQ(run.errLines(), QStringList {missing + ": Het instellingenbestand " + missing + " bestaat niet."})
        << run.describe();

    ASSERT_EQ(RunAdmin({"create", "--settings", m_settings}).exitCode, 0);
    // A terminal is needed for the question to be asked at all; the answer "n" declines it, which
    // ends in exit 1.
    run = RunAdminOnTerminal({"drop", "--settings", m_settings}, "n\n");
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.out.contains(QStringLiteral("De database MOLVAR_12 op %1 verwijderen, met haar bestanden? [j/N]")
                                     .arg(m_server.dataSource())))
        << run.describe();
}

// JSON carries what company, update check and download found; the company's portal password and PIN code only when
// asked for.
TEST_F(AdminOperatorTest, CompanyJsonCarriesItsFieldsAndSecretsOnlyWhenAsked)
{
    ASSERT_NO_THROW(BuildSiteDatabase(m_server, "MOLVAR_12"));
    AdminRun run = RunAdmin({"company", "--json", "--settings", m_settings});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    QJsonObject object = QJsonDocument::fromJson(run.outLines().value(0).toUtf8()).object();
    // Also proves that the JSON was parsed: the checks for absent keys below would pass on an
    // empty object too.
    EXPECT_EQ(object.value("vat_number").toString(), "NL001234567B01") << run.describe();
    EXPECT_FALSE(object.value("portal_login").toString().isEmpty()) << run.describe();
    EXPECT_FALSE(object.contains("portal_password"));
    EXPECT_FALSE(object.contains("pin_code"));
    run = RunAdmin({"company", "--json", "--show-secrets", "--settings", m_settings});
    object = QJsonDocument::fromJson(run.outLines().value(0).toUtf8()).object();
    EXPECT_TRUE(object.contains("portal_password")) << run.describe();
    EXPECT_TRUE(object.contains("pin_code")) << run.describe();
}

// Two runs at once on one site: exactly one runs the script, the other refuses at once naming the holder.
TEST_F(AdminOperatorTest, TwoRunsAtOnceOnOneSiteOnlyOneRuns)
{
    makeSiteDatabase();
    // Three steps the test can observe: gestart shows that the script has begun, the delay keeps
    // it under way, and t6 shows that it reached its end.
    putLocal("4-2-6.sql", "CREATE TABLE gestart (a int);\r\nWAITFOR DELAY '00:00:03';\r\nCREATE TABLE t6 (a int)");
    QProcess *first = startAdmin({"scripts", "run", "--yes", "--settings", m_settings});
    ASSERT_TRUE(waitFor([&] { return hasTable("gestart"); }));

    // Started within the delay, while the first process still holds the site.
    const AdminRun second = RunAdmin({"scripts", "run", "--yes", "--settings", m_settings});
    EXPECT_EQ(second.exitCode, 1) << second.describe();
    // The process id has to be read before waitForFinished(), as QProcess reports 0 once the
    // process has ended.
    EXPECT_TRUE(second.err.contains(
        QStringLiteral("De site wordt al gewijzigd door proces %1 (molvar-admin)").arg(first->processId())))
        << second.describe();

    ASSERT_TRUE(first->waitForFinished(60000));
    EXPECT_EQ(first->exitCode(), 0) << first->readAllStandardError().toStdString();
    EXPECT_EQ(version(), "4.2.6");
    // The lock is free again once its holder has ended.
    putLocal("4-2-7.sql", "CREATE TABLE t7 (a int)");
    EXPECT_EQ(RunAdmin({"scripts", "run", "--yes", "--settings", m_settings}).exitCode, 0);
    EXPECT_EQ(version(), "4.2.7");
}

// Ctrl+C in the middle of a long script: the script completes and is stamped, no further script starts, the user is
// told, and the process ends by the signal.
TEST_F(AdminOperatorTest, InterruptedRunFinishesTheScriptUnderWayAndStartsNoOther)
{
    makeSiteDatabase();
    putLocal("4-2-6.sql", "CREATE TABLE gestart (a int);\r\nWAITFOR DELAY '00:00:03';\r\nCREATE TABLE t6 (a int)");
    putLocal("4-2-7.sql", "CREATE TABLE t7 (a int)");
    QProcess *run = startAdmin({"scripts", "run", "--yes", "--settings", m_settings});
    // Signalling before the script is under way would test an interruption between scripts instead
    // of inside one.
    ASSERT_TRUE(waitFor([&] { return hasTable("gestart"); }));
    ::kill(pid_t(run->processId()), SIGINT);
    // A second Ctrl+C once the first was taken (two at once would reach the process as one).
    QString err;
    // Each read takes the bytes out of the process's buffer, so they are gathered in err; the
    // message may arrive in pieces, and the later checks need all of it.
    ASSERT_TRUE(waitFor([&] {
        run->waitForReadyRead(20);
        err += QString::fromUtf8(run->readAllStandardError());
        return err.contains("Het lopende script wordt nog afgemaakt");
    }));
    ::kill(pid_t(run->processId()), SIGINT);
    ASSERT_TRUE(run->waitForFinished(60000));
    err += QString::fromUtf8(run->readAllStandardError());
    // QProcess reports an end by signal as CrashExit; a program that caught the signal and
    // returned normally would give NormalExit.
    EXPECT_EQ(run->exitStatus(), QProcess::CrashExit) << err.toStdString(); // ended by the signal
    EXPECT_TRUE(err.contains("Het lopende script wordt nog afgemaakt; daarna stopt de opdracht.")) << err.toStdString();
    EXPECT_TRUE(err.contains("Het script loopt nog; de opdracht stopt zodra het klaar is.")) << err.toStdString();
    EXPECT_TRUE(err.contains("Onderbroken: 4-2-7.sql en de scripts erna zijn niet uitgevoerd.")) << err.toStdString();
    // t6 is created after the delay, so its presence shows that the script ran on past both
    // signals.
    EXPECT_TRUE(hasTable("t6"));
    EXPECT_EQ(version(), "4.2.6");
    EXPECT_FALSE(hasTable("t7"));
    // A script that has run is removed from the folder; this one must remain so that a later run
    // can take it.
    EXPECT_TRUE(QFileInfo::exists(m_folder + "SQLOnlineScripts/4-2-7.sql"));
}

// A failed script is told with what it means for the database.
TEST_F(AdminOperatorTest, AFailedScriptSaysTheDatabaseMayHoldPartOfIt)
{
    makeSiteDatabase();
    // The first statement creates t6 and the second fails on it, so the database really holds part
    // of the script while the version stays 4.2.5.
    putLocal("4-2-6.sql", "CREATE TABLE t6 (a int);\r\nCREATE TABLE t6 (a int)");
    const AdminRun run = RunAdmin({"scripts", "run", "--yes", "--settings", m_settings});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.err.contains("De database kan een deel van de wijzigingen van 4-2-6.sql bevatten; de versie is "
                                 "niet gezet en blijft 4.2.5."))
        << run.describe();
}

// A new site from a transfer file: the settings file (owner-only) and the working folders are made.
TEST_F(AdminOperatorTest, ANewSiteFromATransferFile)
{
    TTransferSettings transfer;
    transfer.sqlServer = m_server.dataSource();
    transfer.inlognaam = m_server.user();
    transfer.paswoord = m_server.password();
    transfer.database = QStringLiteral("master");
    transfer.zosId = QStringLiteral("31");
    const QString file = m_dir.filePath(QStringLiteral("site31.zmd"));
    SaveTransferFile(file, transfer);
    // Neither nieuw nor site31 exists yet, so the command has to make the whole path.
    const QString folder = m_dir.filePath(QStringLiteral("nieuw/site31"));
    const QString settings = folder + QStringLiteral("/MolvarSQLServer.xml");

    AdminRun run = RunAdmin({"transfer", "open", file, "--settings", settings});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(settings).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
    // owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const char *name : {"Databases", "Databases/Defs", "Scripts", "Backups", "SQLOnlineScripts"})
        EXPECT_TRUE(QFileInfo(folder + "/" + name).isDir()) << name;
    // The password must not be readable in the file, but it must not be lost either: the
    // connection test below succeeds only if it can be opened again.
    EXPECT_FALSE(FileBytes(settings).contains(m_server.password().toUtf8()));
    run = RunAdmin({"test", "--settings", settings});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
}

} // namespace
