// molvar-admin's script commands against a real FTP server (pyftpdlib) and SQL Server stand-ins through the real
// ODBC driver: what is on offer, what is fetched, what runs and is stamped, where a run stops and how it is told,
// signed scripts, and one call that upgrades several sites while one of them is down.
#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "AdminTestSupport.h"
#include "ConnectionString.h"
#include "FtpServer.h"
#include "ScriptRun.h"
#include "ScriptSignature.h"
#include "SqlServerStandIn.h"
#include "TestCertificates.h"
#include "UpdateSignature.h"
#include "support/OtherUser.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One site: a stand-in with the site database MOLVAR_12 at a version, and a program folder with its settings file.
struct Site
{
    std::unique_ptr<SqlServerStandIn> server = std::make_unique<SqlServerStandIn>();
    QString folder;
    QString settings;

    QString scriptFolder() const { return folder + QStringLiteral("SQLOnlineScripts/"); }

    void exec(const QString &database, const QString &text) const
    {
        TADOConnection connection;
        connection.setConnectionString(
            BuildConnectionString({server->password(), server->user(), database, server->dataSource()}));
        TADOCommand command;
        command.setConnection(&connection);
        command.setCommandText(text);
        command.Execute();
    }
    QString version() const;
    bool hasTable(const QString &table) const
    {
        try {
            exec(QStringLiteral("MOLVAR_12"), QStringLiteral("SELECT COUNT(*) FROM ") + table);
            return true;
        } catch (const EMolvarError &) {
            return false;
        }
    }
};

class AdminScriptsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseOwnProtectionKey(m_dir);
        ASSERT_TRUE(m_ftp.start()) << m_ftp.errorString().toStdString();
    }

    // A site at version 4.2.5 on a stand-in of its own, whose settings name the script server (and the publisher's key
    // when set).
    Site &addSite(const QString &name)
    {
        auto site = std::make_unique<Site>();
        site->folder = m_dir.path() + QLatin1Char('/') + name + QLatin1Char('/');
        EXPECT_TRUE(QDir().mkpath(site->scriptFolder()));
        EXPECT_TRUE(site->server->start()) << site->server->errorString().toStdString();
        site->exec(QStringLiteral("master"), QStringLiteral("CREATE DATABASE MOLVAR_12"));
        site->exec(QStringLiteral("MOLVAR_12"),
                   QStringLiteral("CREATE TABLE DatabaseInstellingen (dat_id int IDENTITY(1,1) NOT NULL PRIMARY KEY, "
                                  "dat_versie varchar(10) NULL, dat_datum datetime NULL);\r\n"
                                  "INSERT INTO DatabaseInstellingen (dat_versie, dat_datum) VALUES ('4.2.5', "
                                  "'2024-01-02 03:04:05')"));
        TSettingsFields fields;
        fields.sqlServer = site->server->dataSource();
        fields.inlognaam = site->server->user();
        fields.paswoord = site->server->password();
        fields.database = QStringLiteral("master");
        fields.zosId = QStringLiteral("12");
        fields.locatieDatabase = site->folder + QStringLiteral("Databases");
        SiteExtras extras;
        extras.ftpServer = m_ftp.server();
        extras.ftpUser = m_ftp.user();
        extras.ftpPassword = m_ftp.password();
        if (!m_publicKey.isEmpty())
            extras.elements << std::pair {QStringLiteral("AppUpdate1_UpdatePublicKey"),
                                          QString::fromLatin1(m_publicKey.toBase64())};
        site->settings = WriteSiteSettings(site->folder, fields, extras);
        m_sites.push_back(std::move(site));
        return *m_sites.back();
    }

    static void putLocal(const Site &site, const QString &name, const QByteArray &text)
    {
        QFile file(site.scriptFolder() + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    static QStringList localScripts(const Site &site)
    {
        return QDir(site.scriptFolder()).entryList(QDir::Files, QDir::Name);
    }

    QTemporaryDir m_dir;
    FtpServer m_ftp;
    QByteArray m_publicKey;
    std::vector<std::unique_ptr<Site>> m_sites;
};

QString Site::version() const
{
    TADOConnection connection;
    connection.setConnectionString(
        BuildConnectionString({server->password(), server->user(), QStringLiteral("MOLVAR_12"), server->dataSource()}));
    TADOQuery query;
    query.setConnection(&connection);
    DeclareVersionQuery(query);
    query.Open();
    return VersionRecordOf(query).versie;
}

TEST_F(AdminScriptsTest, PendingFetchAndRunWithTheStampAfterEachScript)
{
    const Site &site = addSite(QStringLiteral("site"));
    ASSERT_TRUE(m_ftp.putFile("4-2-4.sql", "CREATE TABLE t4 (a int)"));
    ASSERT_TRUE(m_ftp.putFile("4-2-7.sql", "CREATE TABLE t7 (a int)"));
    ASSERT_TRUE(m_ftp.putFile("4-2-6.sql", "CREATE TABLE t6 (a int)"));
    const QStringList settings {QStringLiteral("--settings"), site.settings};

    AdminRun run = RunAdmin(QStringList {"scripts", "pending"} + settings);
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(run.outLines(), QStringList({"4-2-6.sql", "4-2-7.sql"})) << run.describe();

    run = RunAdmin(QStringList {"scripts", "pending", "--json", "--passive"} + settings);
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    ASSERT_EQ(run.outLines().size(), 3) << run.describe();
    const QJsonObject first = QJsonDocument::fromJson(run.outLines().first().toUtf8()).object();
    EXPECT_EQ(first.value("script").toString(), "4-2-6.sql");
    EXPECT_EQ(first.value("result").toString(), "pending");

    run = RunAdmin(QStringList {"scripts", "fetch"} + settings);
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(run.outLines(), QStringList({"Opgehaald: 4-2-6.sql", "Opgehaald: 4-2-7.sql"}));
    // Off a terminal there is no progress.
    EXPECT_TRUE(run.err.isEmpty()) << run.describe();
    EXPECT_EQ(localScripts(site), QStringList({"4-2-6.sql", "4-2-7.sql"}));
    EXPECT_EQ(FileBytes(site.scriptFolder() + "4-2-7.sql"), "CREATE TABLE t7 (a int)");
    // Fetched scripts are no longer on offer.
    EXPECT_EQ(RunAdmin(QStringList {"scripts", "pending"} + settings).out, QString());

    // Running needs a terminal or --yes: nothing has run.
    run = RunAdmin(QStringList {"scripts", "run"} + settings);
    EXPECT_EQ(run.exitCode, 2) << run.describe();
    EXPECT_EQ(site.version(), "4.2.5");

    run = RunAdmin(QStringList {"scripts", "run", "--yes"} + settings);
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(run.outLines(),
              QStringList({"Script 4-2-6.sql uitgevoerd; de database heeft versie 4.2.6.",
                           "Script 4-2-7.sql uitgevoerd; de database heeft versie 4.2.7.",
                           "Site " + site.settings + ": gelukt (versie 4.2.5 -> 4.2.7)"}))
        << run.describe();
    EXPECT_EQ(site.version(), "4.2.7");
    EXPECT_TRUE(site.hasTable("t6"));
    EXPECT_TRUE(site.hasTable("t7"));
    EXPECT_TRUE(localScripts(site).isEmpty());

    // Nothing left: said, and done.
    run = RunAdmin(QStringList {"scripts", "run", "--yes"} + settings);
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(run.outLines().first(), "Er zijn geen scripts om uit te voeren.");
}

TEST_F(AdminScriptsTest, OnATerminalTheFetchShowsItsProgressAndEachRunIsAsked)
{
    const Site &site = addSite(QStringLiteral("site"));
    ASSERT_TRUE(m_ftp.putFile("4-2-6.sql", "CREATE TABLE t6 (a int)"));
    ASSERT_TRUE(m_ftp.putFile("4-2-7.sql", "CREATE TABLE t7 (a int)"));
    AdminRun run = RunAdminOnTerminal({"scripts", "fetch", "--settings", site.settings}, {});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_TRUE(run.out.contains("Ophalen 4-2-7.sql: 50%")) << run.describe();

    // Yes to the first script, No to the second: the run stops there.
    run = RunAdminOnTerminal({"scripts", "run", "--settings", site.settings}, "j\nn\n");
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_EQ(site.version(), "4.2.6");
    EXPECT_EQ(localScripts(site), QStringList {"4-2-7.sql"});
    EXPECT_TRUE(run.out.contains("Site " + site.settings + ": afgebroken (versie 4.2.5 -> 4.2.6)")) << run.describe();
}

TEST_F(AdminScriptsTest, TheFirstFailureStopsTheRunAndIsToldWithItsStatement)
{
    const Site &site = addSite(QStringLiteral("site"));
    putLocal(site, "4-2-6.sql", "CREATE TABLE t6 (a int)");
    putLocal(site, "4-2-7.sql", "CREATE TABLE t6 (a int)");
    putLocal(site, "4-2-8.sql", "CREATE TABLE t8 (a int)");
    // Older than the database: not run without a name.
    putLocal(site, "4-2-3.sql", "CREATE TABLE t3 (a int)");

    const AdminRun run = RunAdmin({"scripts", "run", "--yes", "--json", "--settings", site.settings});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_EQ(site.version(), "4.2.6");
    EXPECT_FALSE(site.hasTable("t8"));
    EXPECT_EQ(localScripts(site), QStringList({"4-2-3.sql", "4-2-7.sql", "4-2-8.sql"}));
    const QStringList lines = run.outLines();
    ASSERT_EQ(lines.size(), 4) << run.describe();
    // The older script is named as skipped before anything runs.
    const QJsonObject skipped = QJsonDocument::fromJson(lines.at(0).toUtf8()).object();
    EXPECT_EQ(skipped.value("script").toString(), "4-2-3.sql");
    EXPECT_EQ(skipped.value("result").toString(), "skipped");
    EXPECT_EQ(skipped.value("reason").toString(), "niet nieuwer dan de database");
    const QJsonObject failed = QJsonDocument::fromJson(lines.at(2).toUtf8()).object();
    EXPECT_EQ(failed.value("script").toString(), "4-2-7.sql");
    EXPECT_EQ(failed.value("result").toString(), "failed");
    EXPECT_EQ(failed.value("version").toString(), "4.2.6");
    EXPECT_FALSE(failed.value("error").toString().isEmpty());
    EXPECT_EQ(failed.value("statement").toString(), "CREATE TABLE t6 (a int)");
    const QJsonObject summary = QJsonDocument::fromJson(lines.at(3).toUtf8()).object();
    EXPECT_EQ(summary.value("result").toString(), "failed");
    EXPECT_EQ(summary.value("version_before").toString(), "4.2.5");
    EXPECT_EQ(summary.value("version_after").toString(), "4.2.6");
    // As Logboek shows it: the error, then the statement.
    EXPECT_TRUE(run.errLines().contains("CREATE TABLE t6 (a int)")) << run.describe();

    // A named older script runs only when its question is answered, here by --yes; an unknown name fails.
    AdminRun named = RunAdmin({"scripts", "run", "--yes", "4-2-3.SQL", "--settings", site.settings});
    EXPECT_EQ(named.exitCode, 0) << named.describe();
    EXPECT_TRUE(site.hasTable("t3"));
    EXPECT_EQ(site.version(), "4.2.3");
    named = RunAdmin({"scripts", "run", "--yes", "4-2-9.sql", "--settings", site.settings});
    EXPECT_EQ(named.exitCode, 1) << named.describe();
    EXPECT_EQ(RunAdmin({"scripts", "run", "--yes", "../x.sql", "--settings", site.settings}).exitCode, 2);
}

TEST_F(AdminScriptsTest, ThreeSitesOneDownTheLiveOnesStampedTheDeadOneReported)
{
    const Site &first = addSite(QStringLiteral("noord"));
    Site &dead = addSite(QStringLiteral("midden"));
    const Site &second = addSite(QStringLiteral("zuid"));
    // Its server went down after it was set up.
    dead.server->stop();
    for (const Site *site : std::initializer_list<const Site *> {&first, &dead, &second})
        putLocal(*site, "4-2-6.sql", "CREATE TABLE t6 (a int)");

    const AdminRun run = RunAdmin({"scripts", "run", "--yes", "--settings", first.settings, "--settings", dead.settings,
                                   "--settings", second.settings});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_EQ(first.version(), "4.2.6");
    EXPECT_EQ(second.version(), "4.2.6");
    const QStringList lines = run.outLines();
    EXPECT_TRUE(lines.contains("Site " + first.settings + ": gelukt (versie 4.2.5 -> 4.2.6)")) << run.describe();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
        return line.startsWith("Site " + dead.settings + ": mislukt: ");
    })) << run.describe();
    EXPECT_TRUE(lines.contains("Site " + second.settings + ": gelukt (versie 4.2.5 -> 4.2.6)")) << run.describe();
    EXPECT_EQ(localScripts(dead), QStringList {"4-2-6.sql"});
    EXPECT_FALSE(run.err.isEmpty());
    EXPECT_FALSE(HasQtNoise(run)) << run.describe();
}

