// molvar-admin's update check and verified download against the tests' HTTP server on loopback, with a release
// made and signed by molvar-release: the outcomes as the windows word them, the file kept only when every check
// holds, and the exit codes.
#include "AdminTestSupport.h"
#include "HttpTestServer.h"
#include "UpdateCommands.h"
#include "UpdateRules.h"
#include "updatesigning/SigningTestSupport.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <csignal>

namespace {

const QString kManifestPath = QStringLiteral("ridurezizu/MolvarSQL/Updates.txt");
const QString kFilePath = QStringLiteral("ridurezizu/MolvarSQL/MolvarSQL");

class AdminUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseOwnProtectionKey(m_dir);
        ASSERT_TRUE(m_server.start()) << m_server.errorString().toStdString();
        m_folder = m_dir.path() + QStringLiteral("/site/");
        m_newer = FileBytes(QStringLiteral(MOLVAR_NEWER_FILE));
        ASSERT_FALSE(m_newer.isEmpty());
    }

    QString keygen(const QString &name)
    {
        const TReleaseRun run = runRelease({"keygen", "--out", m_dir.filePath(name)});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return run.out.trimmed();
    }
    QString releaseManifest(const QString &key)
    {
        const TReleaseRun run = runRelease({"manifest", QStringLiteral(MOLVAR_NEWER_FILE), "--url",
                                            m_server.url(kFilePath), "--key", m_dir.filePath(key)});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return run.out;
    }

    // The site's settings: the update server (unless told otherwise) and the publisher's key when given.
    QString site(const QString &publicKey = {}, bool withServer = true)
    {
        SiteExtras extras;
        if (withServer)
            extras.elements << std::pair {QStringLiteral("AppUpdate1_UpdateFileURL"), m_server.url(kManifestPath)};
        if (!publicKey.isEmpty())
            extras.elements << std::pair {QStringLiteral("AppUpdate1_UpdatePublicKey"), publicKey};
        return WriteSiteSettings(m_folder, TSettingsFields(), extras);
    }

    // The newer release, listed with its SHA-1, whose download stalls after its first 64 KiB until the client goes
    // away; gives the digest.
    QByteArray serveStalledRelease()
    {
        const QString stalled = m_server.url("@stall=65536/" + kFilePath);
        const QByteArray sha1 = QCryptographicHash::hash(m_newer, QCryptographicHash::Sha1).toHex().toUpper();
        m_server.addFile(kManifestPath,
                         "[MolvarSQL]\r\nVersion=" MOLVAR_NEWER_FILE_VERSION "\r\nDownloadFileURL=" + stalled.toUtf8()
                             + "\r\nSHA1Hash=" + sha1 + "\r\n");
        m_server.addFile(kFilePath, m_newer);
        return sha1;
    }

    QString target() const { return m_folder + QStringLiteral("TempDownloads/MolvarSQL"); }
    QStringList downloads() const { return QDir(m_folder + QStringLiteral("TempDownloads")).entryList(QDir::Files); }

    QTemporaryDir m_dir;
    HttpTestServer m_server;
    QString m_folder;
    QByteArray m_newer;
};

TEST_F(AdminUpdateTest, CheckOutcomesAsTheWindowsWordThem)
{
    const QString next = QStringLiteral(MOLVAR_NEWER_FILE_VERSION);
    struct Case
    {
        const char *name;
        QByteArray manifest; // empty: none is served
        bool withServer;
        int exitCode;
        QString firstLine; // of stdout (exit 0) or stderr
    };
    const QList<Case> cases {
        {"no update server", {}, false, 1, NotConfiguredText()},
        {"manifest missing", {}, true, 1, "Mislukt: 404 Not Found"},
        {"same version", "[MolvarSQL]\r\nVersion=" MOLVAR_CURRENT_VERSION "\r\n", true, 0,
         "Er is geen nieuwe versie beschikbaar."},
        {"newer, database not ready", ("[MolvarSQL]\r\nVersion=" + next + "\r\nSQLVersion=4.2.7\r\n").toUtf8(), true, 1,
         SqlScriptsRefusalText("4.2.7").section('\r', 0, 0).section('\n', 0, 0)},
        {"newer", ("[MolvarSQL]\r\nVersion=" + next + "\r\n").toUtf8(), true, 0,
         "Er is een nieuwe versie van de software beschikbaar: " + next},
    };
    for (const Case &c : cases) {
        QFile::remove(m_server.root() + QLatin1Char('/') + kManifestPath);
        if (!c.manifest.isEmpty())
            m_server.addFile(kManifestPath, c.manifest);
        const AdminRun run = RunAdmin({"update", "check", "--settings", site({}, c.withServer)});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.describe();
        const QStringList lines = c.exitCode == 0 ? run.outLines() : run.errLines();
        EXPECT_EQ(lines.value(0), c.firstLine) << c.name << "\n" << run.describe();
        EXPECT_FALSE(HasQtNoise(run)) << c.name;
    }
}

