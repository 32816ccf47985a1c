// The installer's three steps, one per click: the installed program file backed up byte for byte, the new file
// copied over it and able to run, the new program started from the installer's folder; started without an
// argument; and the window used from the keyboard.
#include "Hoofdscherm.h"
#include "InstallerTestSupport.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWindow>

class Steps : public InstallerTest
{
};

TEST_F(Steps, ThreeClicksBackUpInstallAndRestart)
{
    const QString target = programFolder() + "MolvarSQL";
    const QByteArray old = "#!/bin/sh\n# de vorige versie\nexit 0\n";
    writeFile(target, old, 0750);
    // A downloaded file has no run bit.
    const QString source = downloaded();
    writeFile(source, restartMarkerScript(), 0644);

    auto w = createWindow({quoted(source), "verder genegeerd"});
    EXPECT_EQ(w->windowTitle(), "Zavik Molvar® RiduRezizu");
    EXPECT_TRUE(QFileInfo(programFolder() + "Backups").isDir());
    EXPECT_EQ(w->BackupFolder, programFolder() + "Backups");
    EXPECT_EQ(w->BackupLocatie->text(), programFolder() + "Backups");
    EXPECT_EQ(w->BestandsnaamOrigineel->text(), "...");
    EXPECT_EQ(w->ProgressBar1->minimum(), 0);
    EXPECT_EQ(w->ProgressBar1->maximum(), 100);
    EXPECT_EQ(w->ProgressBar1->value(), 0);

    showWindow(*w);
    // The path with its blank arrives whole; the quotes are gone.
    EXPECT_EQ(w->TargetFile, target);
    EXPECT_EQ(w->SourceFile, source);
    EXPECT_EQ(w->BestandsnaamOrigineel->text(), target);
    EXPECT_EQ(w->BestandsnaamNieuw->text(), source);
    EXPECT_EQ(w->HuidigeVersie->text(), "");
    EXPECT_EQ(w->NieuweVersie->text(), "");
    EXPECT_EQ(w->Button1->text(), "DOORGAAN");
    EXPECT_EQ(w->Step(), 0);

    click(*w);
    const QString backup = programFolder() + "Backups/MolvarSQL";
    EXPECT_EQ(readFile(backup), old);
    EXPECT_EQ(permissionsOf(backup), 0750u);
    EXPECT_EQ(readFile(target), old);
    EXPECT_EQ(w->Step(), 1);
    EXPECT_EQ(w->Button1->text(), "INSTALLEREN UPDATE");
    EXPECT_TRUE(w->Button1->isVisible());
    EXPECT_EQ(w->ProgressBar1->value(), 50);

    click(*w);
    EXPECT_EQ(readFile(target), restartMarkerScript());
    EXPECT_EQ(permissionsOf(target), 0750u);
    EXPECT_EQ(readFile(backup), old);
    // The download stays where it is, and no temporary file is left beside the program.
    EXPECT_EQ(readFile(source), restartMarkerScript());
    EXPECT_EQ(filesIn(programFolder()), QStringList({"MolvarSQL"}));
    EXPECT_EQ(w->Step(), 2);
    EXPECT_EQ(w->Button1->text(), "HERSTART SOFTWARE");
    EXPECT_TRUE(w->Button1->isVisible());
    EXPECT_EQ(w->ProgressBar1->value(), 100);

    click(*w);
    // The new program file itself was started, and the installer ends.
    EXPECT_EQ(QString::fromLocal8Bit(waitForFile(programFolder() + "herstart.txt")), target);
    EXPECT_EQ(m_endRequests, 1);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

// The installed file keeps the permission bits of the file it replaces, with the run bit wherever the read bit
// is, so that it can be started, and without set-id bits; replacing nothing, it becomes a program file anyone may
// run.
TEST_F(Steps, InstalledFileCanRunWithThePermissionsOfTheFileItReplaces)
{
    struct Case
    {
        mode_t installed; // 0: no installed program file
        mode_t expected;
    };
    for (const Case c : {Case {0750, 0750}, Case {0640, 0750}, Case {0700, 0700}, Case {04755, 0755}, Case {0, 0755}}) {
        SCOPED_TRACE(c.installed);
        const QString target = programFolder() + "MolvarSQL";
        QFile::remove(target);
        QDir(programFolder() + "Backups").removeRecursively();
        if (c.installed)
            writeFile(target, "oud", c.installed);
        writeFile(downloaded(), restartMarkerScript(), 0600);

        auto w = createWindow({quoted(downloaded())});
        showWindow(*w);
        click(*w);
        // Without an installed file there is nothing to back up, and that is no failure.
        EXPECT_EQ(filesIn(programFolder() + "Backups"), c.installed ? QStringList({"MolvarSQL"}) : QStringList());
        EXPECT_EQ(w->Step(), 1);
        click(*w);
        EXPECT_EQ(w->Step(), 2);
        EXPECT_EQ(readFile(target), restartMarkerScript());
        EXPECT_EQ(permissionsOf(target), c.expected);
    }
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

TEST_F(Steps, WithoutArgumentNothingIsCopiedAndTheProgramFolderOpens)
{
    writeFile(programFolder() + "MolvarSQL", "blijft", 0755);
    auto w = createWindow({});
    showWindow(*w);
    EXPECT_EQ(w->TargetFile, programFolder());
    EXPECT_EQ(w->SourceFile, "");
    EXPECT_EQ(w->BestandsnaamOrigineel->text(), programFolder());
    EXPECT_EQ(w->HuidigeVersie->text(), "");
    EXPECT_EQ(w->BestandsnaamNieuw->text(), "");
    EXPECT_EQ(w->NieuweVersie->text(), "");

    click(*w);
    EXPECT_EQ(w->Step(), 1);
    click(*w);
    EXPECT_EQ(w->Step(), 2);
    EXPECT_EQ(filesIn(programFolder() + "Backups"), QStringList());
    EXPECT_EQ(filesIn(programFolder()), QStringList({"MolvarSQL"}));
    EXPECT_TRUE(m_opened.isEmpty());
    EXPECT_EQ(m_endRequests, 0);

    click(*w);
    EXPECT_EQ(m_opened, QStringList({programFolder()}));
    EXPECT_EQ(m_endRequests, 1);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

TEST_F(Steps, KeyboardStepsThroughAndAssistiveToolsReadEveryValue)
{
    writeFile(programFolder() + "MolvarSQL", "oud", 0755);
    writeFile(downloaded(), restartMarkerScript(), 0644);
    auto w = createWindow({quoted(downloaded())});
    showWindow(*w);
    EXPECT_EQ(w->focusWidget(), w->Button1);

    // The value labels carry their captions as names and their values as descriptions.
    struct Value
    {
        QLabel *label;
        QLabel *caption;
        QString name;
    };
    for (const Value &v : {Value {w->BackupLocatie, w->Label1, "Backup originele versie"},
                           Value {w->HuidigeVersie, w->Label2, "Huidige versie software"},
                           Value {w->BestandsnaamOrigineel, w->Label3, "Huidige bestandsnaam"},
                           Value {w->NieuweVersie, w->Label4, "Update versie software"},
                           Value {w->BestandsnaamNieuw, w->Label5, "Update bestandsnaam"}}) {
        EXPECT_EQ(v.caption->text(), v.name);
        EXPECT_TRUE(v.caption->font().bold());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(v.label);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), v.name);
        EXPECT_EQ(accessible->text(QAccessible::Description), v.label->text());
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w->Button1)->text(QAccessible::Name), "DOORGAAN");
    EXPECT_FALSE(w->Button1->autoDefault());
    EXPECT_FALSE(w->Button1->isDefault());

    // Escape does not close the installer.
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_TRUE(w->isVisible());

    // Space on the focused button takes a step; the focus comes back to the button for the next one.
    QTest::keyClick(w->Button1, Qt::Key_Space);
    EXPECT_EQ(w->Step(), 1);
    EXPECT_EQ(w->focusWidget(), w->Button1);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w->Button1)->text(QAccessible::Name), "INSTALLEREN UPDATE");

    // Enter acts only on the focused button: a key that acted would have pressed the button at once (a click
    // shown, or taken) before keyClick returns.
    int clicks = 0;
    QObject::connect(w->Button1, &QPushButton::clicked, [&] { ++clicks; });
    w->Button1->clearFocus();
    QTest::keyClick(w.get(), Qt::Key_Return);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(w->Button1->isDown());
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(w->Step(), 1);
    w->Button1->setFocus();
    QTest::keyClick(w->Button1, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->Step() == 2; }, 5000));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(readFile(programFolder() + "MolvarSQL"), restartMarkerScript());
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

