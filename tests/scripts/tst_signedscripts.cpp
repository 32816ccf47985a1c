// Signed upgrade scripts through the script manager, end to end: a real FTP server (pyftpdlib) serves scripts and
// their signature files, the window fetches them, and "Script uitvoeren" runs a script on the SQL Server stand-in
// only when its signature verifies with the publisher's key from the settings. Every refusal runs nothing, stamps
// nothing and leaves the file; without a key the window treats .sig files as any other file.
#include "ScriptManagerTestSupport.h"

#include "ADOQuery.h"
#include "FTPInstellingen.h"
#include "ScriptRun.h"
#include "ScriptSignature.h"
#include "TestCertificates.h"
#include "UpdateSignature.h"

#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace {

// Start that the refusal texts share in the dialog and in Logboek; expectRefused appends a reason
// to it. The script name is part of the text, so a test that expects a refusal has to use
// 4-2-8.sql.
const QString kRefused = QStringLiteral("Het script 4-2-8.sql is niet betrouwbaar: ");

class SignedScriptsTest : public ScriptManagerTest
{
protected:
    void SetUp() override
    {
        ScriptManagerTest::SetUp();
        ASSERT_TRUE(sql.start()) << sql.errorString().toStdString();
        execOn(sql, QStringLiteral("master"), QStringLiteral("CREATE DATABASE MOLVAR_12"));
        // The one seeded row gets dat_id 1 and holds 4.2.7, so any other stored version shows that
        // a script was stamped. Uitgevoerd starts empty and gains a row for each script that
        // really ran, which lets a run and a stamp be checked apart.
        execOn(sql, QStringLiteral("MOLVAR_12"),
               QStringLiteral("CREATE TABLE DatabaseInstellingen (dat_id int IDENTITY(1,1) NOT NULL PRIMARY KEY,\r\n"
                              "  dat_versie varchar(10) NULL, dat_datum datetime NULL);\r\n"
                              "INSERT INTO DatabaseInstellingen (dat_versie, dat_datum) "
                              "VALUES ('4.2.7', '2024-01-31 10:15:00');\r\n"
                              "CREATE TABLE Uitgevoerd (naam varchar(20) NULL);"));
        ASSERT_TRUE(QDir().mkpath(scriptFolder()));
        // Two unrelated key pairs, new for each test. Signatures of the stranger are well formed
        // but must not verify against the publisher's public key.
        publisher = GenerateSigningKeys();
        stranger = GenerateSigningKeys();
    }

    // The settings file names the publisher's public key (empty: scripts are not checked).
    void configureKey(const QByteArray &publicKey)
    {
        // The tests call this before openWithDatabase, so the settings file is in place when the
        // main window opens. A test that leaves the call out runs without a configured key.
        QFile file(programFolder() + QStringLiteral("MolvarSQLServer.xml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n"
                   "    <AppUpdate1_UpdatePublicKey>"
                   + publicKey.toBase64()
                   + "</AppUpdate1_UpdatePublicKey>\r\n  </Hoofdscherm>\r\n</Configuration>\r\n");
    }

    void openWithDatabase()
    {
        openMain();
        main->P_SQLSERVER->setText(sql.dataSource());
        main->P_INLOGNAAM->setText(sql.user());
        main->P_PASWOORD->setText(sql.password());
        main->P_ZOSID->setText(QStringLiteral("12"));
        main->Logboek->clear();
        openManager();
        m_dialogs->clear();
    }

    // A script that leaves a trace of its run, padded to `size` bytes with SQL comment lines.
    static QByteArray scriptFor(const QString &name, int size = 0)
    {
        // The INSERT comes first and is complete in itself, so a file cut off in the padding would
        // still leave a row if it were run. The name in the text also makes scripts with different
        // names differ in their bytes.
        QByteArray text = "INSERT INTO Uitgevoerd (naam) VALUES ('" + name.toLatin1() + "');\r\n";
        // Whole lines of 81 bytes are added until the size is reached, so the result can be
        // slightly longer than asked: for 4-2-8.sql and 200000 it is 53 + 2469 * 81 = 200042
        // bytes. With size 0 nothing is added.
        while (text.size() < size)
            text += "-- " + QByteArray(76, 'x') + "\r\n";
        return text;
    }

    // The signature file of `bytes` published as `name`, made with `secretKey`.
    static QByteArray signatureFile(const QString &name, const QByteArray &bytes, const QByteArray &secretKey)
    {
        // Signing reads a file, so the bytes go through a temporary one. Its own name, "script",
        // does not matter: the name that is signed and written into the signature file is the one
        // passed in.
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("script"));
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closed before signing, because bytes still in the write buffer would be missing from
        // what SignScriptFile reads.
        file.close();
        const QString sig = dir.filePath(QStringLiteral("script.sig"));
        TScriptSignatureFile {name, SignScriptFile(secretKey, name, script)}.write(sig);
        return readFile(sig);
    }

