// One real update, as a person makes it: the older configuration tool, started from its program folder on a real
// X server, finds the newer version on an HTTP server on this machine ("UPDATE SOFTWARE"), downloads it, checks
// its SHA-1 and hands it to the real installer, which a person steps through with three clicks; the newer tool
// then starts from the program folder and shows its version, and the older one is kept byte for byte in
// "Backups". Both programs run as they ship; the person's hands are xdotool.
#include "DesktopSession.h"
#include "HttpTestServer.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Where a person clicks, in the client area of each window: the tool's "UPDATE SOFTWARE" and "AFSLUITEN", and the
// installer's one button.
const QPoint kToolUpdateButton(108, 381);
const QPoint kToolCloseButton(439, 381);
const QPoint kInstallerButton(325, 385);
// Qt's double-click time where no settings service names another, with room for the X server's own clock.
constexpr qint64 kDoubleClickMs = 400 + 100;

const QString kOlderToolTitle = QStringLiteral("^Zavik Molvar® SQL Server - v" MOLVAR_VERSION "$");
const QString kNewerToolTitle = QStringLiteral("Zavik Molvar® SQL Server - v" MOLVAR_NEWER_VERSION);
const QString kNotifyTitle = QStringLiteral("^Er is een nieuwe versie van de software beschikbaar$");
const QString kInformationTitle = QStringLiteral("^Molvar® informatie$");
const QString kInstallerTitle = QStringLiteral("^Zavik Molvar® RiduRezizu$");

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

