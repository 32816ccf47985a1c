// The script commands without a window, as the command line drives them: every script on offer fetched in one
// batch (with its signature when scripts are checked) from a real FTP server, the batch ended by a refused
// transfer or a file already there, and the local scripts still to run in the order of their versions.
#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "FtpClient.h"
#include "FtpServer.h"
#include "ScriptCommands.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Answers every question with `answer` and keeps what it was asked and told.
class RecordingHost final : public TCommandHost
{
public:
    bool Confirm(const TQuestion &question) override
    {
        questions << question;
        return answer;
    }
    void Notify(const TNotice &notice) override { notices << notice.text; }
    void LogFailure(const QStringList &lines) override { failures << lines; }
    void LogLine(const QString &line) override { lines << line; }
    void Status(const QString &text) override { statuses << text; }

    bool answer = false;
    QList<TQuestion> questions;
    QStringList notices, failures, lines, statuses;
};

class ScriptCommandsTest : public ::testing::Test
{
protected:
    void start(FtpServer::Options options = {})
    {
        server = std::make_unique<FtpServer>(std::move(options));
        ASSERT_TRUE(server->start()) << server->errorString().toStdString();
    }

    // Commands over the server, fetching into the temporary folder; key empty: scripts are not checked.
    std::unique_ptr<TScriptCommands> commands(const QString &key = QString())
    {
        ConfigureScriptComponents({ftp, site, version, command});
        auto made = std::make_unique<TScriptCommands>(TScriptConnections {ftp, site, version, command}, host, key,
                                                      folder.path());
        if (server)
            made->Login({server->server(), server->user(), server->password(), false, true, {}});
        return made;
    }

    void put(const QString &name, const QByteArray &bytes = "select 1\r\n")
    {
        ASSERT_TRUE(server->putFile(name, bytes));
    }

    QStringList local() const { return QDir(folder.path()).entryList(QDir::Files, QDir::Name); }

    std::unique_ptr<FtpServer> server;
    TFtpClient ftp;
    TADOConnection site;
    TADOQuery version;
    TADOCommand command;
    RecordingHost host;
    QTemporaryDir folder;
};

TEST_F(ScriptCommandsTest, EveryScriptOnOfferIsFetchedWithItsSignatureWhenScriptsAreChecked)
{
    start();
    for (const char *name : {"4-2-7.sql", "4-2-8.sql", "4-2-8.sql.sig", "4-2-9.sql", "4-2-9.sql.sig", "4-2-10.sql"})
        put(QString::fromLatin1(name));
    const auto scripts = commands(QStringLiteral("  a-key  "));
    ASSERT_TRUE(scripts->ChecksSignatures());
    EXPECT_EQ(scripts->Listing(QStringLiteral("4-2-7")), QStringList({"4-2-8.sql", "4-2-9.sql"}));

    const TScriptBatch batch = scripts->FetchAll(QStringLiteral("4-2-7"));
    EXPECT_EQ(batch.result, TCommandResult::Done);
    EXPECT_EQ(batch.fetched, QStringList({"4-2-8.sql", "4-2-9.sql"}));
    EXPECT_EQ(local(), QStringList({"4-2-8.sql", "4-2-8.sql.sig", "4-2-9.sql", "4-2-9.sql.sig"}));
    EXPECT_TRUE(host.questions.isEmpty());
    EXPECT_TRUE(host.lines.isEmpty()) << host.lines.join(" | ").toStdString();
    EXPECT_EQ(scripts->Listing(QStringLiteral("4-2-7")), QStringList());

    // Nothing left on offer: a batch that fetches nothing and has nothing to report.
    const TScriptBatch again = scripts->FetchAll(QStringLiteral("4-2-7"));
    EXPECT_EQ(again.result, TCommandResult::Done);
    EXPECT_TRUE(again.fetched.isEmpty());
}

TEST_F(ScriptCommandsTest, TheBatchEndsAtARefusedTransferOrAFileAlreadyThere)
{
    FtpServer::Options options;
    options.refuse = QStringList {QStringLiteral("4-2-9.sql")};
    start(options);
    for (const char *name : {"4-2-8.sql", "4-2-9.sql", "4-3-0.sql"})
        put(QString::fromLatin1(name));
    const auto scripts = commands();

    const TScriptBatch refused = scripts->FetchAll(QStringLiteral("4-2-7"));
    EXPECT_EQ(refused.result, TCommandResult::Failed);
    EXPECT_EQ(refused.fetched, QStringList({"4-2-8.sql"}));
    EXPECT_EQ(local(), QStringList({"4-2-8.sql"}));
    EXPECT_EQ(host.lines, QStringList({"Script 4-2-9.sql kon niet opgehaald worden: Permission denied."}));
    EXPECT_EQ(host.statuses, QStringList({"Permission denied."}));

    // A file of that name whatever its case: asked about, and a No fetches nothing and ends the batch.
    QFile twin(folder.filePath(QStringLiteral("4-3-0.SQL")));
    ASSERT_TRUE(twin.open(QIODevice::WriteOnly));
    twin.write("sel");
    twin.close();
    const TScriptFetch declined = scripts->Fetch(QStringLiteral("4-3-0.sql"));
    EXPECT_EQ(declined.result, TCommandResult::Declined);
    EXPECT_FALSE(declined.fetched);
    EXPECT_TRUE(declined.stop);
    ASSERT_EQ(host.questions.size(), 1);
    EXPECT_EQ(host.questions[0].text, QStringLiteral("Zavik Molvar SQL script bestaat al, toch downloaden?"));
    EXPECT_EQ(host.questions[0].style, TQuestionStyle::Confirmation);

    // A Yes continues that file under its own name.
    host.answer = true;
    const TScriptFetch continued = scripts->Fetch(QStringLiteral("4-3-0.sql"));
    EXPECT_EQ(continued.result, TCommandResult::Done);
    EXPECT_TRUE(continued.fetched);
    EXPECT_TRUE(continued.stop);
    EXPECT_EQ(local(), QStringList({"4-2-8.sql", "4-3-0.SQL"}));
    QFile whole(folder.filePath(QStringLiteral("4-3-0.SQL")));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    EXPECT_EQ(whole.readAll(), QByteArray("select 1\r\n"));
}

TEST_F(ScriptCommandsTest, LocalScriptsStillToRunAreTheNewerSqlFilesInVersionOrder)
{
    for (const char *name : {"4-2-7.sql", "4-2-8.SQL", "4-2-8-1.Sql", "4-2-9.sql", "4-2-10.sql", "4-3-0.txt"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("4-4-0.sql")));
    const auto scripts = commands();
    QStringList expected;
    for (const char *name : {"4-2-8.SQL", "4-2-8-1.Sql", "4-2-9.sql", "4-2-10.sql"})
        expected << folder.filePath(QString::fromLatin1(name));
    // Local scripts run by their versions, number by number: 4-2-10 comes after 4-2-9.
    EXPECT_EQ(scripts->LocalPending(QStringLiteral("4.2.7")), expected);

    scripts->setLocalFolder(QString());
    EXPECT_EQ(scripts->LocalPending(QStringLiteral("4.2.7")), QStringList());
}

} // namespace