// A double-click takes one step: its second click is no press of the next step. The next step takes a new press.
TEST_F(Steps, ADoubleClickTakesOneStep)
{
    writeFile(programFolder() + "MolvarSQL", "oud", 0755);
    writeFile(downloaded(), restartMarkerScript(), 0644);
    auto w = createWindow({quoted(downloaded())});
    showWindow(*w);
    // As the window system gives a double-click: press, release, press, release, the second press soon after the
    // first.
    // The events are delivered before mouseDClick returns; the clicks the button gave are counted.
    int clicks = 0;
    QObject::connect(w->Button1, &QPushButton::clicked, [&] { ++clicks; });
    const QPoint button = w->Button1->mapTo(w.get(), w->Button1->rect().center());
    QTest::mouseDClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, button);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(w->Step(), 1);
    EXPECT_EQ(w->Button1->text(), "INSTALLEREN UPDATE");
    EXPECT_EQ(readFile(programFolder() + "MolvarSQL"), QByteArray("oud"));
    QTest::mouseDClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, button);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->Step() == 2; }, 5000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(w->Button1->text(), "HERSTART SOFTWARE");
    EXPECT_EQ(readFile(programFolder() + "MolvarSQL"), restartMarkerScript());
    EXPECT_EQ(m_endRequests, 0);
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

