#pragma once

#include "ReadOnlyFolder.h"
#include "ScriptedDialogs.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <sys/types.h>

class THoofdscherm;

// Common ground of the installer's window tests: a temporary program folder whose name holds a blank, with a
// "TempDownloads" folder as the configuration tool leaves it, scripted dialogs, and recorded requests to open a
// folder or to end the program. A dialog that no test queued an answer for fails the test.
class InstallerTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The program folder, with a trailing "/".
    QString programFolder() const { return m_programFolder; }
    // Where the configuration tool leaves a downloaded program file.
    QString downloaded(const QString &name = QStringLiteral("MolvarSQL")) const
    {
        return m_programFolder + QStringLiteral("TempDownloads/") + name;
    }
    // The argument as the configuration tool passes it: the path enclosed in single quotes.
    static QString quoted(const QString &path) { return QLatin1Char('\'') + path + QLatin1Char('\''); }

    // A new installer window in the test's program folder with these arguments, not yet shown.
    std::unique_ptr<THoofdscherm> createWindow(const QStringList &arguments);
    // Shows the window and waits until it is exposed and active.
    void showWindow(THoofdscherm &window);
    // One click on the window's button, as the mouse gives it.
    static void click(THoofdscherm &window);

    QTemporaryDir m_folder;
    QString m_programFolder;
    std::unique_ptr<TScriptedDialogs> m_dialogs;
    // What the window asked of the desktop: folders and files to open, and requests to end the program.
    QStringList m_opened;
    int m_endRequests = 0;
};

// Files for the tests.
void writeFile(const QString &path, const QByteArray &bytes, mode_t mode);
QByteArray readFile(const QString &path);
mode_t permissionsOf(const QString &path);
// The files in a folder, hidden ones included.
QStringList filesIn(const QString &folder);

// A shell script that, when started, writes the path it was started by into "herstart.txt" beside itself.
QByteArray restartMarkerScript();
// Waits up to ten seconds for a file to appear and returns its content.
QByteArray waitForFile(const QString &path);

// The built configuration tool, and the copy of it that carries the next version.
QString builtMolvarSql();
QString newerMolvarSql();
