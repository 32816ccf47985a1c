#pragma once

// Common ground of the script manager's window tests: a main window in a temporary program folder, a real FTP
// server on loopback named in the script server settings, and the script manager window over it.
#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ConnectionString.h"
#include "Controls.h"
#include "FMolvarFTP.h"
#include "FileControls.h"
#include "FtpClient.h"
#include "FtpServer.h"
#include "Hoofdscherm.h"
#include "SettingsStore.h"
#include "SqlServerStandIn.h"
#include "WindowTestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QRandomGenerator>
#include <QTest>
#include <QToolButton>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Waits (letting events run) until the four top buttons show the expected states, at most ms milliseconds.
#define EXPECT_STATES_WITHIN(expected, ms)                                                                             \
    do {                                                                                                               \
        const bool reached = QTest::qWaitFor([&] { return states() == QStringLiteral(expected); }, ms);                \
        EXPECT_TRUE(reached) << "buttons " << states().toStdString() << ", expected " << (expected);                   \
    } while (false)

class ScriptManagerTest : public WindowTest
{
protected:
    void TearDown() override
    {
        manager.reset();
        main.reset();
        server.reset();
        WindowTest::TearDown();
    }

    void startServer(FtpServer::Options options = {})
    {
        server = std::make_unique<FtpServer>(std::move(options));
        ASSERT_TRUE(server->start()) << server->errorString().toStdString();
    }

    // The main window, shown, with the script server settings naming the test's server.
    void openMain()
    {
        main = createWindow();
        showWindow(*main);
        if (server)
            main->SettingsStore().setFtpSettings(server->server(), server->user(), server->password());
    }

    // A fresh script manager over the main window, shown (not modally) so that the test drives it.
    void openManager()
    {
        if (!main)
            openMain();
        manager = std::make_unique<TFMolvarFTP>(*main);
        QObject::connect(manager->StatusBar1, &TSimpleStatusBar::simpleTextChanged,
                         [this](const QString &text) { statusTexts << text; });
        manager->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(manager.get()));
    }

    void login()
    {
        manager->VerbindenClick();
        ASSERT_TRUE(manager->FTP->Connected()) << manager->StatusText().toStdString();
    }

    // Runs a batch on a database of the stand-in through the program's own database layer, on a connection of its
    // own.
    static void execOn(const SqlServerStandIn &sql, const QString &database, const QString &text)
    {
        TADOConnection connection;
        connection.setConnectionString(BuildConnectionString({sql.password(), sql.user(), database, sql.dataSource()}));
        TADOCommand command;
        command.setConnection(&connection);
        command.setCommandText(text);
        ASSERT_NO_THROW(command.Execute()) << text.toStdString();
    }

    static QByteArray script(int size, quint32 seed)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator generator(seed);
        for (char &c : bytes)
            c = char('A' + generator.bounded(26));
        return bytes;
    }

    // Puts scripts named 4-2-<n>.sql for the given numbers on the server.
    QMap<QString, QByteArray> putScripts(std::initializer_list<int> numbers, int size = 2000)
    {
        QMap<QString, QByteArray> scripts;
        for (int n : numbers) {
            const QString name = QStringLiteral("4-2-%1.sql").arg(n);
            scripts[name] = script(size, quint32(n));
            EXPECT_TRUE(server->putFile(name, scripts[name]));
        }
        return scripts;
    }

    QStringList remote() const
    {
        QStringList names;
        for (int i = 0; i < manager->SQLBestandenFTP->count(); ++i)
            names << manager->SQLBestandenFTP->item(i)->text();
        return names;
    }

    QStringList localList() const
    {
        QStringList names;
        for (int i = 0; i < manager->OverzichtBestanden->count(); ++i)
            names << manager->OverzichtBestanden->item(i)->text();
        return names;
    }

    QString scriptFolder() const { return programFolder() + QStringLiteral("SQLOnlineScripts"); }

    static QStringList entries(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The four top buttons' states, as "Inloggen Ophalen Uitvoeren Uitloggen" flags.
    QString states() const
    {
        QString flags;
        for (QWidget *w : std::initializer_list<QWidget *> {manager->Verbinden, manager->OphalenBestand,
                                                            manager->ScriptUitvoeren, manager->Verbreken})
            flags += w->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return flags;
    }

    std::unique_ptr<FtpServer> server;
    std::unique_ptr<THoofdscherm> main;
    std::unique_ptr<TFMolvarFTP> manager;
    QStringList statusTexts;
};
