// The update installer as it runs for real: started with the downloaded program file's path in quotes, as the
// configuration tool starts it, in a program folder whose name holds a blank, on a real X server; a person clicks
// its button three times; the newer configuration tool starts from the program folder and shows its version,
// and the older one is kept byte for byte in "Backups".
#include "DesktopSession.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Where a person clicks: the centre of the installer's button, and of the tool's "AFSLUITEN".
const QPoint kInstallerButton(325, 385);
const QPoint kToolCloseButton(439, 381);

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(InstallerRealRun, ThreeClicksInstallAndRestartTheNewerTool)
{
    TDesktopSession desktop;
    ASSERT_TRUE(desktop.start()) << desktop.errorString().toStdString();

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.path() + "/Zavik Molvar/";
    const QString tool = folder + "MolvarSQL";
    const QString installer = folder + "MolvarUpdater";
    const QString download = folder + "TempDownloads/MolvarSQL";
    ASSERT_TRUE(QDir().mkpath(folder + "TempDownloads"));
    ASSERT_TRUE(QFile::copy(MOLVAR_SQL_PROGRAM, tool));
    ASSERT_TRUE(QFile::copy(MOLVAR_UPDATER_PROGRAM, installer));
    ASSERT_TRUE(QFile::copy(MOLVAR_NEWER_PROGRAM, download));
    // As downloaded: no run bit.
    ASSERT_TRUE(QFile::setPermissions(download, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QByteArray older = contentOf(tool);
    const QByteArray newer = contentOf(download);
    ASSERT_NE(older, newer);

    QProcess installerProcess;
    installerProcess.setProcessEnvironment(desktop.environment(home.path()));
    installerProcess.setWorkingDirectory(home.path());
    // The programs it starts inherit its output: a file outlives the installer, where a pipe would not.
    installerProcess.setStandardOutputFile(home.path() + "/output.txt");
    installerProcess.setStandardErrorFile(home.path() + "/output.txt", QIODevice::Append);
    installerProcess.start(installer, {"'" + download + "'"});
    ASSERT_TRUE(installerProcess.waitForStarted(10000));
    qint64 restarted = 0;
    const auto cleanup = qScopeGuard([&] {
        TDesktopSession::end(restarted);
        installerProcess.kill();
        installerProcess.waitForFinished(5000);
    });

    const TDesktopSession::Window window = desktop.waitForWindow("^Zavik Molvar® RiduRezizu$", installer);
    ASSERT_FALSE(window.id.isEmpty()) << "the installer's window did not appear";
    EXPECT_EQ(window.geometry.size(), QSize(723, 428));

    // "DOORGAAN": the backup.
    ASSERT_TRUE(desktop.click(window, kInstallerButton));
    ASSERT_TRUE(TDesktopSession::waitFor([&] { return contentOf(folder + "Backups/MolvarSQL") == older; }, 30000));
    // "INSTALLEREN UPDATE": once the button is back.
    QThread::msleep(500);
    ASSERT_TRUE(desktop.click(window, kInstallerButton));
    ASSERT_TRUE(TDesktopSession::waitFor([&] { return contentOf(tool) == newer; }, 30000));
    EXPECT_TRUE(QFileInfo(tool).isExecutable());
    // "HERSTART SOFTWARE": the installer ends and the newer tool starts from the program folder.
    QThread::msleep(500);
    ASSERT_TRUE(desktop.click(window, kInstallerButton));
    EXPECT_TRUE(installerProcess.waitForFinished(30000));
    EXPECT_EQ(installerProcess.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(installerProcess.exitCode(), 0);

    const TDesktopSession::Window started = desktop.waitForWindow("^Zavik Molvar® SQL Server - v", tool);
    if (started.id.isEmpty()) {
        for (const auto &w : desktop.windows("."))
            qWarning() << w.id << w.title << w.pid << TDesktopSession::programOf(w.pid);
    }
    ASSERT_FALSE(started.id.isEmpty()) << "the newer tool did not start";
    restarted = started.pid;
    EXPECT_EQ(started.title, "Zavik Molvar® SQL Server - v" MOLVAR_NEWER_VERSION);
    EXPECT_EQ(contentOf(folder + "Backups/MolvarSQL"), older);
    EXPECT_EQ(contentOf(download), newer);

    // The person closes the tool.
    ASSERT_TRUE(desktop.click(started, kToolCloseButton));
    EXPECT_TRUE(TDesktopSession::waitForExit(restarted, 30000));
}