TEST_F(AdminScriptsTest, WithAKeyOnlySignedScriptsAreFetchedAndRun)
{
    const TSigningKeys publisher = GenerateSigningKeys();
    m_publicKey = publisher.publicKey;
    const Site &site = addSite(QStringLiteral("site"));
    const QByteArray script = "CREATE TABLE t6 (a int)";
    ASSERT_TRUE(m_ftp.putFile("4-2-6.sql", script));
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("4-2-6.sql"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        TScriptSignatureFile {"4-2-6.sql", SignScriptFile(publisher.secretKey, "4-2-6.sql", file.fileName())}.write(
            dir.filePath("4-2-6.sql.sig"));
        ASSERT_TRUE(m_ftp.putFile("4-2-6.sql.sig", FileBytes(dir.filePath("4-2-6.sql.sig"))));
    }
    // An unsigned script laid in the folder by hand is refused and stays.
    putLocal(site, "4-2-7.sql", "CREATE TABLE t7 (a int)");

    AdminRun run = RunAdmin({"scripts", "fetch", "--settings", site.settings});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(localScripts(site), QStringList({"4-2-6.sql", "4-2-6.sql.sig", "4-2-7.sql"}));

    run = RunAdmin({"scripts", "run", "--yes", "--settings", site.settings});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_EQ(site.version(), "4.2.6");
    EXPECT_TRUE(site.hasTable("t6"));
    EXPECT_FALSE(site.hasTable("t7"));
    EXPECT_TRUE(run.errLines().value(0).startsWith("Het script 4-2-7.sql is niet betrouwbaar")) << run.describe();
    EXPECT_EQ(localScripts(site), QStringList {"4-2-7.sql"});
}