    // Puts a script on the running server, with the signature file beside it under
    // ScriptSignaturePath. With nullopt no signature file is put there, which is how an unsigned
    // script is published.
    void publish(const QString &name, const QByteArray &bytes, const std::optional<QByteArray> &signature)
    {
        ASSERT_TRUE(server->putFile(name, bytes));
        if (signature) {
            ASSERT_TRUE(server->putFile(ScriptSignaturePath(name), *signature));
        }
    }

    // Logs in, downloads what is on offer and refreshes the local list, from which runScript then
    // picks its script.
    void fetch()
    {
        login();
        manager->OphalenBestandClick();
        manager->OverzichtBestanden->Update();
    }

    // Selects the local script and presses "Script uitvoeren"; the question is answered Yes when it comes.
    void runScript(const QString &name, bool expectQuestion)
    {
        // The match has to be exact: 4-2-8.sql is also the beginning of 4-2-8.sql.sig, which may
        // stand in the same list.
        const QList<QListWidgetItem *> items = manager->OverzichtBestanden->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << name.toStdString();
        manager->OverzichtBestanden->setCurrentItem(items.first());
        m_dialogs->clear();
        // One answer is queued for the one dialog that may come: Yes for the run question, OK for
        // a refusal. The checks below fail when the answer was not used or when a second dialog
        // appeared.
        m_dialogs->answer(expectQuestion ? TMsgDlgBtn::Yes : TMsgDlgBtn::OK);
        manager->ScriptUitvoerenClick();
        ASSERT_EQ(m_dialogs->pendingAnswers(), 0);
        ASSERT_EQ(m_dialogs->requests().size(), 1);
    }

    // Gives the first column of a query's result as text, so counts are compared as "0" or "1". It
    // uses a connection of its own and therefore reads what the database holds, not what the
    // window believes.
    QString value(const QString &text)
    {
        TADOConnection connection;
        connection.setConnectionString(
            BuildConnectionString({sql.password(), sql.user(), QStringLiteral("MOLVAR_12"), sql.dataSource()}));
        TADOQuery query;
        query.setConnection(&connection);
        query.SQL() << text;
        query.Open();
        return query.FieldByName(query.FieldNames().value(0)).AsString();
    }
    QString storedVersion()
    {
        // Row 1 is the one seeded in SetUp; a successful run is expected to change its version in
        // place.
        return value(QStringLiteral("SELECT dat_versie FROM DatabaseInstellingen WHERE dat_id = 1"));
    }
    QString runs() { return value(QStringLiteral("SELECT COUNT(*) FROM Uitgevoerd")); }

    // The refusal asked for by the last run, and that nothing ran, was stamped or was removed.
    void expectRefused(const QString &reason)
    {
        // Needs a runScript call just before it, which clears older dialogs and makes sure there
        // is exactly one. The text is compared only at its start, so it may go on after the
        // reason.
        const TDialogRequest &request = m_dialogs->requests().constFirst();
        EXPECT_EQ(request.type, TMsgDlgType::Error);
        EXPECT_TRUE(request.text.startsWith(kRefused + reason)) << request.text.toStdString();
        EXPECT_EQ(storedVersion(), QStringLiteral("4.2.7"));
        EXPECT_EQ(runs(), QStringLiteral("0"));
        EXPECT_TRUE(QFileInfo::exists(scriptFolder() + QStringLiteral("/4-2-8.sql")));
        EXPECT_TRUE(main->Logboek->toPlainText().contains(kRefused + reason));
    }

