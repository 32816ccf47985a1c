// A step whose copy fails tells why with the system's own reason, keeps its caption and can be tried again; the
// installed program file is never replaced without its backup and never left half-written.
#include "Hoofdscherm.h"
#include "InstallerTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

class Failures : public InstallerTest
{
protected:
    // The one dialog the step showed: an error with OK whose text begins with `start` and ends with `reason`.
    void expectError(const QString &start, const QString &reason)
    {
        ASSERT_EQ(m_dialogs->requests().size(), 1);
        const TDialogRequest &r = m_dialogs->requests().constFirst();
        EXPECT_EQ(r.kind, TDialogRequest::Kind::Message);
        EXPECT_EQ(r.type, TMsgDlgType::Error);
        EXPECT_EQ(r.buttons, TMsgDlgButtons(TMsgDlgBtn::OK));
        EXPECT_TRUE(r.text.startsWith(start)) << r.text.toStdString();
        EXPECT_TRUE(r.text.endsWith(": " + reason)) << r.text.toStdString();
        m_dialogs->clear();
    }

    const QByteArray m_old = "#!/bin/sh\n# de vorige versie\nexit 0\n";
};

TEST_F(Failures, MissingSourceFileIsReportedAndNothingIsReplaced)
{
    const QString target = programFolder() + "MolvarSQL";
    writeFile(target, m_old, 0755);
    auto w = createWindow({quoted(downloaded())});
    showWindow(*w);
    click(*w);
    ASSERT_EQ(w->Step(), 1);

    m_dialogs->answer(TMsgDlgBtn::OK);
    click(*w);
    expectError("De update werd niet geïnstalleerd. " + downloaded() + " kon niet gekopieerd worden naar " + target,
                QString::fromLocal8Bit(strerror(ENOENT)));
    EXPECT_EQ(w->Step(), 1);
    EXPECT_EQ(w->Button1->text(), "INSTALLEREN UPDATE");
    EXPECT_TRUE(w->Button1->isVisible());
    EXPECT_EQ(w->focusWidget(), w->Button1);
    EXPECT_EQ(w->ProgressBar1->value(), 50);
    EXPECT_EQ(readFile(target), m_old);

    // Once the file is there, the same step succeeds.
    writeFile(downloaded(), restartMarkerScript(), 0644);
    click(*w);
    EXPECT_EQ(w->Step(), 2);
    EXPECT_EQ(readFile(target), restartMarkerScript());
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

// Without a Backups folder no backup can be made, and then the installed file is not replaced either.
TEST_F(Failures, BackupsFolderThatCannotBeMadeStopsTheUpdate)
{
    const QString target = programFolder() + "MolvarSQL";
    writeFile(target, m_old, 0755);
    writeFile(downloaded(), restartMarkerScript(), 0644);

    struct Case
    {
        const char *name;
        bool readOnlyFolder; // else a file named "Backups" stands in the folder's place
        int error;
    };
    for (const Case c : {Case {"read-only program folder", true, EACCES}, Case {"file in the way", false, EEXIST}}) {
        SCOPED_TRACE(c.name);
        QDir(programFolder() + "Backups").removeRecursively();
        QFile::remove(programFolder() + "Backups");
        if (!c.readOnlyFolder)
            writeFile(programFolder() + "Backups", "geen map", 0644);
        std::unique_ptr<TReadOnlyFolder> readOnly;
        if (c.readOnlyFolder)
            readOnly = std::make_unique<TReadOnlyFolder>(programFolder());

        // The window opens without a word about the folder.
        auto w = createWindow({quoted(downloaded())});
        showWindow(*w);
        EXPECT_TRUE(m_dialogs->requests().isEmpty());
        EXPECT_FALSE(QFileInfo(programFolder() + "Backups").isDir());

        for (int attempt = 0; attempt < 2; ++attempt) {
            m_dialogs->answer(TMsgDlgBtn::OK);
            click(*w);
            expectError("De backup werd niet gemaakt. De map " + programFolder() + "Backups kon niet aangemaakt worden",
                        QString::fromLocal8Bit(strerror(c.error)));
            EXPECT_EQ(w->Step(), 0);
            EXPECT_EQ(w->Button1->text(), "DOORGAAN");
            EXPECT_TRUE(w->Button1->isVisible());
            EXPECT_EQ(w->ProgressBar1->value(), 0);
            EXPECT_EQ(readFile(target), m_old);
        }
    }
}

// In a program folder that the package manager owns, neither step replaces anything: the installer says that
// the package manager updates this installation, and makes no Backups folder there either.
TEST_F(Failures, PackageInstallIsNotReplaced)
{
    const QString target = programFolder() + "MolvarSQL";
    writeFile(target, m_old, 0755);
    writeFile(programFolder() + "installed-by-package", "molvar-kit\n", 0644);
    writeFile(downloaded(), restartMarkerScript(), 0644);
    const QStringList before = filesIn(programFolder());
    auto w = createWindow({quoted(downloaded())});
    showWindow(*w);
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_dialogs->answer(TMsgDlgBtn::OK);
        click(*w);
        ASSERT_EQ(m_dialogs->requests().size(), 1);
        EXPECT_EQ(m_dialogs->requests().constFirst().type, TMsgDlgType::Error);
        EXPECT_EQ(m_dialogs->requests().constFirst().text,
                  "De update werd niet geïnstalleerd. Deze installatie wordt bijgewerkt via de pakketbeheerder.");
        m_dialogs->clear();
        EXPECT_EQ(w->Step(), 0);
        EXPECT_EQ(readFile(target), m_old);
        EXPECT_EQ(filesIn(programFolder()), before);
        EXPECT_FALSE(QFileInfo::exists(programFolder() + "Backups"));
    }
}