TEST_F(AdminUpdateTest, ASignedReleaseIsDownloadedAndVerifiedAndAnythingElseLeavesNoFile)
{
    const QString publicKey = keygen("publisher.key");
    const QString otherKey = keygen("other.key");
    const QString manifest = releaseManifest("publisher.key");
    m_server.addFile(kManifestPath, manifest.toUtf8());
    m_server.addFile(kFilePath, m_newer);

    // Signed with the key the settings name: kept, with its signature for the installer.
    AdminRun run = RunAdmin({"update", "download", "--settings", site(publicKey)});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    // The bare path on standard output, for a script; the sentence on standard error.
    EXPECT_EQ(run.outLines(), QStringList {target()}) << run.describe();
    EXPECT_TRUE(run.errLines().contains("De update is gedownload en gecontroleerd.")) << run.describe();
    EXPECT_EQ(FileBytes(target()), m_newer);
    EXPECT_TRUE(QFileInfo::exists(target() + ".sig"));

    // Another publisher's key: refused and removed.
    run = RunAdmin({"update", "download", "--settings", site(otherKey)});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.errLines().value(1).startsWith("De download is niet betrouwbaar: ")) << run.describe();
    EXPECT_TRUE(downloads().isEmpty()) << downloads().join(' ').toStdString();

    // Without a key the digest still decides: a file that is not the listed one is damaged.
    m_server.addFile(kFilePath, m_newer.left(m_newer.size() - 1) + 'x');
    run = RunAdmin({"update", "download", "--settings", site()});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_EQ(run.errLines().mid(1), QStringList {"De download is beschadigd."}) << run.describe();
    EXPECT_TRUE(run.out.isEmpty()) << run.describe();
    EXPECT_TRUE(downloads().isEmpty()) << downloads().join(' ').toStdString();
}

// A copy of molvar-admin in a folder of its own: without --settings it takes the settings file beside itself when
// that folder is the user's, and the one in the user's data folder when the package manager owns the folder; there
// a newer version is left to the package manager, in words and in the JSON object, and nothing is downloaded.
TEST_F(AdminUpdateTest, PackageInstallUsesTheUsersFolderAndLeavesUpdatesToThePackageManager)
{
    const QString next = QStringLiteral(MOLVAR_NEWER_FILE_VERSION);
    const QByteArray sha1 = QCryptographicHash::hash(m_newer, QCryptographicHash::Sha1).toHex().toUpper();
    m_server.addFile(kManifestPath,
                     "[MolvarSQL]\r\nVersion=" + next.toUtf8()
                         + "\r\nDownloadFileURL=" + m_server.url(kFilePath).toUtf8() + "\r\nSHA1Hash=" + sha1 + "\r\n");
    m_server.addFile(kFilePath, m_newer);
    const QString programs = m_dir.path() + QStringLiteral("/programs/");
    const QString program = programs + QStringLiteral("molvar-admin");
    ASSERT_TRUE(QDir().mkpath(programs));
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLVAR_ADMIN_PROGRAM), program));
    const QString dataHome = m_dir.path() + QStringLiteral("/data home");
    QProcessEnvironment env = AdminEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    const QString userFolder = dataHome + QStringLiteral("/MolvarSQL/");
    auto run = [&](const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, arguments);
        AdminRun result;
        if (!process.waitForFinished(180000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    };
    const QString managed = QStringLiteral("Deze installatie wordt bijgewerkt via de pakketbeheerder.");

    for (const bool package : {false, true}) {
        SCOPED_TRACE(package ? "package install" : "own program folder");
        if (package) {
            QFile marker(programs + QStringLiteral("installed-by-package"));
            ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
            QFile::remove(programs + QLatin1String(TSettingsStore::FileName));
        }
        const QString folder = package ? userFolder : programs;
        m_folder = folder;
        site();

        const AdminRun check = run({"update", "check", "--json"});
        EXPECT_EQ(check.exitCode, 0) << check.describe();
        const QJsonObject object = QJsonDocument::fromJson(check.out.toUtf8()).object();
        EXPECT_EQ(object.value("site").toString(), folder + QLatin1String(TSettingsStore::FileName));
        EXPECT_EQ(object.value("result").toString(), "done") << check.describe();
        EXPECT_EQ(object.value("offered_version").toString(), next) << check.describe();
        EXPECT_EQ(object.value("message").toString(), package ? managed : QString()) << check.describe();

        const AdminRun download = run({"update", "download"});
        EXPECT_EQ(download.exitCode, package ? 1 : 0) << download.describe();
        // The check's line comes first on standard error; then the refusal, or the download's own line.
        EXPECT_EQ(download.errLines().value(1),
                  package ? managed : QStringLiteral("De update is gedownload en gecontroleerd."))
            << download.describe();
        EXPECT_EQ(QFileInfo::exists(target()), !package) << download.describe();
        EXPECT_FALSE(HasQtNoise(download));
    }
}

