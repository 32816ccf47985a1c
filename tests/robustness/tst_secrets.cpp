// No secret -- the SQL password, a wrong password typed in, the script server's password -- appears in any dialog,
// status text, Logboek line, log message or file the tool writes, through failed and successful logins, failed and
// successful commands, a server killed under an open connection and the closing save of the settings.
#include "ADOCommand.h"
#include "ADOConnection.h"
#include "Controls.h"
#include "Hoofdscherm.h"
#include "SqlServerStandIn.h"
#include "WindowTestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include <csignal>

namespace {

const QString kSqlPassword = QStringLiteral("Sql-Geheim-4711");
const QString kWrongPassword = QStringLiteral("Fout-Geheim-1234");
const QString kFtpPassword = QStringLiteral("Ftp-Geheim-0815");

QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log << message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Every form a secret could take in a text or a file.
QList<QByteArray> forms(const QString &secret)
{
    return {secret.toUtf8(), secret.toLatin1(),
            QByteArray(reinterpret_cast<const char *>(secret.utf16()), secret.size() * 2)};
}

class Secrets : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        g_log.clear();
        g_previousHandler = qInstallMessageHandler(recordMessage);
    }
    void TearDown() override
    {
        qInstallMessageHandler(g_previousHandler);
        WindowTest::TearDown();
    }

    void expectNoSecretIn(const QString &where, const QString &text)
    {
        for (const QString &secret : {kSqlPassword, kWrongPassword, kFtpPassword})
            EXPECT_FALSE(text.contains(secret)) << where.toStdString() << ": " << text.toStdString();
    }
};

TEST_F(Secrets, NoSecretInAnyTextOrFileOfTheTool)
{
    // The script server's password as a hand-edited settings file may hold it, in plain text.
    {
        QFile file(programFolder() + "MolvarSQLServer.xml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n"
                   "    <P_FTPSERVER_Text>ftp.example.lan</P_FTPSERVER_Text>\r\n"
                   "    <P_FTPPASWOORD_Text>"
                   + kFtpPassword.toLatin1() + "</P_FTPPASWOORD_Text>\r\n  </Hoofdscherm>\r\n</Configuration>\r\n");
    }
    auto server = std::make_unique<SqlServerStandIn>(QStringLiteral("sa"), kSqlPassword);
    ASSERT_TRUE(server->start()) << server->errorString().toStdString();

    QStringList statusTexts;
    {
        auto w = createWindow();
        showWindow(*w);
        m_dialogs->clear();
        w->P_SQLSERVER->setText(server->dataSource());
        w->P_INLOGNAAM->setText(server->user());
        w->P_ZOSID->setText("12");
        w->ADOCommand->setCommandTimeout(3);

        // A wrong password, then the right one.
        w->P_PASWOORD->setText(kWrongPassword);
        m_dialogs->answer(TMsgDlgBtn::OK);
        w->Button3->click();
        statusTexts << w->StatusText();
        EXPECT_FALSE(w->ADO->Connected());
        w->P_PASWOORD->setText(kSqlPassword);
        w->Button3->click();
        statusTexts << w->StatusText();
        ASSERT_TRUE(w->ADO->Connected());

        // A command that fails on the server (no such folder), one that succeeds.
        w->LocatieDatabase->setText(programFolder() + "ontbreekt/dieper");
        m_dialogs->answer(TMsgDlgBtn::Yes);
        w->Button4->click();
        statusTexts << w->StatusText();
        w->LocatieDatabase->setText(programFolder() + "Databases");
        m_dialogs->answer(TMsgDlgBtn::Yes);
        m_dialogs->answer(TMsgDlgBtn::OK);
        w->Button4->click();
        statusTexts << w->StatusText();

        // The server killed under the open connection.
        ::kill(pid_t(server->processId()), SIGKILL);
        w->P_ZOSID->setText("13");
        m_dialogs->answer(TMsgDlgBtn::Yes);
        w->Button4->click();
        statusTexts << w->StatusText();
        EXPECT_FALSE(w->Logboek->toPlainText().trimmed().isEmpty());

        expectNoSecretIn("Logboek", w->Logboek->toPlainText());
        for (QWidget *widget : w->findChildren<QWidget *>()) {
            expectNoSecretIn("tooltip of " + widget->objectName(), widget->toolTip());
            expectNoSecretIn("accessible text of " + widget->objectName(),
                             widget->accessibleName() + widget->accessibleDescription());
        }
        w->Button1->click(); // AFSLUITEN: the settings are saved
    }
    EXPECT_GE(m_dialogs->requests().size(), 4);
    for (const TDialogRequest &r : m_dialogs->requests())
        expectNoSecretIn("dialog", r.title + u'\n' + r.text);
    for (const QString &s : statusTexts)
        expectNoSecretIn("status", s);
    for (const QString &line : g_log)
        expectNoSecretIn("log", line);

    // Every file the tool wrote: the settings file keeps the passwords protected, never readable.
    int files = 0;
    QDirIterator it(programFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ++files;
        for (const QString &secret : {kSqlPassword, kWrongPassword, kFtpPassword})
            for (const QByteArray &form : forms(secret))
                EXPECT_FALSE(bytes.contains(form)) << path.toStdString() << " holds " << secret.toStdString();
    }
    EXPECT_GE(files, 2); // the settings file and the files of the database made
    QFile settings(programFolder() + "MolvarSQLServer.xml");
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray settingsBytes = settings.readAll();
    EXPECT_TRUE(settingsBytes.contains("<P_PASWOORD_Text>MVP1:")) << settingsBytes.constData();
    EXPECT_TRUE(settingsBytes.contains("<P_FTPPASWOORD_Text>MVP1:")) << settingsBytes.constData();
}

} // namespace
