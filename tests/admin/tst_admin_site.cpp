// molvar-admin's site commands against the SQL Server stand-in through the real ODBC driver: what changes in the
// database and on disk, what is printed, the exit codes, the questions that need a terminal or --yes, and the
// failures a person must be able to read.
#include "AdminTestSupport.h"
#include "ConnectionString.h"
#include "SiteDatabase.h"
#include "SqlServerStandIn.h"
#include "TransferFile.h"
#include "support/ClosedPort.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>

namespace {

// What "test" says of a connection under the default against a server that offers TLS without forcing it.
const QString loginOnly = QStringLiteral(
    "Versleuteling: alleen de aanmelding is versleuteld, de rest van de sessie niet; certificaat: niet gecontroleerd");
const QString loginOnlyJson = QStringLiteral(R"("encryption":{"certificate":"none","session":"login-only"})");

class AdminSiteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseOwnProtectionKey(m_dir);
        ASSERT_TRUE(m_server.start()) << m_server.errorString().toStdString();
        m_folder = m_dir.path() + QStringLiteral("/site/");
        m_location = m_folder + QStringLiteral("Databases");
        QDir().mkpath(m_location);
        m_fields = StandInSiteFields(m_server, m_location);
        m_fields.btwNummer = QStringLiteral("NL009988776B01");
        m_settings = WriteSiteSettings(m_folder, m_fields);
    }

    void rewrite() { m_settings = WriteSiteSettings(m_folder, m_fields); }

    AdminRun admin(QStringList arguments, const QProcessEnvironment &env = AdminEnvironment())
    {
        arguments << QStringLiteral("--settings") << m_settings;
        return RunAdmin(arguments, env);
    }

    bool databaseExists(const QString &name)
    {
        auto probe = Connect(m_server, name);
        try {
            probe->Open();
            return true;
        } catch (const EMolvarError &) {
            return false;
        }
    }

    QString dataFile() const { return m_location + QStringLiteral("/MOLVAR_12.mdf"); }

    QTemporaryDir m_dir;
    SqlServerStandIn m_server;
    QString m_folder;
    QString m_location;
    TSettingsFields m_fields;
    QString m_settings;
};

TEST_F(AdminSiteTest, LifeCycleWithRealFilesAndTheQuestionsThatNeedYes)
{
    const QByteArray settingsBefore = FileBytes(m_settings);

    // A new name is created without a question.
    AdminRun run = admin({QStringLiteral("create")});
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(run.outLines(), QStringList {"De database MOLVAR_12 werd met succes aangemaakt"});
    EXPECT_TRUE(run.err.isEmpty()) << run.describe();
    EXPECT_TRUE(QFileInfo::exists(dataFile()));
    EXPECT_TRUE(databaseExists("MOLVAR_12"));

    struct Case
    {
        QStringList arguments;
        int exitCode;
        bool existsAfter;
        QString said; // a line of stdout (exit 0) or stderr
    };
    const QList<Case> cases {
        // Over an existing name the question needs a terminal or --yes (wrong use off a terminal); the server then
        // refuses it anyway.
        {{"create"}, 2, true, "Er is geen terminal om deze vraag te beantwoorden; geef --yes mee om ja te antwoorden."},
        // Detach and drop are refused before anything happens.
        {{"detach"}, 2, true, "Zie molvar-admin detach --help."},
        {{"drop"}, 2, true, "Zie molvar-admin drop --help."},
        {{"detach", "--yes"}, 0, false, "De database MOLVAR_12 werd met succes ontkoppeld"},
        {{"attach"}, 0, true, "De database MOLVAR_12 werd met succes gekoppeld"},
        {{"drop", "--yes"}, 0, false, "De database MOLVAR_12 werd met succes verwijderd"},
    };
    for (const Case &c : cases) {
        run = admin(c.arguments);
        const std::string what = c.arguments.join(' ').toStdString() + "\n" + run.describe();
        EXPECT_EQ(run.exitCode, c.exitCode) << what;
        EXPECT_TRUE((c.exitCode == 0 ? run.outLines() : run.errLines()).contains(c.said)) << what;
        EXPECT_EQ(databaseExists("MOLVAR_12"), c.existsAfter) << what;
        EXPECT_FALSE(HasQtNoise(run)) << what;
    }
    // Detach kept the files for the attach; drop took them.
    EXPECT_FALSE(QFileInfo::exists(dataFile()));
    // None of these commands writes the settings file.
    EXPECT_EQ(FileBytes(m_settings), settingsBefore);
}