// Closing the window before the update is installed asks whether to stop it; only Yes closes. Once installed, or
// when the program is asked to end, it closes without a question.
TEST_F(Steps, ClosingBeforeTheInstallationAsksFirst)
{
    writeFile(programFolder() + "MolvarSQL", "oud", 0755);
    writeFile(downloaded(), restartMarkerScript(), 0644);
    for (const int step : {0, 1}) {
        SCOPED_TRACE(step);
        auto w = createWindow({quoted(downloaded())});
        showWindow(*w);
        if (step == 1)
            click(*w);
        ASSERT_EQ(w->Step(), step);
        m_dialogs->clear();
        m_dialogs->answer(TMsgDlgBtn::No);
        EXPECT_FALSE(w->close());
        EXPECT_TRUE(w->isVisible());
        ASSERT_EQ(m_dialogs->requests().size(), 1);
        EXPECT_EQ(m_dialogs->requests().last().type, TMsgDlgType::Confirmation);
        EXPECT_EQ(m_dialogs->requests().last().text,
                  "De update is nog niet geïnstalleerd; de huidige versie blijft in gebruik.\rWilt u de update "
                  "stoppen?");
        EXPECT_EQ(m_dialogs->requests().last().buttons, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
        m_dialogs->answer(TMsgDlgBtn::Yes);
        EXPECT_TRUE(w->close());
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(readFile(programFolder() + "MolvarSQL"), QByteArray("oud"));
    }
    // Installed: no question.
    m_dialogs->clear();
    auto w = createWindow({quoted(downloaded())});
    showWindow(*w);
    click(*w);
    click(*w);
    ASSERT_EQ(w->Step(), 2);
    EXPECT_TRUE(w->close());
    // Asked to end by a signal: no question either.
    auto ended = createWindow({quoted(downloaded())});
    showWindow(*ended);
    ended->EndWithoutAsking();
    EXPECT_TRUE(ended->close());
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}