TEST_F(AdminUpdateTest, CtrlCStopsTheDownloadAndLeavesNoFile)
{
    // The server sends the first 64 KiB, then nothing until the client goes away.
    serveStalledRelease();

    QProcess process;
    process.setProcessEnvironment(AdminEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(MOLVAR_ADMIN_PROGRAM), {"update", "download", "--settings", site()});
    ASSERT_TRUE(process.waitForStarted());
    // Interrupted once the first bytes are on disk.
    QElapsedTimer waited;
    waited.start();
    while (QFileInfo(target()).size() < 65536 && waited.elapsed() < 60000)
        QThread::msleep(20);
    ASSERT_EQ(QFileInfo(target()).size(), 65536) << process.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    // Ended by the signal, after it removed the partial file.
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError()).endsWith("\nDe download is afgebroken.\n"));
    EXPECT_TRUE(downloads().isEmpty()) << downloads().join(' ').toStdString();
}

// A site without a display installs its verified update: the same checks as the installer, the old program kept in
// Backups, the new one in its place, its version printed; a file changed after its download, a running program and
// a missing download are refused and leave the program as it was.
TEST_F(AdminUpdateTest, AHeadlessSiteInstallsItsVerifiedUpdate)
{
    const QString publicKey = keygen("publisher.key");
    m_server.addFile(kManifestPath, releaseManifest("publisher.key").toUtf8());
    m_server.addFile(kFilePath, m_newer);
    // An installation of its own: the tool and molvar-admin side by side, with the site's settings beside them.
    const QString program = m_folder;
    ASSERT_TRUE(QDir().mkpath(program));
    const QString admin = program + QStringLiteral("molvar-admin");
    const QString tool = program + QStringLiteral("MolvarSQL");
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLVAR_ADMIN_PROGRAM), admin));
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLVAR_SQL_PROGRAM), tool));
    site(publicKey);
    const QByteArray installed = FileBytes(tool);
    const auto runHere = [&](const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(AdminEnvironment());
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(admin, arguments);
        AdminRun run;
        if (!process.waitForFinished(120000))
            return run;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    };

    AdminRun run = runHere({"update", "install"});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.errLines().value(0).startsWith("Er is geen gedownloade update")) << run.describe();

    // Downloaded and verified, then changed on disk: the installer's own check refuses it.
    ASSERT_EQ(runHere({"update", "download"}).exitCode, 0);
    QByteArray tampered = FileBytes(target());
    tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 0x01);
    {
        QFile file(target());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(tampered);
    }
    run = runHere({"update", "install"});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.err.contains("De update werd niet geïnstalleerd. De download is niet betrouwbaar"))
        << run.describe();
    EXPECT_EQ(FileBytes(tool), installed);

    // While the tool runs from that folder nothing is replaced.
    ASSERT_EQ(runHere({"update", "download"}).exitCode, 0);
    {
        QProcess running;
        QProcessEnvironment env = AdminEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        running.setProcessEnvironment(env);
        running.start(tool, {});
        ASSERT_TRUE(running.waitForStarted());
        run = runHere({"update", "install"});
        running.kill();
        running.waitForFinished();
    }
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.err.contains("draait nog")) << run.describe();
    EXPECT_EQ(FileBytes(tool), installed);

    run = runHere({"update", "install", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(FileBytes(tool), m_newer);
    EXPECT_EQ(FileBytes(program + "Backups/MolvarSQL"), installed);
    EXPECT_TRUE(run.out.contains(QStringLiteral("\"installed_version\":\"%1\"").arg(MOLVAR_NEWER_FILE_VERSION)))
        << run.describe();
    EXPECT_TRUE(QFileInfo(tool).isExecutable());
}

TEST_F(AdminUpdateTest, AnEndlessManifestOrReleaseNoteIsCutOffAtEightMebibytes)
{
    m_server.addFile(QStringLiteral("readme.txt"), "Versie " MOLVAR_NEWER_FILE_VERSION "\r\n");
    const QString note = m_server.url(QStringLiteral("readme.txt?endless=1"));
    const QString endlessManifest = m_server.url(kManifestPath + QStringLiteral("?endless=1"));
    struct Case
    {
        const char *name;
        QByteArray manifest;
        QString manifestUrl; // in the settings
        QString endlessUrl;
    };
    const Case cases[] = {
        {"the manifest", "[MolvarSQL]\r\nVersion=" MOLVAR_CURRENT_VERSION "\r\n", endlessManifest, endlessManifest},
        {"the release note",
         ("[MolvarSQL]\r\nVersion=" MOLVAR_NEWER_FILE_VERSION "\r\nReadmeFileURL=" + note + "\r\n").toUtf8(),
         m_server.url(kManifestPath), note},
    };
    // The temporary files of the run go to a folder of the test's own, which it looks at afterwards.
    const QString temporary = m_dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temporary));
    QProcessEnvironment env = AdminEnvironment();
    env.insert(QStringLiteral("TMPDIR"), temporary);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_server.addFile(kManifestPath, c.manifest);
        SiteExtras extras;
        extras.elements << std::pair {QStringLiteral("AppUpdate1_UpdateFileURL"), c.manifestUrl};
        const AdminRun run
            = RunAdmin({"update", "check", "--settings", WriteSiteSettings(m_folder, TSettingsFields(), extras)}, env);
        EXPECT_EQ(run.exitCode, 1) << run.describe();
        EXPECT_TRUE(run.out.isEmpty()) << run.describe();
        EXPECT_EQ(run.errLines(),
                  QStringList {QStringLiteral("Het opvragen van %1 is afgebroken: de server stuurde meer "
                                              "dan de 8388608 bytes die hij had aangekondigd.")
                                   .arg(c.endlessUrl)})
            << run.describe();
        EXPECT_EQ(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        EXPECT_FALSE(HasQtNoise(run)) << run.describe();
    }
}