TEST_F(AdminSiteTest, OnATerminalTheQuestionIsAskedAndOnlyYesGoesOn)
{
    ASSERT_EQ(admin({"create"}).exitCode, 0);
    // The terminal names the database and its server, which a window shows in its fields.
    const QString question = QStringLiteral("De database MOLVAR_12 op %1 verwijderen, met haar bestanden? [j/N]")
                                 .arg(m_server.dataSource());

    AdminRun run = RunAdminOnTerminal({"drop", "--settings", m_settings}, "n\n");
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.out.contains(question)) << run.describe();
    EXPECT_TRUE(databaseExists("MOLVAR_12"));

    run = RunAdminOnTerminal({"drop", "--settings", m_settings}, "ja\n");
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_TRUE(run.out.contains("De database MOLVAR_12 werd met succes verwijderd")) << run.describe();
    EXPECT_FALSE(databaseExists("MOLVAR_12"));
}

TEST_F(AdminSiteTest, FailuresAreOneClearMessageAndExitOne)
{
    // A port this test holds where nothing listens.
    const ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    const QString deadServer = QStringLiteral("127.0.0.1,%1").arg(closed.port());

    struct Case
    {
        const char *name;
        std::function<void(TSettingsFields &)> change;
        QStringList arguments;
        QString message; // the start of the first line on stderr
    };
    const QList<Case> cases {
        {"wrong password", [](TSettingsFields &f) { f.paswoord = "fout"; }, {"test"}, "Login failed for user 'sa'"},
        {"dead server", [&](TSettingsFields &f) { f.sqlServer = deadServer; }, {"test"}, "Unable to connect"},
        {"no ZOS ID",
         [](TSettingsFields &f) { f.zosId = " "; },
         {"create"},
         "Er is geen ZOS ID: zet P_ZOSID_Text in het instellingenbestand."},
        {"no location",
         [](TSettingsFields &f) { f.locatieDatabase.clear(); },
         {"attach"},
         "Er is geen locatie van de database: zet LocatieDatabase_Text in het instellingenbestand."},
        {"no VAT number",
         [](TSettingsFields &f) { f.btwNummer = "  "; },
         {"vat"},
         "Er is geen BTW nummer: geef het als argument (vat NUMMER) of zet BTWnummer_Text in het instellingenbestand."},
    };
    for (const Case &c : cases) {
        const TSettingsFields good = m_fields;
        c.change(m_fields);
        rewrite();
        const AdminRun run = admin(c.arguments);
        m_fields = good;
        EXPECT_EQ(run.exitCode, 1) << c.name << "\n" << run.describe();
        EXPECT_TRUE(run.out.isEmpty()) << c.name << "\n" << run.describe();
        ASSERT_FALSE(run.errLines().isEmpty()) << c.name;
        EXPECT_TRUE(run.errLines().first().contains(c.message)) << c.name << "\n" << run.describe();
        EXPECT_FALSE(HasQtNoise(run)) << c.name << "\n" << run.describe();
    }

    // No site database: the server's two lines that refuse it, in the order the server chooses.
    {
        rewrite();
        const AdminRun run = admin({"company"});
        EXPECT_EQ(run.exitCode, 1) << run.describe();
        EXPECT_TRUE(run.out.isEmpty()) << run.describe();
        QStringList lines = run.errLines();
        lines.sort();
        EXPECT_EQ(lines,
                  QStringList({"Cannot open database \"MOLVAR_12\" requested by the login. The login failed.",
                               "Login failed for user 'sa'."}))
            << run.describe();
        EXPECT_FALSE(HasQtNoise(run)) << run.describe();
    }

    // A settings file that is not there, or not a settings file: said, and nothing is made or copied.
    const QString missing = m_dir.path() + QStringLiteral("/elders/MolvarSQLServer.xml");
    AdminRun run = RunAdmin({"test", "--settings", missing});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_EQ(run.errLines(), QStringList {QStringLiteral("Het instellingenbestand %1 bestaat niet.").arg(missing)});
    EXPECT_FALSE(QFileInfo::exists(missing));
    QFile broken(m_settings);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("<Configuration><Hoofdscherm>");
    broken.close();
    run = admin({"test"});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_EQ(run.errLines(),
              QStringList {QStringLiteral("Het instellingenbestand %1 kon niet gelezen worden.").arg(m_settings)});
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files), QStringList {"MolvarSQLServer.xml"});
}