// What runs against the database is the user's own: a script (or signature) that another account planted or
// swapped, a link to a file elsewhere, a pipe, or anything in a folder others may change is refused with a message
// that says why, and its text is never read, let alone sent to the server.
TEST_F(AdminScriptsTest, ScriptsThatAreNotTheUsersOwnAreRefusedAndNeverRead)
{
    const Site &site = addSite(QStringLiteral("site"));
    const QString folder = site.scriptFolder();
    const QString script = folder + QStringLiteral("4-2-6.sql");
    // A file elsewhere that only its owner may read, which the link would send as a statement.
    const QString secret = m_dir.filePath(QStringLiteral("geheim.txt"));
    {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("SELECT 'GEHEIM-MARKER-7'");
    }
    ASSERT_TRUE(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner));
    const auto plant = [&] {
        putLocal(site, QStringLiteral("4-2-6.sql"), "CREATE TABLE t6 (a int)");
    };
    const auto chmodFolder = [&](mode_t mode) {
        return ::chmod(QFile::encodeName(folder).constData(), mode) == 0;
    };

    struct Case
    {
        const char *name;
        bool needsRoot;
        std::function<bool()> arrange;
        QString reason; // behind "Kan bestand "<script>" niet openen: "
    };
    const QList<Case> cases {
        {"a link to a file elsewhere", false, [&] { return QFile::link(secret, script); },
         "een symbolische koppeling, die niet gevolgd wordt"},
        {"a pipe", false, [&] { return ::mkfifo(QFile::encodeName(script).constData(), 0600) == 0; },
         "geen gewoon bestand"},
        {"a script another account planted", true,
         [&] {
             plant();
             return OtherUser::Give(script);
         },
         "het bestand is van een andere gebruiker"},
        {"a folder others may write to", false,
         [&] {
             plant();
             return chmodFolder(0777);
         },
         "de map kan ook door anderen gewijzigd worden (rechten 0777)"},
        {"a folder of another account", true,
         [&] {
             plant();
             return OtherUser::Give(folder);
         },
         "de map is van een andere gebruiker"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !OtherUser::Available())
            continue; // as another user this case cannot be arranged
        QFile::remove(script);
        ASSERT_TRUE(chmodFolder(0755));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), ::geteuid(), ::getegid()), 0);
        ASSERT_TRUE(c.arrange());
        for (const QString &format : {QString(), QStringLiteral("--json")}) {
            QStringList arguments {"scripts", "run", "--yes", "--settings", site.settings};
            if (!format.isEmpty())
                arguments << format;
            const AdminRun run = RunAdmin(arguments);
            EXPECT_EQ(run.exitCode, 1) << run.describe();
            const QString refusal = QStringLiteral("Kan bestand \"%1\" niet openen: %2").arg(script, c.reason);
            EXPECT_TRUE(
                (run.err + run.out).contains(format.isEmpty() ? refusal : QString(refusal).replace('"', "\\\"")))
                << run.describe();
            EXPECT_FALSE((run.err + run.out).contains("GEHEIM-MARKER")) << run.describe();
        }
        EXPECT_EQ(site.version(), "4.2.5");
        EXPECT_FALSE(site.hasTable("t6"));
    }

    // A sticky folder that others may write to holds the user's own script safely: it runs.
    QFile::remove(script);
    ASSERT_TRUE(chmodFolder(01777));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), ::geteuid(), ::getegid()), 0);
    plant();
    const AdminRun run = RunAdmin({"scripts", "run", "--yes", "--settings", site.settings});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(site.version(), "4.2.6");
}

