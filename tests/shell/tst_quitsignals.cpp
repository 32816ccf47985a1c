// The tool ended by a signal (SIGTERM as at log-out, SIGINT as Ctrl+C, SIGHUP as a closed terminal) closes its
// main window the normal way: the settings are collected and written as at a normal close, a password stored in
// plain text comes back protected, and the program ends normally; also while a warning dialog is open over the
// window. A real process of the built program on an X server of the test's own; it prints nothing about the
// missing sound device of this machine.
#include "DataProtection.h"
#include "DesktopSession.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <csignal>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct QuitRun
{
    int signal;
    bool damagedSettings; // the start shows a warning dialog, open when the signal comes
};

class QuitSignals : public ::testing::TestWithParam<QuitRun>
{
};

TEST_P(QuitSignals, WriteTheSettingsAsANormalCloseDoes)
{
    const QuitRun run = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = folder.filePath("MolvarSQL");
    ASSERT_TRUE(QFile::copy(builtMolvarSql(), program));
    const QString settings = folder.filePath("MolvarSQLServer.xml");
    const QString key = folder.filePath("key/protection.key");
    {
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        if (run.damagedSettings)
            file.write("<?xml version=\"1.0\"?>\r\n<Configuration><Hoofdscherm><P_ZOSID_Text>4");
        else
            file.write("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n"
                       "    <P_PASWOORD_Text>Geheim-01</P_PASWOORD_Text>\r\n    <P_ZOSID_Text>42</P_ZOSID_Text>\r\n"
                       "  </Hoofdscherm>\r\n</Configuration>\r\n");
    }

    // The program runs on an X server of the test's own, so that its windows can be seen from outside.
    TDesktopSession desktop;
    ASSERT_TRUE(desktop.start()) << desktop.errorString().toStdString();
    QProcess process;
    QProcessEnvironment env = desktop.environment(folder.filePath("home"));
    env.insert("MOLVAR_PROTECTION_KEY", key);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    });

    // The signal handlers were set before the window was made; the signal comes once the window stands on the
    // screen and, after a damaged settings file, once its warning is open over it.
    ASSERT_FALSE(desktop.waitForWindow(QStringLiteral("^Zavik Molvar® SQL Server - v"), program).id.isEmpty())
        << "the main window was not shown";
    EXPECT_TRUE(QFileInfo(folder.filePath("SQLOnlineScripts")).isDir());
    if (run.damagedSettings) {
        ASSERT_FALSE(desktop.waitForWindow(QStringLiteral("^Molvar® waarschuwing$"), program).id.isEmpty())
            << "the warning was not shown";
    }
    const QByteArray before = readAll(settings);
    ASSERT_EQ(::kill(pid_t(process.processId()), run.signal), 0);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray errors = process.readAllStandardError();
    EXPECT_FALSE(errors.contains("PulseAudio") || errors.contains("pa_context")) << errors.toStdString();

    const QByteArray after = readAll(settings);
    EXPECT_NE(after, before);
    EXPECT_TRUE(after.contains("<FormVersion>0</FormVersion>")) << after.toStdString();
    if (run.damagedSettings) {
        // The defaults of that run were written; the unreadable file was kept aside.
        EXPECT_TRUE(after.contains("<P_DATABASE_Text>master</P_DATABASE_Text>")) << after.toStdString();
    } else {
        EXPECT_TRUE(after.contains("<P_ZOSID_Text>42</P_ZOSID_Text>")) << after.toStdString();
        EXPECT_FALSE(after.contains("Geheim-01"));
        const int start = after.indexOf("<P_PASWOORD_Text>") + int(strlen("<P_PASWOORD_Text>"));
        const QString stored = QString::fromLatin1(after.mid(start, after.indexOf("</P_PASWOORD_Text>") - start));
        EXPECT_TRUE(TDataProtection::looksProtected(stored)) << stored.toStdString();
        EXPECT_EQ(TDataProtection(key).unprotect(stored), std::optional<QString>("Geheim-01"));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignals,
                         ::testing::Values(QuitRun {SIGTERM, false}, QuitRun {SIGINT, false}, QuitRun {SIGHUP, false},
                                           QuitRun {SIGTERM, true}));

} // namespace
