// What molvar-admin does with files and environments an audit found it trusting: settings paths that are no
// regular file, another user's settings file, passwords from the environment over several sites, a key that
// cannot seal, a question that needed --yes, and one name per site in JSON. Run as a process, as a person or a
// script would, against the stand-in through the real ODBC driver.
#include "AdminTestSupport.h"
#include "SqlServerStandIn.h"
#include "TransferFile.h"
#include "support/OtherUser.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class AdminFaultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseOwnProtectionKey(m_dir);
        ASSERT_TRUE(m_server.start()) << m_server.errorString().toStdString();
        m_folder = m_dir.path() + QStringLiteral("/site/");
        QDir().mkpath(m_folder + QStringLiteral("Databases"));
        m_fields = StandInSiteFields(m_server, m_folder + QStringLiteral("Databases"));
        m_settings = WriteSiteSettings(m_folder, m_fields);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    SqlServerStandIn m_server;
    QString m_folder;
    TSettingsFields m_fields;
    QString m_settings;
};

// A settings path that names no regular file is one message and exit 1, at once: a pipe is not waited on and a
// device is not read into memory.
TEST_F(AdminFaultsTest, ASettingsPathThatIsNoRegularFileIsRefusedAtOnce)
{
    const QString fifo = path("pijp.xml");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkdir(path("map.xml")));
    const QString huge = path("groot.xml");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(TSettingsStore::LargestFile + 1));
    }
    struct Case
    {
        QString settings;
        QString reason;
    };
    const QList<Case> cases {
        {fifo, QStringLiteral("geen gewoon bestand")},
        {QStringLiteral("/dev/zero"), QStringLiteral("geen gewoon bestand")},
        {path("map.xml"), QStringLiteral("Is a directory")},
        {huge, QStringLiteral("groter dan 4 MiB")},
    };
    for (const Case &c : cases) {
        const AdminRun run = RunAdmin({"test", "--settings", c.settings});
        const std::string what = c.settings.toStdString() + "\n" + run.describe();
        EXPECT_EQ(run.exitCode, 1) << what;
        EXPECT_EQ(
            run.errLines(),
            QStringList {
                QStringLiteral("Het instellingenbestand %1 kon niet gelezen worden: %2.").arg(c.settings, c.reason)})
            << what;
        EXPECT_FALSE(HasQtNoise(run)) << what;
    }
    // A path that is not UTF-8 cannot be held as the path it is: wrong use, not "missing".
    const QByteArray latin1 = QFile::encodeName(m_dir.path()) + "/caf\xe9.xml";
    ASSERT_EQ(::symlink(QFile::encodeName(m_settings).constData(), latin1.constData()), 0);
    QProcess process;
    process.setProcessEnvironment(AdminEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    // QProcess takes Unicode arguments: the raw bytes go through a shell's printf.
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("exec \"$0\" test --settings \"$(printf '%s/caf\\351.xml' \"$1\")\""),
                   QStringLiteral(MOLVAR_ADMIN_PROGRAM), m_dir.path()});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains("geen geldige UTF-8"));
}

// Run as root over a site that belongs to another user, a command that writes into the site's folder refuses
// before it changes anything: the file keeps its bytes and its owner, and the user can still read it.
TEST_F(AdminFaultsTest, AnotherUsersSettingsFileIsNeverReplaced)
{
    if (!OtherUser::Available())
        GTEST_SKIP() << "needs root to hand the site to another user";
    const QString transfer = path("ander.zmd");
    TTransferSettings other;
    other.sqlServer = m_fields.sqlServer;
    other.zosId = QStringLiteral("77");
    other.paswoord = QStringLiteral("Ander-Geheim");
    SaveTransferFile(transfer, other);
    ASSERT_TRUE(OtherUser::Give(m_settings));
    ASSERT_TRUE(OtherUser::Give(m_folder));
    const QByteArray before = FileBytes(m_settings);

    const AdminRun run = RunAdmin({"transfer", "open", transfer, "--settings", m_settings});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.errLines().value(0).startsWith(QDir::toNativeSeparators(m_settings) + " is van de gebruiker"))
        << run.describe();
    EXPECT_EQ(FileBytes(m_settings), before);
    EXPECT_EQ(OtherUser::OwnerOf(m_settings), long(OtherUser::Uid));
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files), QStringList {"MolvarSQLServer.xml"});
    // Reading stays allowed: the connection test works on another user's site.
    EXPECT_EQ(RunAdmin({"test", "--settings", m_settings}).exitCode, 0);
}

