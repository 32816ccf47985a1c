// A picture of the notification window with a release note and of the download window during a download, kept
// under the build folder (artifacts/<platform>/) for a person to look at.
#include "UpdateTestSupport.h"
#include "support/WhenTrue.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

class UpdateScreenshots : public UpdateTest
{
};

TEST_F(UpdateScreenshots, NotificationAndDownloadWindows)
{
    const QString artifacts = qEnvironmentVariable("MOLVAR_BINARY_DIR", QDir::currentPath())
        + QStringLiteral("/artifacts/") + QGuiApplication::platformName();
    ASSERT_TRUE(QDir().mkpath(artifacts));
    server.addFile(QStringLiteral("readme.txt"),
                   "Zavik Molvar SQL Server Configuratie 9.0.1.21\r\n\r\n- Sneller downloaden\r\n- Verbeterde "
                   "controle van updates\r\n");
    server.addFile(QStringLiteral("MolvarSQL"), testContent(3 * 1024 * 1024));
    TAppUpdate update;
    update.setVersion(QStringLiteral("9.0.1.20"));
    update.setUpdateFileURL(
        serveManifest({QStringLiteral("Version=9.0.1.21"),
                       QStringLiteral("ReadmeFileURL=") + server.url(QStringLiteral("readme.txt")),
                       QStringLiteral("DownloadFileURL=") + server.url(QStringLiteral("@rate=1000000/MolvarSQL"))}));
    update.setHashType(THashType::None);
    QImage notify, download;
    QString transfer;
    whenNotifyBoxShown([&](TAppUpdateNotifyBox &box) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        notify = box.grab().toImage();
        // The picture is taken once part of the file has come, while the rest is still on its way.
        const WhenTrue underWay(
            [&] {
                if (!AppUpdateDownloadBox)
                    return false;
                const QString text = AppUpdateDownloadBox->TransferLabel->text();
                return text.endsWith(QStringLiteral("%)")) && !text.endsWith(QStringLiteral("(0%)"))
                    && !text.endsWith(QStringLiteral("(100%)"));
            },
            [&] {
                ASSERT_NE(AppUpdateDownloadBox, nullptr);
                download = AppUpdateDownloadBox->grab().toImage();
                transfer = AppUpdateDownloadBox->TransferLabel->text();
            });
        box.DownloadButton->click();
        EXPECT_TRUE(underWay.met());
    });
    installUpdaterStandIn();
    dialogs->answer(TMsgDlgBtn::OK);
    EXPECT_TRUE(update.CheckForUpdate(false));
    ASSERT_FALSE(notify.isNull());
    ASSERT_FALSE(download.isNull());
    EXPECT_TRUE(notify.save(artifacts + QStringLiteral("/update-notify.png")));
    EXPECT_TRUE(download.save(artifacts + QStringLiteral("/update-download.png")));
    // The picture was taken while the transfer ran, part of the file received.
    EXPECT_TRUE(transfer.endsWith(QStringLiteral("%)"))) << transfer.toStdString();
    EXPECT_FALSE(transfer.endsWith(QStringLiteral("(100%)"))) << transfer.toStdString();
    EXPECT_EQ(endRequests, 1);
}

} // namespace