// With a key, a pipe planted as the signature is refused at once, and the script is not run.
TEST_F(AdminScriptsTest, APipeAsTheSignatureIsRefusedAtOnce)
{
    m_publicKey = GenerateSigningKeys().publicKey;
    const Site &site = addSite(QStringLiteral("site"));
    putLocal(site, "4-2-6.sql", "CREATE TABLE t6 (a int)");
    ASSERT_EQ(::mkfifo(QFile::encodeName(site.scriptFolder() + "4-2-6.sql.sig").constData(), 0600), 0);
    const AdminRun run = RunAdmin({"scripts", "run", "--yes", "--settings", site.settings});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.err.contains("de handtekening kan niet gelezen worden: geen gewoon bestand")) << run.describe();
    EXPECT_FALSE(site.hasTable("t6"));
}

// The automatic run takes only names that are versions, newer than the database number by number, in version
// order; any other .sql file is named as skipped and runs only when named, without a stamp.
TEST_F(AdminScriptsTest, OnlyVersionNamedScriptsRunByThemselvesAndOnlyVersionsAreStamped)
{
    const Site &site = addSite(QStringLiteral("site"));
    putLocal(site, "4-2-6.sql", "CREATE TABLE t6 (a int)");
    putLocal(site, "4-2-10.sql", "CREATE TABLE t10 (a int)");
    putLocal(site, "4-2-9.SQL", "CREATE TABLE t9 (a int)");
    putLocal(site, "notes.sql", "CREATE TABLE notes (a int)");
    putLocal(site, "4-2-8 (kopie).sql", "CREATE TABLE kopie (a int)");

    AdminRun run = RunAdmin({"scripts", "run", "--yes", "--json", "--settings", site.settings});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    QStringList seen;
    for (const QString &line : run.outLines()) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.contains("script"))
            seen << object.value("script").toString() + " " + object.value("result").toString() + " "
                    + object.value("reason").toString() + object.value("version").toString();
    }
    EXPECT_EQ(
        seen,
        QStringList({"4-2-8 (kopie).sql skipped de naam is geen versie", "notes.sql skipped de naam is geen versie",
                     "4-2-6.sql done 4.2.6", "4-2-9.SQL done 4.2.9", "4-2-10.sql done 4.2.10"}))
        << run.describe();
    EXPECT_EQ(site.version(), "4.2.10");
    EXPECT_FALSE(site.hasTable("notes"));

    // In text the skipped files are named on standard error.
    run = RunAdmin({"scripts", "run", "--yes", "--settings", site.settings});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_TRUE(run.errLines().contains(
        "Overgeslagen: notes.sql (de naam is geen versie); het loopt alleen als het genoemd wordt."))
        << run.describe();

    // Named, it runs, and the version stays a version.
    run = RunAdmin({"scripts", "run", "--yes", "notes.sql", "--settings", site.settings});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_TRUE(site.hasTable("notes"));
    EXPECT_EQ(site.version(), "4.2.10");
    EXPECT_TRUE(run.err.contains("Het script notes.sql heeft geen versie als naam")) << run.describe();

    // A database whose stamp is no version runs nothing by itself, and says why.
    site.exec(QStringLiteral("MOLVAR_12"), QStringLiteral("UPDATE DatabaseInstellingen SET dat_versie = 'notes'"));
    putLocal(site, "4-3-0.sql", "CREATE TABLE t430 (a int)");
    run = RunAdmin({"scripts", "run", "--yes", "--settings", site.settings});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.err.contains("De versie van de database (notes) is geen versienummer")) << run.describe();
    EXPECT_FALSE(site.hasTable("t430"));
}

