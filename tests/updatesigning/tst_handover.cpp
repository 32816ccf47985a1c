// The whole hand-over in a program folder whose path holds an apostrophe, blanks and non-ASCII letters: the tool
// checks and downloads from a real HTTP server and passes the path between single quotes; the installer's window,
// given exactly that argument, installs the very file the tool checked and restarts it.
#include "Hoofdscherm.h"
#include "InstallerTestSupport.h"
#include "SigningTestSupport.h"
#include "UpdateTestSupport.h"

#include "UpdateSignature.h"

#include <QCryptographicHash>
#include <QPushButton>
#include <QTest>

namespace {

class HandOver : public UpdateTest
{
protected:
    QString target() const { return programFolder() + QStringLiteral("MolvarSQL"); }
    QString downloadedFile() const { return programFolder() + QStringLiteral("TempDownloads/MolvarSQL"); }

    // The check and download; returns the arguments the installer was started with.
    QStringList checkAndDownload(const QString &manifest, const QByteArray &file, const QString &key)
    {
        server.addFile(QStringLiteral("ridurezizu/MolvarSQL/Updates.txt"), manifest.toUtf8());
        server.addFile(QStringLiteral("ridurezizu/MolvarSQL/MolvarSQL"), file);
        TAppUpdate update;
        update.setVersion(QStringLiteral(MOLVAR_CURRENT_VERSION));
        update.setUpdateFileURL(server.url(QStringLiteral("ridurezizu/MolvarSQL/Updates.txt")));
        update.setUpdatePublicKey(key);
        dialogs->clear();
        // The answer and the press on the download button are prepared beforehand, because both
        // are needed while CheckForUpdate is still running.
        dialogs->answer(TMsgDlgBtn::OK);
        whenNotifyBoxShown([](TAppUpdateNotifyBox &box) { box.DownloadButtonClick(); });
        EXPECT_TRUE(update.CheckForUpdate(false));
        EXPECT_EQ(dialogs->requests().size(), 1);
        EXPECT_EQ(dialogs->requests().last().text, QStringLiteral("Zavik Molvar® RiduRezizu gaat nu starten"));
        // The first entry is the number of arguments, the rest are the arguments themselves. A
        // path split at its blank would give 2 or more here; an empty record gives "" and fails
        // the expectation instead of crashing.
        const QStringList recorded = updaterArguments();
        EXPECT_EQ(recorded.value(0), QStringLiteral("1"));
        return recorded.mid(1);
    }

    // The installer's window on those arguments, stepped through the backup and the installation.
    std::unique_ptr<THoofdscherm> install(const QStringList &arguments)
    {
        // Drops the download's dialog, so that the empty list expected at the end speaks for the
        // installer alone.
        dialogs->clear();
        auto w = std::make_unique<THoofdscherm>(arguments);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        EXPECT_EQ(w->SourceFile, downloadedFile());
        EXPECT_EQ(w->TargetFile, target());
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        EXPECT_EQ(w->Step(), 1);
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        EXPECT_EQ(w->Step(), 2);
        EXPECT_TRUE(dialogs->requests().isEmpty());
        return w;
    }
};

TEST_F(HandOver, AProgramFolderWithAnApostropheIsUpdatedAndRestarted)
{
    // The first path has an apostrophe inside a word; the second also has them at the start and
    // end of a word, next to blanks, where a parser could take one for a closing quote.
    for (const QString &folder : {QStringLiteral("Molvar's kit/MolvarSQL"), QStringLiteral("Zavik 'Molvar' ë/kit's")}) {
        SCOPED_TRACE(folder.toStdString());
        useProgramFolder(folder);
        installUpdaterStandIn();
        writeFile(target(), "#!/bin/sh\n# de vorige versie\nexit 0\n", 0755);

        // Without a key: the release's digest only. The new "program" notes the path it was started by.
        const QByteArray script = restartMarkerScript();
        // The three values are filled in by one arg() call, so a percent sign in the URL cannot be
        // taken for a later place marker.
        const QStringList arguments
            = checkAndDownload(QStringLiteral("[MolvarSQL]\nVersion=%1\nDownloadFileURL=%2\nSHA1Hash=%3\n")
                                   .arg(QStringLiteral(MOLVAR_NEWER_FILE_VERSION),
                                        server.url(QStringLiteral("ridurezizu/MolvarSQL/MolvarSQL")), sha1Of(script)),
                               script, QString());
        // The apostrophe inside the path is neither doubled nor escaped: '.../Molvar's
        // kit/MolvarSQL/TempDownloads/MolvarSQL', with just the outer pair added.
        ASSERT_EQ(arguments, QStringList {QLatin1Char('\'') + downloadedFile() + QLatin1Char('\'')});
        auto w = install(arguments);
        EXPECT_EQ(readFile(target()), script);
        EXPECT_EQ(readFile(programFolder() + QStringLiteral("Backups/MolvarSQL")),
                  QByteArray("#!/bin/sh\n# de vorige versie\nexit 0\n"));
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        EXPECT_EQ(QString::fromLocal8Bit(waitForFile(programFolder() + QStringLiteral("herstart.txt"))), target());
    }
}

TEST_F(HandOver, ASignedUpdateIsCheckedTwiceThroughAnApostrophe)
{
    useProgramFolder(QStringLiteral("Molvar's kit/MolvarSQL"));
    installUpdaterStandIn();
    QTemporaryDir keys;
    // The secret key goes to the file k, which the manifest command signs with below; the public
    // key is what the command prints.
    const TReleaseRun keygen
        = runRelease({QStringLiteral("keygen"), QStringLiteral("--out"), keys.filePath(QStringLiteral("k"))});
    ASSERT_EQ(keygen.exitCode, 0) << keygen.err.toStdString();
    const QString publicKey = keygen.out.trimmed();
    const TReleaseRun manifest
        = runRelease({QStringLiteral("manifest"), QStringLiteral(MOLVAR_NEWER_FILE), QStringLiteral("--url"),
                      server.url(QStringLiteral("ridurezizu/MolvarSQL/MolvarSQL")), QStringLiteral("--key"),
                      keys.filePath(QStringLiteral("k"))});
    ASSERT_EQ(manifest.exitCode, 0) << manifest.err.toStdString();
    const QByteArray current = fileBytes(QStringLiteral(MOLVAR_CURRENT_PROGRAM));
    const QByteArray newer = fileBytes(QStringLiteral(MOLVAR_NEWER_FILE));
    writeFile(target(), current, 0755);
    // The installer gets the key from this settings file, the download check from
    // setUpdatePublicKey, so each half verifies for itself.
    writeFile(programFolder() + QStringLiteral("MolvarSQLServer.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration><Hoofdscherm><AppUpdate1_UpdatePublicKey>"
                  + publicKey.toLatin1() + "</AppUpdate1_UpdatePublicKey></Hoofdscherm></Configuration>\n",
              0644);

    const QStringList arguments = checkAndDownload(manifest.out, newer, publicKey);
    ASSERT_EQ(arguments, QStringList {QLatin1Char('\'') + downloadedFile() + QLatin1Char('\'')});
    // The signature file has to outlive the download step: the installer needs it for its own
    // check.
    EXPECT_TRUE(QFile::exists(TSignatureFile::PathFor(downloadedFile())));
    auto w = install(arguments);
    EXPECT_EQ(readFile(target()), newer);
    EXPECT_EQ(readFile(programFolder() + QStringLiteral("Backups/MolvarSQL")), current);
}

} // namespace