TEST_F(AdminUpdateTest, CtrlCDuringOneSiteStartsNoFurtherSite)
{
    // The first site's download stalls after 64 KiB; the second site has an update server of its own path, which
    // must never be asked.
    const QByteArray sha1 = serveStalledRelease();
    const QString secondManifest = QStringLiteral("tweede/Updates.txt");
    m_server.addFile(secondManifest,
                     "[MolvarSQL]\r\nVersion=" MOLVAR_NEWER_FILE_VERSION "\r\nDownloadFileURL="
                         + m_server.url(kFilePath).toUtf8() + "\r\nSHA1Hash=" + sha1 + "\r\n");
    const QString first = site();
    const QString secondFolder = m_dir.path() + QStringLiteral("/tweede/");
    SiteExtras extras;
    extras.elements << std::pair {QStringLiteral("AppUpdate1_UpdateFileURL"), m_server.url(secondManifest)};
    const QString second = WriteSiteSettings(secondFolder, TSettingsFields(), extras);

    QProcess process;
    process.setProcessEnvironment(AdminEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(MOLVAR_ADMIN_PROGRAM),
                  {"update", "download", "--settings", first, "--settings", second});
    ASSERT_TRUE(process.waitForStarted());
    // Interrupted once the first site's first bytes are on disk.
    QElapsedTimer waited;
    waited.start();
    while (QFileInfo(target()).size() < 65536 && waited.elapsed() < 60000 && process.state() == QProcess::Running)
        QThread::msleep(20);
    ASSERT_EQ(QFileInfo(target()).size(), 65536) << process.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    // The first site's lines carry its name; nothing of the second site is said.
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.endsWith(first + ": De download is afgebroken.\n")) << err.toStdString();
    EXPECT_FALSE(err.contains(second)) << err.toStdString();
    EXPECT_FALSE(QString::fromUtf8(process.readAllStandardOutput()).contains(QDir::toNativeSeparators(second)));
    EXPECT_TRUE(downloads().isEmpty()) << downloads().join(' ').toStdString();
    // The second site was not started: its update server was never asked, and it has no download folder.
    for (const QString &request : m_server.requests())
        EXPECT_FALSE(request.contains(secondManifest)) << request.toStdString();
    EXPECT_FALSE(QFileInfo::exists(secondFolder + QStringLiteral("TempDownloads")));
}

} // namespace