// A password from the environment belongs to one site; over several it is wrong use before any site is reached.
TEST_F(AdminFaultsTest, APasswordFromTheEnvironmentIsNeverHandedToAnotherSite)
{
    const QString second = WriteSiteSettings(path("tweede/"), m_fields);
    for (const char *name : {"MOLVAR_SQL_PASSWORD", "MOLVAR_FTP_PASSWORD"}) {
        QProcessEnvironment env = AdminEnvironment();
        env.insert(QString::fromLatin1(name), QStringLiteral("Geheim-van-A"));
        const AdminRun run = RunAdmin({"test", "--settings", m_settings, "--settings", second}, env);
        EXPECT_EQ(run.exitCode, 2) << name << "\n" << run.describe();
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(name) + " geldt voor één site")) << run.describe();
        EXPECT_TRUE(run.out.isEmpty()) << run.describe();
        // One site takes it as before.
        EXPECT_EQ(RunAdmin({"test", "--settings", m_settings}, env).exitCode,
                  QByteArray(name) == "MOLVAR_SQL_PASSWORD" ? 1 : 0);
    }
}

// A key that cannot seal the passwords: the transfer file's password is not stored, and that is a failure that
// says what was not stored.
TEST_F(AdminFaultsTest, ATransferThatCannotStoreItsPasswordFails)
{
    const QString transfer = path("ander.zmd");
    TTransferSettings other;
    other.zosId = QStringLiteral("77");
    other.paswoord = QStringLiteral("Ander-Geheim");
    other.pincode = QStringLiteral("4321");
    SaveTransferFile(transfer, other);
    // A key file that is a folder cannot be used.
    const QString key = path("geen-sleutel/protection.key");
    ASSERT_TRUE(QDir().mkpath(key));
    QProcessEnvironment env = AdminEnvironment();
    env.insert(QStringLiteral("MOLVAR_PROTECTION_KEY"), key);

    const AdminRun run = RunAdmin({"transfer", "open", transfer, "--json", "--settings", m_settings}, env);
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    const QJsonObject result = QJsonDocument::fromJson(run.outLines().value(0).toUtf8()).object();
    EXPECT_EQ(result.value("result").toString(), "failed") << run.describe();
    EXPECT_TRUE(result.value("error").toString().contains("Niet bewaard: het wachtwoord (P_PASWOORD), de pincode "
                                                          "(P_PINCODE)."))
        << run.describe();
    EXPECT_FALSE(FileBytes(m_settings).contains("Ander-Geheim"));
}

// Create over an existing database without a terminal: the question needed --yes, which is wrong use (exit 2), and
// the JSON says so; the site is named by one name, whatever path was typed.
TEST_F(AdminFaultsTest, AQuestionThatNeededYesIsWrongUseAndEverySiteHasOneName)
{
    ASSERT_EQ(RunAdmin({"create", "--settings", m_settings}).exitCode, 0);
    const QString relative = QDir(m_dir.path()).relativeFilePath(m_settings);
    const AdminRun run = RunAdmin({"create", "--json", "--settings", relative}, AdminEnvironment(), m_dir.path());
    EXPECT_EQ(run.exitCode, 2) << run.describe();
    const QJsonObject result = QJsonDocument::fromJson(run.outLines().value(0).toUtf8()).object();
    EXPECT_EQ(result.value("result").toString(), "declined");
    EXPECT_EQ(result.value("error").toString(),
              "Er is geen terminal om deze vraag te beantwoorden; geef --yes mee om ja te antwoorden.");
    EXPECT_EQ(result.value("site").toString(), m_settings);
    // A site that fails as well makes it a failure.
    const AdminRun two = RunAdmin({"create", "--settings", m_settings, "--settings", path("weg/MolvarSQLServer.xml")});
    EXPECT_EQ(two.exitCode, 1) << two.describe();
}

} // namespace