TEST_F(AdminSiteTest, ConnectionTestAndPasswordFromTheEnvironment)
{
    AdminRun run = admin({"test"});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(run.outLines(), QStringList({"Database met succes geopend", loginOnly}));

    // The stored password is protected: the file does not hold it, the command line opens it.
    EXPECT_FALSE(FileBytes(m_settings).contains(m_server.password().toUtf8()));

    // No password in the file: the environment gives it, and a wrong one there wins over the file's.
    m_fields.paswoord.clear();
    rewrite();
    EXPECT_EQ(admin({"test"}).exitCode, 1);
    QProcessEnvironment env = AdminEnvironment();
    env.insert("MOLVAR_SQL_PASSWORD", m_server.password());
    run = admin({"test"}, env);
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    m_fields.paswoord = m_server.password();
    rewrite();
    env.insert("MOLVAR_SQL_PASSWORD", "fout");
    EXPECT_EQ(admin({"test"}, env).exitCode, 1);
}

TEST_F(AdminSiteTest, CompanyVatNumberAndBusinessType)
{
    ASSERT_NO_THROW(BuildSiteDatabase(m_server, "MOLVAR_12"));
    auto site = Connect(m_server, "MOLVAR_12");
    const auto vatNumber = [&] {
        return QueryRows(*site, "SELECT bdr_btwnummer FROM Bedrijven WHERE bdr_id = 1").value(0).value(0);
    };

    AdminRun run = admin({"company"});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_TRUE(run.outLines().contains("BTW nummer: NL001234567B01")) << run.describe();

    // The number of the command line, stored exactly as given, then the summary as the window shows it.
    run = admin({"vat", "BE'0;DROP TABLE x--"});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(run.outLines().value(0), "Het BTW nummer werd met succes gewijzigd.");
    EXPECT_TRUE(run.outLines().contains("BTW nummer: BE'0;DROP TABLE x--")) << run.describe();
    EXPECT_EQ(vatNumber(), "BE'0;DROP TABLE x--");
    // Without a number, the settings file's.
    run = admin({"vat"});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(vatNumber(), "NL009988776B01");

    // The business type changes the computed columns; it needs --yes off a terminal.
    m_fields.database = QStringLiteral("MOLVAR_12");
    rewrite();
    const auto firstLine = [&] {
        return QueryRows(*site, "SELECT reg_totaal, reg_btw, reg_netto FROM Opdrachtregels ORDER BY reg_id").value(0);
    };
    EXPECT_EQ(admin({"business-type", "courier"}).exitCode, 2);
    run = admin({"business-type", "courier", "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(firstLine(), QStringList({"146.41", "25.41", "242"}));
    run = admin({"business-type", "taxi", "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(firstLine(), QStringList({"242", "42", "200"}));
    EXPECT_EQ(run.outLines(), QStringList {"Database met succes aangepast naar taxibedrijf"}) << run.describe();
}

TEST_F(AdminSiteTest, TransferFilesAndTheOnlyCommandThatWritesSettings)
{
    const QString file = m_dir.path() + QStringLiteral("/site.zmd");
    AdminRun run = admin({"transfer", "save", file});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    const TTransferSettings saved = LoadTransferFile(file);
    EXPECT_EQ(saved.sqlServer, m_fields.sqlServer);
    EXPECT_EQ(saved.paswoord, m_fields.paswoord);
    EXPECT_EQ(saved.btwNummer, m_fields.btwNummer);
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // Another site's file taken over: the settings file holds its values (protected), and says to restart.
    TTransferSettings other = saved;
    other.zosId = QStringLiteral("77");
    other.paswoord = QStringLiteral("Ander-Geheim");
    const QString otherFile = m_dir.path() + QStringLiteral("/ander.zmd");
    SaveTransferFile(otherFile, other);
    run = admin({"transfer", "open", otherFile});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(run.outLines(),
              QStringList {QStringLiteral("De instellingen van %1 zijn overgenomen in %2; MolvarSQL "
                                          "gebruikt ze bij zijn volgende start.")
                               .arg(otherFile, m_settings)});
    EXPECT_FALSE(FileBytes(m_settings).contains("Ander-Geheim"));
    TSettingsStore store(m_folder);
    store.read();
    TSettingsFields fields;
    store.apply(fields);
    EXPECT_EQ(fields.zosId, "77");
    EXPECT_EQ(fields.paswoord, "Ander-Geheim");
    EXPECT_EQ(fields.sqlServer, m_fields.sqlServer);

    // A file that cannot be read changes nothing.
    const QByteArray before = FileBytes(m_settings);
    run = admin({"transfer", "open", m_dir.path() + QStringLiteral("/geen.zmd")});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_EQ(FileBytes(m_settings), before);
}

TEST_F(AdminSiteTest, WrongUseIsExitTwoAndHelpForEveryCommand)
{
    const QList<QStringList> wrong {{},
                                    {"bogus"},
                                    {"test", "--bogus"},
                                    {"test", "extra"},
                                    {"vat", "a", "b"},
                                    {"business-type"},
                                    {"business-type", "boat"},
                                    {"transfer", "save"},
                                    {"scripts"},
                                    {"transfer", "move", "x"}};
    for (const QStringList &arguments : wrong) {
        const AdminRun run = RunAdmin(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments.join(' ').toStdString() << "\n" << run.describe();
        EXPECT_FALSE(run.err.isEmpty());
        EXPECT_TRUE(run.out.isEmpty());
    }
    const AdminRun general = RunAdmin({"--help"});
    EXPECT_EQ(general.exitCode, 0);
    for (const char *name :
         {"test", "create", "attach", "detach", "drop", "company", "vat", "business-type", "transfer save",
          "transfer open", "scripts pending", "scripts fetch", "scripts run", "update check", "update download"}) {
        const QString command = QString::fromLatin1(name);
        EXPECT_TRUE(general.out.contains("\n  " + command)) << name;
        QStringList arguments = command.split(' ');
        arguments << "--help";
        const AdminRun run = RunAdmin(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.describe();
        EXPECT_TRUE(run.out.startsWith("Gebruik: molvar-admin " + command)) << run.describe();
    }
}

TEST_F(AdminSiteTest, ManySitesEachRunAndOneLinePerSite)
{
    const QString second = WriteSiteSettings(m_dir.path() + QStringLiteral("/tweede/"), m_fields);
    const QString missing = m_dir.path() + QStringLiteral("/derde/MolvarSQLServer.xml");
    const AdminRun run = RunAdmin({"test", "--settings", m_settings, "--settings", missing, "--settings", second});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    // Every line of a site says whose it is; the summary carries the reason of a failure.
    EXPECT_EQ(run.outLines(),
              QStringList({m_settings + ": Database met succes geopend", m_settings + ": " + loginOnly,
                           second + ": Database met succes geopend", second + ": " + loginOnly,
                           "Site " + m_settings + ": gelukt",
                           "Site " + missing + ": mislukt: Het instellingenbestand " + missing + " bestaat niet.",
                           "Site " + second + ": gelukt"}))
        << run.describe();

    const AdminRun json = RunAdmin({"test", "--json", "--settings", m_settings, "--settings", missing});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(json.outLines(),
              QStringList({R"({"changed":false,"command":"test",)" + loginOnlyJson + R"(,"result":"done","site":")"
                               + m_settings + R"("})",
                           R"({"changed":false,"command":"test","error":"Het instellingenbestand )" + missing
                               + R"( bestaat niet.","result":"failed","site":")" + missing + R"("})"}))
        << json.describe();
}

// OpenSSL's libcrypto checks the certificates of a connection that must be encrypted (the test below), opened at
// the first check: no start of the tool waits for it.
TEST(AdminStart, LibcryptoIsNoStartLibrary)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(MOLVAR_ADMIN_PROGRAM)});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const QByteArray libraries = ldd.readAllStandardOutput();
    ASSERT_TRUE(libraries.contains("libQt6Core")) << libraries.constData();
    EXPECT_FALSE(libraries.contains("libcrypto")) << libraries.constData();
}

