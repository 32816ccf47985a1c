/*
 * Prepares and clears the surroundings in which the installer window is tested, and offers file
 * helpers to check the outcome. SetUp points the program-wide TSystem and TShell at a temporary
 * folder and at the fixture's own records, so a window must be created after it and be gone before
 * TearDown. A test then creates a window, shows it and clicks its way through the steps.
 */
#include "InstallerTestSupport.h"

#include "Hoofdscherm.h"
#include "Shell.h"
#include "System.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

void InstallerTest::SetUp()
{
    ASSERT_TRUE(m_folder.isValid());
    m_programFolder = m_folder.path() + QStringLiteral("/Zavik Molvar/");
    ASSERT_TRUE(QDir().mkpath(m_programFolder + QStringLiteral("TempDownloads")));
    TSystem::setProgramFolder(m_programFolder);
    // Where the program folder cannot be written the tool's settings are the user's: here the test's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder.path() + QStringLiteral("/data")));
    // Both recorders hold a pointer to this fixture, so TearDown has to clear them before the
    // fixture is destroyed.
    TShell::setOpenRecorder([this](const QString &path) { m_opened.append(path); });
    TShell::setEndRecorder([this] { ++m_endRequests; });
    m_dialogs = std::make_unique<TScriptedDialogs>();
    m_dialogs->setUnansweredHandler([](const TDialogRequest &request) {
        ADD_FAILURE() << "unexpected dialog: " << TScriptedDialogs::describe(request).toStdString();
        return TDialogAnswer::Cancelled();
    });
}

void InstallerTest::TearDown()
{
    m_dialogs.reset();
    TShell::clearRecorders();
    TSystem::reset();
    qunsetenv("XDG_DATA_HOME");
}

std::unique_ptr<THoofdscherm> InstallerTest::createWindow(const QStringList &arguments)
{
    return std::make_unique<THoofdscherm>(arguments);
}

void InstallerTest::showWindow(THoofdscherm &window)
{
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

void InstallerTest::click(THoofdscherm &window)
{
    ASSERT_TRUE(window.Button1->isVisible());
    QTest::mouseClick(window.Button1, Qt::LeftButton);
}

void writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    // Set explicitly after writing, because the mode of a newly created file depends on the
    // process's umask.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

mode_t permissionsOf(const QString &path)
{
    struct stat st
    {
    };
    // A file that cannot be examined gives 0, the same as one without any permission bits.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QByteArray restartMarkerScript()
{
    return QByteArrayLiteral("#!/bin/sh\nprintf '%s' \"$0\" > \"$(dirname \"$0\")/herstart.txt\"\n");
}

QByteArray waitForFile(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        QFile file(path);
        // The script's shell creates the file empty before printf fills it, so existence alone is
        // not enough; the size check avoids returning an empty text too early.
        if (file.exists() && file.size() > 0 && file.open(QIODevice::ReadOnly))
            return file.readAll();
        // Keeps the event loop running between two looks, which a plain sleep would not.
        QTest::qWait(20);
    }
    return {};
}

QString builtMolvarSql()
{
    return QString::fromLocal8Bit(MOLVAR_SQL_PROGRAM);
}

QString newerMolvarSql()
{
    return QString::fromLocal8Bit(MOLVAR_NEWER_PROGRAM);
}