    SqlServerStandIn sql;
    TSigningKeys publisher;
    TSigningKeys stranger;
};

} // namespace

// Follows two properly signed scripts from server to database, and runs only the first so that the
// second shows what a run leaves alone.
TEST_F(SignedScriptsTest, SignedScriptsAreFetchedWithTheirSignaturesAndRunAndStamp)
{
    startServer();
    configureKey(publisher.publicKey);
    for (const QString &name : {QStringLiteral("4-2-8.sql"), QStringLiteral("4-2-9.sql")}) {
        const QByteArray bytes = scriptFor(name);
        publish(name, bytes, signatureFile(name, bytes, publisher.secretKey));
    }
    openWithDatabase();
    login();
    // The signature files are not on offer on their own.
    EXPECT_EQ(remote(), QStringList({"4-2-8.sql", "4-2-9.sql"}));
    // Only the two scripts were listed, yet four files arrive: each signature is fetched along
    // with its script.
    manager->OphalenBestandClick();
    EXPECT_EQ(entries(scriptFolder()), QStringList({"4-2-8.sql", "4-2-8.sql.sig", "4-2-9.sql", "4-2-9.sql.sig"}));

    runScript(QStringLiteral("4-2-8.sql"), true);
    EXPECT_EQ(m_dialogs->requests().constFirst().title, RunQuestionTitle());
    // The stamped version follows from the file name: 4-2-8.sql gives 4.2.8. The count of 1 below
    // shows that fetching 4-2-9.sql did not run it.
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.8"));
    EXPECT_EQ(runs(), QStringLiteral("1"));
    // The script and its signature go once it has run.
    EXPECT_EQ(entries(scriptFolder()), QStringList({"4-2-9.sql", "4-2-9.sql.sig"}));
}

