#pragma once

#include "ScriptedDialogs.h"
#include "Sound.h"
#include "System.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

class THoofdscherm;

// Common ground of the window tests: an empty temporary program folder, a fixed computer name, a key file of
// the test's own for protected settings, recorded sounds and scripted dialogs. A dialog that no test queued an
// answer for fails the test and is answered with Cancel.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The program folder, with a trailing "/".
    QString programFolder() const { return m_programFolder; }
    // A new main window in the test's program folder (settings read, defaults set), not yet shown.
    std::unique_ptr<THoofdscherm> createWindow();
    // Shows the window and waits until it is exposed and active.
    void showWindow(THoofdscherm &window);
    // A new main window, shown, with what showing it left in the dialogs and sounds cleared, and its connection
    // settings pointing at a server: the given server, login and password, company id "12", and the program
    // folder's "Databases" as the location of database files.
    std::unique_ptr<THoofdscherm> createConnectedWindow(const QString &dataSource, const QString &user,
                                                        const QString &password);

    QTemporaryDir m_folder;
    QString m_programFolder;
    QStringList m_sounds;
    std::unique_ptr<TScriptedDialogs> m_dialogs;
    static constexpr const char *kComputerName = "WERKSTATION07";
};

// The path of a built program, passed in by the build.
QString builtMolvarSql();
