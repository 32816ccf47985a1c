// The version labels read the versions embedded in real program files: the installed configuration tool and the
// newer one downloaded beside it. A picture of the window is kept under the build folder (artifacts/<platform>/).
#include "Hoofdscherm.h"
#include "InstallerTestSupport.h"
#include "VerInfo.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

// Puts real builds in the installed and the downloaded place, shows the installer's window and
// compares its version labels with the versions known to the build, then clicks through to the
// installation and reads the version back from the replaced file. A second test gives the window
// files that carry no version.
class Versions : public InstallerTest
{
};

TEST_F(Versions, LabelsShowTheVersionsOfTheInstalledAndTheDownloadedProgram)
{
    const QString target = programFolder() + "MolvarSQL";
    ASSERT_TRUE(QFile::copy(builtMolvarSql(), target));
    ASSERT_TRUE(QFile::copy(newerMolvarSql(), downloaded()));
    const QByteArray old = readFile(target);
    const QByteArray newer = readFile(downloaded());
    // With two equal builds the comparisons after the installation would hold even if nothing had
    // been copied.
    ASSERT_NE(old, newer);

    auto w = createWindow({quoted(downloaded())});
    showWindow(*w);
    EXPECT_EQ(w->HuidigeVersie->text(), MOLVAR_VERSION);
    EXPECT_EQ(w->NieuweVersie->text(), MOLVAR_NEWER_VERSION);
    EXPECT_EQ(w->VerInfo1->LastError(), TVerInfo::NoError);

    const QString artifacts = qEnvironmentVariable("MOLVAR_BINARY_DIR", QDir::currentPath()) + "/artifacts/"
        + QGuiApplication::platformName();
    ASSERT_TRUE(QDir().mkpath(artifacts));
    EXPECT_TRUE(w->grab().toImage().save(artifacts + "/installer.png"));

    click(*w);
    click(*w);
    ASSERT_EQ(w->Step(), 2);
    EXPECT_EQ(readFile(programFolder() + "Backups/MolvarSQL"), old);
    EXPECT_EQ(readFile(target), newer);
    // A separate reader opens the replaced file, so the answer cannot come from what the window
    // read before the installation.
    TVerInfo installed;
    installed.setFileName(target);
    installed.ReadInfo();
    EXPECT_EQ(installed.Values("InternalFileVersion"), MOLVAR_NEWER_VERSION);
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

TEST_F(Versions, FilesWithoutVersionShowAnEmptyVersion)
{
    writeFile(programFolder() + "MolvarSQL", "#!/bin/sh\nexit 0\n", 0755);
    writeFile(downloaded(), QByteArray(4096, '\0'), 0644);
    auto w = createWindow({quoted(downloaded())});
    showWindow(*w);
    EXPECT_EQ(w->HuidigeVersie->text(), "");
    EXPECT_EQ(w->NieuweVersie->text(), "");
    // The path is shown, so the file was known and just its version is empty.
    EXPECT_EQ(w->BestandsnaamOrigineel->text(), programFolder() + "MolvarSQL");
}