// The SQL Server connection's encryption as the settings ask for it: what "test" reports, the first certificate of
// a pinned server (a question on a terminal, --yes or --sql-fingerprint elsewhere, kept in the settings file), and
// the refusals, each saying that the password was not sent.
TEST_F(AdminSiteTest, TestReportsTheEncryptionAndAPinnedServersCertificateNeedsConsent)
{
    const QString fingerprint = [this] {
        QFile file(m_server.certificateFile());
        file.open(QIODevice::ReadOnly);
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        return certificates.isEmpty() ? QString()
                                      : TServerEncryption::normalisedFingerprint(QString::fromLatin1(
                                          certificates.first().digest(QCryptographicHash::Sha256).toHex()));
    }();
    ASSERT_FALSE(fingerprint.isEmpty());

    // Required, with the site's own authority.
    m_fields.sqlVersleuteling = TSqlEncryption::Verplicht;
    m_fields.sqlCertificaatautoriteit = m_server.caFile();
    rewrite();
    AdminRun run = admin({"test"});
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(run.outLines(),
              QStringList({"Database met succes geopend",
                           "Versleuteling: de hele sessie is versleuteld (TLS); certificaat: gecontroleerd tegen de "
                           "vertrouwde certificaatautoriteiten (ook uit \""
                               + m_server.caFile() + "\") en de naam \"127.0.0.1\""}))
        << run.describe();
    run = admin({"test", "--json"});
    EXPECT_TRUE(run.out.contains(R"("encryption":{"authority_file":")" + m_server.caFile()
                                 + R"(","certificate":"authority","fingerprint_sha256":")" + fingerprint
                                 + R"(","host_name":"127.0.0.1","session":"encrypted"})"))
        << run.describe();

    // Required without the authority: refused before the login.
    m_fields.sqlCertificaatautoriteit.clear();
    rewrite();
    run = admin({"test"});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.err.contains("wordt niet vertrouwd")) << run.describe();
    EXPECT_TRUE(run.err.contains("het wachtwoord is niet verzonden")) << run.describe();

    // Pinned, no fingerprint yet: without a terminal only --yes or --sql-fingerprint trusts it.
    m_fields.sqlVersleuteling = TSqlEncryption::Vastgezet;
    rewrite();
    const QByteArray before = FileBytes(m_settings);
    run = admin({"test"});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.err.contains(fingerprint)) << run.describe();
    EXPECT_TRUE(run.err.contains("geef --yes mee")) << run.describe();
    EXPECT_TRUE(run.err.contains("het wachtwoord is niet verzonden")) << run.describe();
    EXPECT_EQ(FileBytes(m_settings), before);

    // On a terminal the question is asked with the fingerprint; No is the default.
    run = RunAdminOnTerminal({"test", "--settings", m_settings}, "\n");
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.out.contains("Wilt u dit certificaat vertrouwen")) << run.describe();
    EXPECT_TRUE(run.out.contains(fingerprint)) << run.describe();
    EXPECT_TRUE(run.out.contains("[j/N]")) << run.describe();
    EXPECT_EQ(FileBytes(m_settings), before);

    // A wrong fingerprint from the administrator: refused with both.
    const QString wrong = TServerEncryption::normalisedFingerprint(QStringLiteral("0a").repeated(32));
    run = admin({"test", "--sql-fingerprint", QString(wrong).remove(u':').toLower()});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.err.contains(wrong) && run.err.contains(fingerprint)) << run.describe();
    EXPECT_EQ(FileBytes(m_settings), before);
    EXPECT_EQ(admin({"test", "--sql-fingerprint", "zz"}).exitCode, 1);

    // --yes trusts it and keeps it; the next run accepts only that certificate.
    run = admin({"test", "--yes"});
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_TRUE(run.out.contains("certificaat: vastgezet op vingerafdruk (SHA-256) " + fingerprint)) << run.describe();
    EXPECT_TRUE(QString::fromUtf8(FileBytes(m_settings))
                    .contains("<P_SQLVINGERAFDRUK_Text>" + fingerprint + "</P_SQLVINGERAFDRUK_Text>"));
    EXPECT_EQ(admin({"test"}).exitCode, 0);

    // The administrator's fingerprint works without a question, and a first one is kept.
    m_fields.sqlVingerafdruk.clear();
    rewrite();
    run = admin({"test", "--sql-fingerprint", fingerprint});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_TRUE(QString::fromUtf8(FileBytes(m_settings))
                    .contains("<P_SQLVINGERAFDRUK_Text>" + fingerprint + "</P_SQLVINGERAFDRUK_Text>"));
}

} // namespace