TEST_F(Failures, TargetInReadOnlyFolderIsLeftIntact)
{
    const QString target = programFolder() + "MolvarSQL";
    writeFile(target, m_old, 0755);
    writeFile(downloaded(), restartMarkerScript(), 0644);
    auto w = createWindow({quoted(downloaded())});
    showWindow(*w);
    {
        // The Backups folder itself can still be written.
        TReadOnlyFolder readOnly(programFolder());
        click(*w);
        ASSERT_EQ(w->Step(), 1);
        EXPECT_EQ(readFile(programFolder() + "Backups/MolvarSQL"), m_old);

        m_dialogs->answer(TMsgDlgBtn::OK);
        click(*w);
        expectError("De update werd niet geïnstalleerd. " + downloaded() + " kon niet gekopieerd worden naar " + target,
                    QString::fromLocal8Bit(strerror(EACCES)));
        EXPECT_EQ(w->Step(), 1);
        EXPECT_EQ(w->Button1->text(), "INSTALLEREN UPDATE");
        EXPECT_TRUE(w->Button1->isVisible());
        EXPECT_EQ(w->ProgressBar1->value(), 50);
        EXPECT_EQ(readFile(target), m_old);
        EXPECT_EQ(permissionsOf(target), 0755u);
        EXPECT_EQ(filesIn(programFolder()), QStringList({"MolvarSQL"}));
    }
    // Write permission back: trying again installs.
    click(*w);
    EXPECT_EQ(w->Step(), 2);
    EXPECT_EQ(readFile(target), restartMarkerScript());
}

// A write that fails half-way (here: a file-size limit acting as a full disk) leaves the installed file whole.
TEST_F(Failures, CopyFailingHalfWayLeavesTheTargetWhole)
{
    const QString target = programFolder() + "MolvarSQL";
    writeFile(target, m_old, 0755);
    QByteArray big(3 << 20, 'x');
    writeFile(downloaded(), big, 0644);
    auto w = createWindow({quoted(downloaded())});
    showWindow(*w);
    click(*w);
    ASSERT_EQ(w->Step(), 1);

    struct rlimit saved
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const sighandler_t previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    m_dialogs->answer(TMsgDlgBtn::OK);
    click(*w);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    expectError("De update werd niet geïnstalleerd. ", QString::fromLocal8Bit(strerror(EFBIG)));
    EXPECT_EQ(w->Step(), 1);
    EXPECT_EQ(readFile(target), m_old);
    EXPECT_EQ(filesIn(programFolder()), QStringList({"MolvarSQL"}));
}

TEST_F(Failures, ProgramThatCannotStartIsReportedAndTheInstallerStays)
{
    const QString target = programFolder() + "MolvarSQL";
    writeFile(target, m_old, 0755);
    // No program: neither a known executable format nor a script.
    writeFile(downloaded(), QByteArray("\x01\x02\x03 geen programma", 17), 0644);
    auto w = createWindow({quoted(downloaded())});
    showWindow(*w);
    click(*w);
    click(*w);
    ASSERT_EQ(w->Step(), 2);

    m_dialogs->answer(TMsgDlgBtn::OK);
    click(*w);
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    const TDialogRequest &r = m_dialogs->requests().constFirst();
    EXPECT_EQ(r.type, TMsgDlgType::Error);
    EXPECT_TRUE(r.text.startsWith(target + " kon niet gestart worden: ")) << r.text.toStdString();
    EXPECT_EQ(m_endRequests, 0);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->Button1->isVisible());
    EXPECT_EQ(w->Step(), 2);
}