TEST_F(SignedScriptsTest, AScriptWhoseSignatureDoesNotHoldNeverRuns)
{
    const QString name = QStringLiteral("4-2-8.sql");
    const QByteArray bytes = scriptFor(name);
    QByteArray changed = bytes;
    // The first "4-2-8" stands in the VALUES text, and four places on is its 8. The script becomes
    // one that inserts '4-2-9.sql': same length and still valid SQL, so only the signature can
    // tell that it changed.
    changed[changed.indexOf("4-2-8") + 4] = '9'; // one byte
    const QByteArray otherScript = scriptFor(QStringLiteral("4-2-9.sql"));
    // A genuine signature by the publisher, but for another script; two cases below put it beside
    // 4-2-8.sql.
    const QByteArray otherSignature = signatureFile(QStringLiteral("4-2-9.sql"), otherScript, publisher.secretKey);

    // An update's signature over the same bytes under the same name: as its own file, and carried in a
    // script's signature file.
    QTemporaryDir dir;
    const QString file = dir.filePath(name);
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    // Made with the publisher's own key, name and bytes, so a refusal shows that a signature for
    // an update does not count as one for a script.
    const QString updateSignature = SignUpdateFile(publisher.secretKey, name, QStringLiteral("4.2.8"), file);
    TSignatureFile {name, QStringLiteral("4.2.8"), updateSignature}.write(dir.filePath(QStringLiteral("update.sig")));
    const QByteArray updateSigFile = readFile(dir.filePath(QStringLiteral("update.sig")));
    // Has the header and name of a script's signature file, so it gets past the format check that
    // stops updateSigFile. What refuses it is the verification, hence the different reason
    // expected.
    const QByteArray carried
        = "[MolvarScriptSignature]\nName=4-2-8.sql\nEd25519Signature=" + updateSignature.toLatin1() + "\n";

    // One situation on the server: the script bytes it serves, the signature file if there is one,
    // and the reason expected after kRefused.
    struct Case
    {
        const char *what;
        QByteArray served;
        std::optional<QByteArray> signature;
        QString reason;
    };
    // The reasons tell the checks apart. The other script's signature file is first refused for
    // its name; once its Name line is changed to 4-2-8.sql that check passes, and the signature
    // itself fails.
    const Case cases[] = {
        {"one byte changed", changed, signatureFile(name, bytes, publisher.secretKey),
         QStringLiteral("de handtekening klopt niet")},
        {"the signature file of another script", bytes, otherSignature,
         QStringLiteral("de handtekening hoort bij een ander script (4-2-9.sql)")},
        {"another script's signature under this name", bytes,
         QByteArray(otherSignature).replace("Name=4-2-9.sql", "Name=4-2-8.sql"),
         QStringLiteral("de handtekening klopt niet")},
        {"an update's signature file renamed", bytes, updateSigFile,
         QStringLiteral("de handtekening is beschadigd of geen handtekening van een script")},
        {"an update's signature as a script's", bytes, carried, QStringLiteral("de handtekening klopt niet")},
        {"no signature", bytes, std::nullopt, QStringLiteral("de handtekening ontbreekt (4-2-8.sql.sig)")},
        {"signed with another key", bytes, signatureFile(name, bytes, stranger.secretKey),
         QStringLiteral("de handtekening klopt niet")},
    };
    configureKey(publisher.publicKey);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the "no signature" case would find the .sig file that the case before it
        // had downloaded.
        for (const QString &entry : entries(scriptFolder()))
            QFile::remove(scriptFolder() + QLatin1Char('/') + entry);
        startServer();
        publish(name, c.served, c.signature);
        // The windows are closed in the reverse of the order in which openWithDatabase opens them.
        // On the first pass there are none yet, and the resets do nothing.
        manager.reset();
        main.reset();
        openWithDatabase();
        fetch();
        // Fetching stores the script exactly as served, even when its signature is wrong; the
        // refusal comes only when it is run.
        EXPECT_EQ(readFile(scriptFolder() + QStringLiteral("/4-2-8.sql")), c.served);
        runScript(name, false);
        expectRefused(c.reason);
    }
}

TEST_F(SignedScriptsTest, AScriptCutShortInTransferNeverRuns)
{
    // The server drops the transfer part-way: nothing is left to run.
    FtpServer::Options options;
    // The server breaks off the transfer of this file; the script is padded to about 200 KB so
    // that there is something to cut.
    options.dropOn = QStringList {QStringLiteral("4-2-8.sql")};
    startServer(options);
    configureKey(publisher.publicKey);
    const QByteArray bytes = scriptFor(QStringLiteral("4-2-8.sql"), 200000);
    const QByteArray signature = signatureFile(QStringLiteral("4-2-8.sql"), bytes, publisher.secretKey);
    publish(QStringLiteral("4-2-8.sql"), bytes, signature);
    openWithDatabase();
    fetch();
    EXPECT_TRUE(localList().isEmpty()) << localList().join(u' ').toStdString();

    // What an earlier cut left beside its signature is refused.
    QFile part(scriptFolder() + QStringLiteral("/4-2-8.sql"));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    // These 65536 bytes of 200042 include the complete INSERT, so running the part would leave a
    // row. The signature written below is the valid one for the whole script.
    part.write(bytes.left(65536));
    part.close();
    QFile sig(scriptFolder() + QStringLiteral("/4-2-8.sql.sig"));
    ASSERT_TRUE(sig.open(QIODevice::WriteOnly));
    sig.write(signature);
    sig.close();
    // The two files were written outside the window, so the list must be refreshed before
    // runScript can find the script.
    manager->OverzichtBestanden->Update();
    runScript(QStringLiteral("4-2-8.sql"), false);
    expectRefused(QStringLiteral("de handtekening klopt niet"));
}