TEST(UpdateEndToEnd, OlderToolUpdatesItselfThroughTheInstaller)
{
    TDesktopSession desktop;
    ASSERT_TRUE(desktop.start()) << desktop.errorString().toStdString();

    // The installation: both programs side by side in a folder whose name holds a blank, with the download folder
    // that an installation brings along.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.path() + "/Zavik Molvar/";
    const QString tool = folder + "MolvarSQL";
    const QString installer = folder + "MolvarUpdater";
    ASSERT_TRUE(QDir().mkpath(folder + "TempDownloads"));
    ASSERT_TRUE(QDir().mkpath(home.path() + "/tmp"));
    ASSERT_TRUE(QFile::copy(MOLVAR_SQL_PROGRAM, tool));
    ASSERT_TRUE(QFile::copy(MOLVAR_UPDATER_PROGRAM, installer));
    const QByteArray older = contentOf(tool);
    const QByteArray newer = contentOf(MOLVAR_NEWER_PROGRAM);
    ASSERT_FALSE(older.isEmpty());
    ASSERT_NE(older, newer);

    // The update server: the manifest and the newer program file with its SHA-1.
    HttpTestServer server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    ASSERT_TRUE(QDir().mkpath(server.root() + "/ridurezizu/MolvarSQL"));
    ASSERT_TRUE(writeText(server.root() + "/ridurezizu/MolvarSQL/MolvarSQL", newer));
    const QByteArray sha1 = QCryptographicHash::hash(newer, QCryptographicHash::Sha1).toHex().toUpper();
    ASSERT_TRUE(writeText(server.root() + "/ridurezizu/MolvarSQL/Updates.txt",
                          "[MolvarSQL]\r\nVersion=" MOLVAR_NEWER_VERSION "\r\nDownloadFileURL="
                              + server.url("ridurezizu/MolvarSQL/MolvarSQL").toUtf8() + "\r\nSHA1Hash=" + sha1
                              + "\r\n"));
    // The installation's settings name the update server.
    ASSERT_TRUE(writeText(folder + "MolvarSQLServer.xml",
                          "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n"
                          "    <AppUpdate1_UpdateFileURL>"
                              + server.url("ridurezizu/MolvarSQL/Updates.txt").toUtf8()
                              + "</AppUpdate1_UpdateFileURL>\r\n  </Hoofdscherm>\r\n</Configuration>\r\n"));

    // The older tool, started from its program folder. The programs it starts inherit its output: a file
    // outlives it, where a pipe would not.
    QProcessEnvironment environment = desktop.environment(home.path());
    environment.insert("TMPDIR", home.path() + "/tmp");
    QProcess toolProcess;
    toolProcess.setProcessEnvironment(environment);
    toolProcess.setWorkingDirectory(folder);
    toolProcess.setStandardOutputFile(home.path() + "/output.txt");
    toolProcess.setStandardErrorFile(home.path() + "/output.txt", QIODevice::Append);
    toolProcess.start(tool, {});
    ASSERT_TRUE(toolProcess.waitForStarted(10000));
    qint64 installerPid = 0;
    qint64 restartedPid = 0;
    const auto cleanup = qScopeGuard([&] {
        if (::testing::Test::HasFailure()) {
            for (const TDesktopSession::Window &w : desktop.windows("."))
                qWarning() << "window" << w.title << w.pid << TDesktopSession::programOf(w.pid);
            qWarning().noquote() << "output:" << contentOf(home.path() + "/output.txt");
            qWarning() << "requests:" << server.requests();
        }
        TDesktopSession::end(restartedPid);
        TDesktopSession::end(installerPid);
        toolProcess.kill();
        toolProcess.waitForFinished(5000);
    });

    const TDesktopSession::Window main = desktop.waitForWindow(kOlderToolTitle, tool);
    ASSERT_FALSE(main.id.isEmpty()) << "the older tool's window did not appear";

    // "UPDATE SOFTWARE": the notice of the newer version.
    ASSERT_TRUE(desktop.click(main, kToolUpdateButton));
    const TDesktopSession::Window notice = desktop.waitForWindow(kNotifyTitle, tool);
    ASSERT_FALSE(notice.id.isEmpty()) << "no notice of the newer version";

    // "Download en installeer de update" (Alt+D): the download, its check, and the notice that the installer
    // starts.
    ASSERT_TRUE(desktop.key(notice, {"alt+d"}));
    const TDesktopSession::Window starting = desktop.waitForWindow(kInformationTitle, tool, 60000);
    ASSERT_FALSE(starting.id.isEmpty()) << "the download did not reach the hand-over";
    EXPECT_EQ(contentOf(folder + "TempDownloads/MolvarSQL"), newer);
    ASSERT_TRUE(desktop.key(starting, {"Return"}));

    // The tool ends and the installer opens.
    EXPECT_TRUE(toolProcess.waitForFinished(30000));
    EXPECT_EQ(toolProcess.exitStatus(), QProcess::NormalExit);
    const TDesktopSession::Window installerWindow = desktop.waitForWindow(kInstallerTitle, installer);
    ASSERT_FALSE(installerWindow.id.isEmpty()) << "the installer did not start";
    installerPid = installerWindow.pid;
    EXPECT_EQ(contentOf(tool), older);

    // "UPDATE SOFTWARE" kept a copy of the running tool in Backups; it goes, so that the copy found there after the
    // first click is the installer's.
    EXPECT_EQ(contentOf(folder + "Backups/MolvarSQL"), older);
    ASSERT_TRUE(QFile::remove(folder + "Backups/MolvarSQL"));

    // A press within the double-click time of the press before it is part of the same double-click and takes no
    // step; that time (Qt's 400 ms on an X server without a settings service) has passed since the last click
    // before the next one. Each step shows its button again as the last thing it does, right after its file work,
    // which the test waits for.
    QElapsedTimer sinceClick;
    const auto clickInstaller = [&] {
        if (sinceClick.isValid()) {
            EXPECT_TRUE(TDesktopSession::waitFor([&] { return sinceClick.hasExpired(kDoubleClickMs); }, 5000));
        }
        const bool clicked = desktop.click(installerWindow, kInstallerButton);
        sinceClick.start();
        return clicked;
    };
    // "DOORGAAN": the backup of the older tool.
    ASSERT_TRUE(clickInstaller());
    ASSERT_TRUE(TDesktopSession::waitFor([&] { return contentOf(folder + "Backups/MolvarSQL") == older; }, 30000));
    // "INSTALLEREN UPDATE": the newer tool in its place.
    ASSERT_TRUE(clickInstaller());
    ASSERT_TRUE(TDesktopSession::waitFor([&] { return contentOf(tool) == newer; }, 30000));
    EXPECT_TRUE(QFileInfo(tool).isExecutable());
    // "HERSTART SOFTWARE": the installer ends and the newer tool starts from the program folder.
    ASSERT_TRUE(clickInstaller());
    EXPECT_TRUE(TDesktopSession::waitForExit(installerPid, 30000));

    const TDesktopSession::Window restarted = desktop.waitForWindow("^Zavik Molvar® SQL Server - v", tool);
    ASSERT_FALSE(restarted.id.isEmpty()) << "the newer tool did not start";
    restartedPid = restarted.pid;
    EXPECT_EQ(restarted.title, kNewerToolTitle);
    EXPECT_EQ(contentOf(folder + "Backups/MolvarSQL"), older);

    // The person closes the newer tool.
    ASSERT_TRUE(desktop.click(restarted, kToolCloseButton));
    EXPECT_TRUE(TDesktopSession::waitForExit(restartedPid, 30000));
}
