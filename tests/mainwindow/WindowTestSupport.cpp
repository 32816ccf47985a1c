/*
 * Gives every window test its own surroundings and takes them down afterwards. SetUp redirects
 * process-wide state (program folder, computer name, key file path, sound recorder) to values the
 * fixture owns, and TearDown has to undo it so that nothing leaks into the next test.
 * createConnectedWindow builds on createWindow and showWindow, then fills in the fields a
 * connection test needs.
 */
#include "WindowTestSupport.h"

#include "Controls.h"
#include "Hoofdscherm.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

void WindowTest::SetUp()
{
    ASSERT_TRUE(m_folder.isValid());
    m_programFolder = m_folder.path() + QLatin1Char('/');
    qputenv("MOLVAR_PROTECTION_KEY", (m_folder.path() + QStringLiteral("/key/protection.key")).toLocal8Bit());
    TSystem::setProgramFolder(m_programFolder);
    TSystem::setComputerName(QString::fromLatin1(kComputerName));
    TSound::setRecorder([this](const QString &name) { m_sounds.append(name); });
    m_dialogs = std::make_unique<TScriptedDialogs>();
    // ADD_FAILURE records the failure without leaving the lambda, so the code under test still
    // gets an answer and can run to its end.
    m_dialogs->setUnansweredHandler([](const TDialogRequest &request) {
        ADD_FAILURE() << "unexpected dialog: " << TScriptedDialogs::describe(request).toStdString();
        return TDialogAnswer::Cancelled();
    });
}

void WindowTest::TearDown()
{
    m_dialogs.reset();
    // The recorder holds this fixture's pointer; left installed, a later sound would append to a
    // destroyed list.
    TSound::clearRecorder();
    TSystem::reset();
    qunsetenv("MOLVAR_PROTECTION_KEY");
}

std::unique_ptr<THoofdscherm> WindowTest::createWindow()
{
    return std::make_unique<THoofdscherm>();
}

void WindowTest::showWindow(THoofdscherm &window)
{
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

std::unique_ptr<THoofdscherm> WindowTest::createConnectedWindow(const QString &dataSource, const QString &user,
                                                                const QString &password)
{
    auto window = createWindow();
    showWindow(*window);
    // Clearing has to follow showWindow, so that a test counts only what its own actions cause.
    m_dialogs->clear();
    m_sounds.clear();
    window->P_SQLSERVER->setText(dataSource);
    window->P_INLOGNAAM->setText(user);
    window->P_PASWOORD->setText(password);
    window->P_ZOSID->setText(QStringLiteral("12"));
    window->LocatieDatabase->setText(m_programFolder + QStringLiteral("Databases"));
    return window;
}

QString builtMolvarSql()
{
    return QString::fromLocal8Bit(MOLVAR_SQL_PROGRAM);
}