TEST_F(SignedScriptsTest, WithoutAKeySignatureFilesAreFilesLikeAnyOther)
{
    startServer();
    const QByteArray bytes = scriptFor(QStringLiteral("4-2-8.sql"));
    // The stranger's signature would be refused if a key were configured; here it is merely a
    // second file to list and fetch. The other script has no signature at all and still runs
    // below.
    publish(QStringLiteral("4-2-8.sql"), bytes, signatureFile(QStringLiteral("4-2-8.sql"), bytes, stranger.secretKey));
    publish(QStringLiteral("4-2-9.sql"), scriptFor(QStringLiteral("4-2-9.sql")), std::nullopt);
    openWithDatabase();
    login();
    EXPECT_EQ(remote(), QStringList({"4-2-8.sql", "4-2-8.sql.sig", "4-2-9.sql"}));
    manager->OphalenBestandClick();
    EXPECT_EQ(entries(scriptFolder()), QStringList({"4-2-8.sql", "4-2-8.sql.sig", "4-2-9.sql"}));
    manager->OverzichtBestanden->Update();
    runScript(QStringLiteral("4-2-9.sql"), true);
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.9"));
    // Only the script that ran is removed. The one that was not run stays, together with its .sig
    // file.
    EXPECT_EQ(entries(scriptFolder()), QStringList({"4-2-8.sql", "4-2-8.sql.sig"}));
}

TEST_F(SignedScriptsTest, TheScriptServerOverTlsAsTheSettingsAskIt)
{
    TestCertificates certificates;
    ASSERT_TRUE(certificates.make()) << certificates.errorString().toStdString();
    FtpServer::Options options;
    options.tlsCertificate = certificates.certificate(QStringLiteral("server"));
    options.tlsKey = certificates.key(QStringLiteral("server"));
    startServer(options);
    configureKey(publisher.publicKey);
    const QByteArray bytes = scriptFor(QStringLiteral("4-2-8.sql"));
    publish(QStringLiteral("4-2-8.sql"), bytes, signatureFile(QStringLiteral("4-2-8.sql"), bytes, publisher.secretKey));
    // The test's own authority is named before the windows open. The variable holds for the whole
    // process, so the guard removes it on leaving the test, before it can affect later ones.
    qputenv("MOLVAR_FTPS_CA_FILE", certificates.certificate(QStringLiteral("ca")).toLocal8Bit());
    const auto unset = qScopeGuard([] { qunsetenv("MOLVAR_FTPS_CA_FILE"); });
    openWithDatabase();

    // The check box of the settings dialog is the setting.
    {
        // The dialog works on the main window's settings store. OK carries the check box into that
        // store, and the fetch after this block logs in with TLS switched on.
        TFTPInstellingen dialog(main->SettingsStore(), manager.get());
        EXPECT_FALSE(dialog.P_FTPTLS->isChecked());
        dialog.P_FTPTLS->setChecked(true);
        dialog.BtnOKClick();
    }
    EXPECT_TRUE(main->SettingsStore().ftpTls());
    fetch();
    runScript(QStringLiteral("4-2-8.sql"), true);
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.8"));

    // Without the site's authority the login is refused, before the password goes out.
    manager->VerbrekenClick();
    // An empty path takes the test's authority away again. The connection was closed first, so the
    // next click has to check the server's certificate anew.
    manager->FTP->setExtraCertificatesFile(QString());
    // The login above already sent a PASS, so the count is compared with its value from before the
    // attempt and not with zero.
    const qsizetype before = server->receivedCommands().count(QStringLiteral("PASS"));
    manager->VerbindenClick();
    EXPECT_FALSE(manager->FTP->Connected());
    EXPECT_TRUE(manager->StatusText().startsWith(QStringLiteral("Het certificaat van de script server wordt niet "
                                                                "vertrouwd")))
        << manager->StatusText().toStdString();
    EXPECT_EQ(server->receivedCommands().count(QStringLiteral("PASS")), before);
}
