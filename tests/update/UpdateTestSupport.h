#pragma once

#include "AppUpdate.h"
#include "AppUpdateDownload.h"
#include "AppUpdateNotify.h"
#include "HttpTestServer.h"
#include "MolvarError.h"
#include "ScriptedDialogs.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// Common ground of the update tests: a running HTTP server, a program folder of the test's own (the program
// file MolvarSQL in it), the temporary folder pointed at a folder of the test's own, scripted dialogs (a dialog
// nobody queued an answer for fails the test), and recorded web pages opened and requests to end the program.
class UpdateTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A program folder with a name of the test's choice (for instance with blanks), replacing the default one.
    void useProgramFolder(const QString &relative);
    QString programFolder() const { return m_programFolder; }
    QString tempFolder() const { return m_temp.path(); }

    // Serves the manifest Updates.txt with one [MolvarSQL] section of these Key=Value lines.
    QString serveManifest(const QStringList &lines);
    // The "AU" temporary files left in the temporary folder.
    QStringList leftTemporaryFiles() const;

    // Runs action on the notification window once it is shown modally, then closes it if it is still open.
    void whenNotifyBoxShown(std::function<void(TAppUpdateNotifyBox &)> action);
    bool notifyBoxShown() const { return m_notifyShown; }

    // Puts a stand-in for the installer into the program folder; it writes its arguments, one per line after
    // their count, into updater-args.txt beside itself.
    void installUpdaterStandIn();
    // The recorded arguments (waits up to 10 s for the stand-in to write them); empty when it never ran.
    QStringList updaterArguments(int waitMs = 10000) const;

    HttpTestServer server;
    std::unique_ptr<TScriptedDialogs> dialogs;
    QStringList openedPages;
    int endRequests = 0;

private:
    QTemporaryDir m_root;
    QTemporaryDir m_temp;
    QString m_programFolder;
    QByteArray m_oldTmpdir;
    bool m_notifyShown = false;
    std::unique_ptr<QTimer> m_poll;
};

// A recognisable content of the given size.
QByteArray testContent(qsizetype size, int seed = 1);
QString sha1Of(const QByteArray &data);