// What a script server says reaches the terminal as text: escape sequences and bidirectional controls are shown
// escaped, never obeyed; a reply that echoes the password in another case or in quotes is left out whole.
TEST_F(AdminScriptsTest, ServerRepliesAreShownEscapedAndNeverWithThePassword)
{
    const Site &site = addSite(QStringLiteral("site"));
    const QString password = m_ftp.password();
    struct Case
    {
        QString reply;
        bool holdsPassword;
    };
    const QList<Case> cases {
        {QStringLiteral("\x1b]0;overgenomen\x07\x1b[2JToegang \u202Eweigerd"), false},
        {QStringLiteral("Login refused with password %U"), true},
        {QStringLiteral("Login refused with password '%P'"), true},
        {QStringLiteral("Login refused with password \"%U\"."), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        FtpServer::Options options;
        options.loginReply = c.reply;
        FtpServer server(options);
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        // The site's user name is not the server's: its password goes out and is refused.
        ChangeSiteSettings(site.folder, [&](TSettingsStore &store) {
            store.setFtpSettings(server.server(), QStringLiteral("iemand"), password);
        });

        const AdminRun terminal = RunAdminOnTerminal({"scripts", "pending", "--settings", site.settings}, {});
        EXPECT_EQ(terminal.exitCode, 1) << terminal.describe();
        const AdminRun json = RunAdmin({"scripts", "pending", "--json", "--settings", site.settings});
        EXPECT_EQ(json.exitCode, 1) << json.describe();
        for (const AdminRun *run : {&terminal, &json}) {
            const QString all = run->out + run->err;
            EXPECT_FALSE(all.contains(QLatin1Char('\x1b'))) << run->describe();
            EXPECT_FALSE(all.contains(password, Qt::CaseInsensitive)) << run->describe();
        }
        // JSON carries the text exactly (a bidirectional control is no escape sequence); the terminal never does.
        EXPECT_FALSE(terminal.out.contains(QChar(0x202E))) << terminal.describe();
        EXPECT_FALSE(json.err.contains(QChar(0x202E))) << json.describe();
        if (c.holdsPassword) {
            EXPECT_TRUE(terminal.out.contains("Het antwoord van de server is weggelaten")) << terminal.describe();
            EXPECT_TRUE(json.out.contains("Het antwoord van de server is weggelaten")) << json.describe();
        } else {
            // (pyftpdlib sends a refused login's reason in lower case.)
            EXPECT_TRUE(
                terminal.out.contains("\\x1b]0;overgenomen\\x07\\x1b[2JToegang \\u202eweigerd", Qt::CaseInsensitive))
                << terminal.describe();
            // JSON stays exact: its escapes are JSON's own.
            const QJsonObject object = QJsonDocument::fromJson(json.outLines().value(0).toUtf8()).object();
            EXPECT_TRUE(object.value("error").toString().contains(QStringLiteral("\x1b]0;overgenomen")))
                << json.describe();
        }
    }
}

// A listing without end is cut off at its bound with a message, and the process's memory stays small (it runs
// under a data limit that holding the listing would break).
TEST_F(AdminScriptsTest, AListingWithoutEndIsCutOffAtItsBound)
{
    FtpServer::Options options;
    options.listingBytes = qint64(96) * 1024 * 1024;
    FtpServer server(options);
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    const Site &site = addSite(QStringLiteral("site"));
    ChangeSiteSettings(site.folder, [&](TSettingsStore &store) {
        store.setFtpSettings(server.server(), server.user(), server.password());
    });

    QProcess process;
    process.setProcessEnvironment(AdminEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("ulimit -d 160000; exec \"$@\""), QStringLiteral("sh"),
                   QStringLiteral(MOLVAR_ADMIN_PROGRAM), QStringLiteral("scripts"), QStringLiteral("pending"),
                   QStringLiteral("--settings"), site.settings});
    ASSERT_TRUE(process.waitForFinished(120000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("De lijst van de script server is groter dan 8 MiB en wordt niet gelezen"))
        << err.toStdString();
}

// A site without its script folder gets one at the fetch, as the tool makes it at start; an authority file for FTP
// over TLS must be named by its whole path.
TEST_F(AdminScriptsTest, TheFetchMakesTheScriptFolderAndARelativeAuthorityFileIsRefused)
{
    const Site &site = addSite(QStringLiteral("site"));
    ASSERT_TRUE(QDir(site.scriptFolder()).removeRecursively());
    ASSERT_TRUE(m_ftp.putFile("4-2-6.sql", "CREATE TABLE t6 (a int)"));
    AdminRun run = RunAdmin({"scripts", "fetch", "--settings", site.settings});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(localScripts(site), QStringList {"4-2-6.sql"});
    EXPECT_EQ(QFileInfo(site.scriptFolder()).permissions() & (QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    ChangeSiteSettings(site.folder, [&](TSettingsStore &store) { store.setFtpTls(true); });
    QProcessEnvironment env = AdminEnvironment();
    env.insert(QStringLiteral("MOLVAR_FTPS_CA_FILE"), QStringLiteral("ca.pem"));
    const qsizetype passesBefore = m_ftp.receivedCommands().filter("PASS").size();
    run = RunAdmin({"scripts", "pending", "--settings", site.settings}, env);
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.err.contains("Het certificaatbestand ca.pem is geen absoluut pad")) << run.describe();
    EXPECT_EQ(m_ftp.receivedCommands().filter("PASS").size(), passesBefore);
}

// The script commands over FTPS: TLS before the login and on every data connection; a server whose authority the
// site does not trust never sees the login.
TEST_F(AdminScriptsTest, PendingAndFetchOverFtps)
{
    TestCertificates certificates;
    ASSERT_TRUE(certificates.make()) << certificates.errorString().toStdString();
    FtpServer::Options options;
    options.tlsCertificate = certificates.certificate(QStringLiteral("server"));
    options.tlsKey = certificates.key(QStringLiteral("server"));
    FtpServer tls(options);
    ASSERT_TRUE(tls.start()) << tls.errorString().toStdString();
    ASSERT_TRUE(tls.putFile("4-2-6.sql", "CREATE TABLE t6 (a int)"));

    // A site whose script server is the one over TLS.
    const Site &site = addSite(QStringLiteral("site"));
    TSettingsFields fields;
    fields.sqlServer = site.server->dataSource();
    fields.inlognaam = site.server->user();
    fields.paswoord = site.server->password();
    fields.database = QStringLiteral("master");
    fields.zosId = QStringLiteral("12");
    fields.locatieDatabase = site.folder + QStringLiteral("Databases");
    SiteExtras extras;
    extras.ftpServer = tls.server();
    extras.ftpUser = tls.user();
    extras.ftpPassword = tls.password();
    extras.ftpTls = true;
    ASSERT_EQ(WriteSiteSettings(site.folder, fields, extras), site.settings);
    const QStringList settings {QStringLiteral("--settings"), site.settings};
    QProcessEnvironment trusting = AdminEnvironment();
    trusting.insert(QStringLiteral("MOLVAR_FTPS_CA_FILE"), certificates.certificate(QStringLiteral("ca")));

    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        QStringList mode;
        if (passive)
            mode << QStringLiteral("--passive");
        AdminRun run = RunAdmin(QStringList {"scripts", "pending"} + mode + settings, trusting);
        EXPECT_EQ(run.exitCode, 0) << run.describe();
        EXPECT_EQ(run.outLines(), QStringList({"4-2-6.sql"})) << run.describe();
    }
    AdminRun run = RunAdmin(QStringList {"scripts", "fetch"} + settings, trusting);
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(run.outLines(), QStringList({"Opgehaald: 4-2-6.sql"})) << run.describe();
    EXPECT_EQ(FileBytes(site.scriptFolder() + "4-2-6.sql"), "CREATE TABLE t6 (a int)");
    // Every session began with TLS, before the user name and password; data connections were protected.
    const QStringList commands = tls.receivedCommands();
    ASSERT_GE(commands.size(), 3);
    EXPECT_EQ(commands.mid(0, 3), QStringList({"AUTH", "USER", "PASS"}));
    EXPECT_EQ(commands.count(QStringLiteral("AUTH")), commands.count(QStringLiteral("USER")));
    EXPECT_EQ(commands.count(QStringLiteral("AUTH")), 3);
    EXPECT_TRUE(commands.contains(QStringLiteral("PROT")));

    // Without the site's own authority the server is not trusted: refused, and the login never sent.
    run = RunAdmin(QStringList {"scripts", "pending"} + settings);
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    // The message names the script server, then says why it is not trusted.
    EXPECT_TRUE(run.errLines().value(0).startsWith(
        QStringLiteral("Script server %1: Het certificaat van de script server wordt niet vertrouwd: het is niet "
                       "uitgegeven door een vertrouwde certificaatautoriteit")
            .arg(tls.server())))
        << run.describe();
    EXPECT_FALSE(run.err.contains(tls.password())) << run.describe();
    const QStringList refused = tls.receivedCommands().mid(commands.size());
    EXPECT_EQ(refused, QStringList({"AUTH"})) << refused.join(u' ').toStdString();
    EXPECT_FALSE(HasQtNoise(run)) << run.describe();
}

} // namespace
