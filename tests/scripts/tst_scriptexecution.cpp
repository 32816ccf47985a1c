// "Script uitvoeren" end to end: the script manager over a main window whose fields name a site database on the
// SQL Server stand-in (over TCP through the real ODBC driver) and a real FTP server; the version record, the run,
// the stamp, the file, the caption, the key of the listing, Logboek, and the update component's SQLVersion.
#include "ScriptManagerTestSupport.h"

#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "AppUpdate.h"
#include "ConnectionString.h"
#include "HttpTestServer.h"
#include "ScriptRun.h"
#include "SqlServerStandIn.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

namespace {

const QString kFailedSeeLogboek = QStringLiteral("De opdracht is mislukt; de details staan op \"Logboek\".");
const QString kStamp
    = QStringLiteral("update DatabaseInstellingen set dat_datum=getdate(), dat_versie='%1' where dat_id=1");

class ScriptRunTest : public ScriptManagerTest
{
protected:
    void SetUp() override
    {
        ScriptManagerTest::SetUp();
        ASSERT_TRUE(sql.start()) << sql.errorString().toStdString();
        run(QStringLiteral("master"), QStringLiteral("CREATE DATABASE MOLVAR_12"));
        run(QStringLiteral("MOLVAR_12"),
            QStringLiteral("CREATE TABLE DatabaseInstellingen (dat_id int IDENTITY(1,1) NOT NULL PRIMARY KEY,\r\n"
                           "  dat_versie varchar(10) NULL, dat_datum datetime NULL);\r\n"
                           "INSERT INTO DatabaseInstellingen (dat_versie, dat_datum) "
                           "VALUES ('4.2.7', '2024-01-31 10:15:00');"));
        ASSERT_TRUE(QDir().mkpath(scriptFolder()));
    }

    void TearDown() override
    {
        m_site.reset();
        ScriptManagerTest::TearDown();
    }

    // The main window with its fields naming the site database MOLVAR_12, then the script manager over it.
    void openWithDatabase(const QString &zosId = QStringLiteral(" 12 "))
    {
        openMain();
        main->P_SQLSERVER->setText(sql.dataSource());
        main->P_INLOGNAAM->setText(sql.user());
        main->P_PASWOORD->setText(sql.password());
        main->P_ZOSID->setText(zosId);
        main->Logboek->clear();
        openManager();
        m_dialogs->clear();
    }

    TADOConnection &site()
    {
        if (!m_site) {
            m_site = std::make_unique<TADOConnection>();
            m_site->setConnectionString(
                BuildConnectionString({sql.password(), sql.user(), QStringLiteral("MOLVAR_12"), sql.dataSource()}));
        }
        return *m_site;
    }

    void run(const QString &database, const QString &text) { execOn(sql, database, text); }

    // The single value of a query on the site database, "NULL" for null.
    QString value(const QString &text)
    {
        TADOQuery query;
        query.setConnection(&site());
        query.SQL() << text;
        query.Open();
        const TField &field = query.FieldByName(query.FieldNames().value(0));
        return query.Eof() ? QStringLiteral("(no row)") : field.IsNull() ? QStringLiteral("NULL") : field.AsString();
    }
    QString storedVersion()
    {
        return value(QStringLiteral("SELECT dat_versie FROM DatabaseInstellingen WHERE dat_id = 1"));
    }
    QDateTime storedDate()
    {
        return QDateTime::fromString(
            value(QStringLiteral("SELECT dat_datum FROM DatabaseInstellingen WHERE dat_id = 1")),
            QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }

    QString writeScript(const QString &name, const QByteArray &content)
    {
        const QString path = scriptFolder() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        manager->OverzichtBestanden->Update();
        return path;
    }

    // Selects the local script and presses "Script uitvoeren", answering the questions, in order, with answers.
    void runScript(const QString &name, std::initializer_list<TMsgDlgBtn> answers)
    {
        const QList<QListWidgetItem *> items = manager->OverzichtBestanden->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << name.toStdString();
        manager->OverzichtBestanden->setCurrentItem(items.first());
        ASSERT_TRUE(QTest::qWaitFor([this] { return manager->ScriptUitvoeren->isEnabled(); }, 2000));
        for (TMsgDlgBtn answer : answers)
            m_dialogs->answer(answer);
        manager->ScriptUitvoeren->click();
        ASSERT_EQ(m_dialogs->pendingAnswers(), 0);
    }
    void runScript(const QString &name, TMsgDlgBtn answer = TMsgDlgBtn::Yes) { runScript(name, {answer}); }

    QStringList logboek() const
    {
        const QString text = main->Logboek->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

    QString selectedLocal() const
    {
        QListWidgetItem *item = manager->OverzichtBestanden->currentItem();
        return item != nullptr && item->isSelected() ? item->text() : QString();
    }

    static QString caption(const QString &versie, const QString &date)
    {
        return QStringLiteral("Zavik Molvar SQL script beheerder - v") + versie + QStringLiteral(" - ") + date;
    }

    SqlServerStandIn sql;
    std::unique_ptr<TADOConnection> m_site;
};

TEST_F(ScriptRunTest, TheComponentsAndTheVersionRecordWhenTheWindowOpens)
{
    openWithDatabase();
    EXPECT_EQ(manager->ADO->ConnectionTimeout(), 30);
    EXPECT_EQ(manager->ADO->CommandTimeout(), 60);
    EXPECT_FALSE(manager->ADO->LoginPrompt());
    EXPECT_EQ(manager->ADOCommand->CommandTimeout(), 60);
    EXPECT_EQ(manager->ADOCommand->Connection(), manager->ADO);
    EXPECT_EQ(manager->ADOQ->Connection(), manager->ADO);
    EXPECT_EQ(manager->ADOQ->SQL(), QStringList({"select * from DatabaseInstellingen", "where dat_id=1"}));
    EXPECT_EQ(manager->ADOQ->FieldNames(), QStringList({"dat_id", "dat_versie", "dat_datum"}));
    EXPECT_EQ(manager->ADOQ->FieldByName("dat_id").DataType(), TFieldType::AutoInc);
    EXPECT_TRUE(manager->ADOQ->FieldByName("dat_id").ReadOnly());
    EXPECT_EQ(manager->ADOQ->FieldByName("dat_versie").DataType(), TFieldType::String);
    EXPECT_EQ(manager->ADOQ->FieldByName("dat_versie").Size(), 10);
    EXPECT_EQ(manager->ADOQ->FieldByName("dat_datum").DataType(), TFieldType::DateTime);

    // Shown: the record read through the window's own connection to MOLVAR_ + the trimmed ZOS ID.
    EXPECT_TRUE(manager->ADO->Connected());
    EXPECT_TRUE(manager->ADOQ->Active());
    EXPECT_EQ(manager->ADO->ConnectionString(), main->ADO2ConnectionString());
    EXPECT_EQ(manager->ADO->CurrentDatabase(), QStringLiteral("MOLVAR_12"));
    EXPECT_FALSE(main->ADO2->Connected());
    EXPECT_EQ(manager->windowTitle(), caption("4.2.7", "31-01-2024"));
    EXPECT_EQ(manager->VersieSleutel, QStringLiteral("4-2-7"));
    EXPECT_EQ(main->AppUpdate1->SQLVersion(), QStringLiteral("4.2.7"));
    EXPECT_EQ(manager->StatusText(), QString());

    // Closing closes the record; the connection goes with the window.
    manager->close();
    EXPECT_FALSE(manager->ADOQ->Active());
}

TEST_F(ScriptRunTest, RunningAScriptStampsItsVersionDeletesItAndTheListingMovesOn)
{
    startServer();
    putScripts({8, 9});
    openWithDatabase();
    const QByteArray script = "CREATE TABLE Ritten (rit_id int, rit_naam varchar(20));\r\n"
                              "INSERT INTO Ritten VALUES (1, 'eerste');\n"
                              "INSERT INTO Ritten VALUES (2, 'tweede')";
    writeScript(QStringLiteral("4-2-8.sql"), script);
    writeScript(QStringLiteral("4-3-1.sql"), "SELECT 1");
    login();
    EXPECT_EQ(remote(), QStringList({"4-2-9.sql"})); // 4-2-8.sql is here already

    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    runScript(QStringLiteral("4-2-8.sql"));
    const QDateTime after = QDateTime::currentDateTime().addSecs(2);

    ASSERT_EQ(m_dialogs->requests().size(), 1);
    const TDialogRequest &question = m_dialogs->requests().first();
    EXPECT_EQ(question.kind, TDialogRequest::Kind::MessageBox);
    EXPECT_EQ(question.title, QStringLiteral("Uitvoeren van een SQL script"));
    EXPECT_EQ(question.text, QStringLiteral("Wenst u het script 4-2-8.sql uit te voeren?"));
    EXPECT_EQ(question.icon, TMsgBoxIcon::Question);
    EXPECT_EQ(question.buttons, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
    EXPECT_EQ(question.defaultButton, TMsgDlgBtn::No);

    EXPECT_EQ(value("SELECT COUNT(*) FROM Ritten"), QStringLiteral("2"));
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.8"));
    const QDateTime stamped = storedDate();
    EXPECT_TRUE(stamped >= before && stamped <= after) << stamped.toString().toStdString();
    EXPECT_FALSE(QFile::exists(scriptFolder() + QStringLiteral("/4-2-8.sql")));
    EXPECT_EQ(localList(), QStringList({"4-3-1.sql"}));
    EXPECT_EQ(selectedLocal(), QStringLiteral("4-3-1.sql"));
    EXPECT_EQ(manager->windowTitle(), caption("4.2.8", stamped.toString("dd-MM-yyyy")));
    EXPECT_EQ(manager->VersieSleutel, QStringLiteral("4-2-8"));
    EXPECT_TRUE(manager->ADOQ->Active());
    EXPECT_EQ(main->AppUpdate1->SQLVersion(), QStringLiteral("4.2.8"));
    EXPECT_EQ(logboek(), QStringList());
    EXPECT_EQ(manager->StatusText(), QStringLiteral("FTP->Directory opgehaald")); // nothing about the run

    // The remote list is not rebuilt by the run; the next listing no longer offers 4-2-8.sql, though no file of
    // that name is here any more: the key has moved on.
    EXPECT_EQ(remote(), QStringList({"4-2-9.sql"}));
    manager->ChangeDir(QStringLiteral("/"));
    EXPECT_EQ(remote(), QStringList({"4-2-9.sql"}));
}

TEST_F(ScriptRunTest, AFailingScriptIsNeitherStampedNorDeletedAndLandsInLogboekWithItsText)
{
    openWithDatabase();
    writeScript(QStringLiteral("4-2-8.sql"), "CREATE TABLE Goed (n int)\nINSERT INTO Onbekend VALUES (1)\n");
    writeScript(QStringLiteral("4-2-9.sql"), "SELECT 1");
    main->Logboek->AddLine(QStringLiteral("eerdere regel"));
    runScript(QStringLiteral("4-2-9.sql"), TMsgDlgBtn::No); // select the second file first
    m_dialogs->clear();

    runScript(QStringLiteral("4-2-8.sql"));
    EXPECT_EQ(logboek(),
              QStringList({"eerdere regel", "Invalid object name 'Onbekend'.", "CREATE TABLE Goed (n int)",
                           "INSERT INTO Onbekend VALUES (1)"}));
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.7"));
    EXPECT_TRUE(QFile::exists(scriptFolder() + QStringLiteral("/4-2-8.sql")));
    EXPECT_EQ(localList(), QStringList({"4-2-8.sql", "4-2-9.sql"}));
    EXPECT_EQ(selectedLocal(), QStringLiteral("4-2-8.sql"));
    EXPECT_EQ(manager->windowTitle(), caption("4.2.7", "31-01-2024"));
    EXPECT_EQ(manager->VersieSleutel, QStringLiteral("4-2-7"));
    EXPECT_FALSE(manager->ADOQ->Active()); // closed before the run, until a run succeeds
    // Logboek is on the main window, behind this one: this window says that the run failed and where to look.
    EXPECT_EQ(manager->StatusText(), kFailedSeeLogboek);
    // The program opens no transaction: what ran before the failing statement stays.
    EXPECT_EQ(value("SELECT COUNT(*) FROM Goed"), QStringLiteral("0"));
}

TEST_F(ScriptRunTest, AFailedStampOrReReadLogsTheStampingStatement)
{
    openWithDatabase();
    // The script takes away the column the stamp writes: the script has run, the stamp fails.
    writeScript(QStringLiteral("4-2-8.sql"), "ALTER TABLE DatabaseInstellingen DROP COLUMN dat_datum");
    runScript(QStringLiteral("4-2-8.sql"));
    EXPECT_EQ(logboek(), QStringList({"Invalid column name 'dat_datum'.", kStamp.arg("4.2.8")}));
    EXPECT_TRUE(QFile::exists(scriptFolder() + QStringLiteral("/4-2-8.sql")));
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.7"));
    EXPECT_EQ(manager->windowTitle(), caption("4.2.7", "31-01-2024"));

    // The script makes the version a Unicode column: stamped and deleted, but the record cannot be read back
    // into its text field; the caption and the key keep the old version.
    main->Logboek->clear();
    run(QStringLiteral("MOLVAR_12"), QStringLiteral("ALTER TABLE DatabaseInstellingen ADD dat_datum datetime"));
    writeScript(QStringLiteral("4-2-9.sql"), "ALTER TABLE DatabaseInstellingen ALTER COLUMN dat_versie nvarchar(10)");
    runScript(QStringLiteral("4-2-9.sql"));
    EXPECT_EQ(logboek(),
              QStringList({"ADOQ: Type mismatch for field 'dat_versie', expecting: String actual: WideString",
                           kStamp.arg("4.2.9")}));
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.9"));
    EXPECT_FALSE(QFile::exists(scriptFolder() + QStringLiteral("/4-2-9.sql")));
    EXPECT_EQ(localList(), QStringList({"4-2-8.sql"}));
    EXPECT_EQ(selectedLocal(), QStringLiteral("4-2-8.sql"));
    EXPECT_EQ(manager->windowTitle(), caption("4.2.7", "31-01-2024"));
    EXPECT_EQ(manager->VersieSleutel, QStringLiteral("4-2-7"));
    EXPECT_EQ(main->AppUpdate1->SQLVersion(), QString()); // the database could not be read
}

TEST_F(ScriptRunTest, AnsweringNoOrClosingTheQuestionChangesNothingButTheSelection)
{
    openWithDatabase();
    writeScript(QStringLiteral("4-2-8.sql"), "CREATE TABLE Nee (n int)");
    writeScript(QStringLiteral("4-2-9.sql"), "CREATE TABLE Nee (n int)");
    for (TMsgDlgBtn answer : {TMsgDlgBtn::No, TMsgDlgBtn::None}) {
        runScript(QStringLiteral("4-2-9.sql"), answer);
        EXPECT_EQ(selectedLocal(), QStringLiteral("4-2-8.sql"));
        EXPECT_EQ(localList(), QStringList({"4-2-8.sql", "4-2-9.sql"}));
        EXPECT_EQ(storedVersion(), QStringLiteral("4.2.7"));
        EXPECT_EQ(value("SELECT COUNT(*) FROM sys.tables WHERE name = 'Nee'"), QStringLiteral("0"));
        EXPECT_TRUE(manager->ADOQ->Active());
        EXPECT_EQ(logboek(), QStringList());
    }
}

// The stamp follows the last script run when its name is a version; a script of another name runs but never
// stamps its name as the version (after which no upgrade would ever be newer), and Logboek says so.
TEST_F(ScriptRunTest, TheStampFollowsTheLastScriptRunWhenItsNameIsAVersion)
{
    openWithDatabase();
    for (const char *name : {"patch.sql", "4-2-9.sql", "4-2-8.sql", "o'brien-1.sql"})
        writeScript(QLatin1String(name), "SELECT 1");

    runScript(QStringLiteral("patch.sql"));
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.7"));
    EXPECT_EQ(manager->VersieSleutel, QStringLiteral("4-2-7"));
    EXPECT_EQ(logboek(),
              QStringList({"Het script patch.sql heeft geen versie als naam; de versie van de database is "
                           "niet gewijzigd."}));
    main->Logboek->clear();

    runScript(QStringLiteral("4-2-9.sql"));
    runScript(QStringLiteral("4-2-8.sql"), {TMsgDlgBtn::Yes, TMsgDlgBtn::Yes}); // an older one after a newer one
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.8"));
    EXPECT_EQ(manager->VersieSleutel, QStringLiteral("4-2-8"));

    // A quote in the name: it runs, and the version stays a version.
    runScript(QStringLiteral("o'brien-1.sql"));
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.8"));
    EXPECT_EQ(localList(), QStringList());
    main->Logboek->clear();

    // A version longer than the column is sent whole; the server's refusal reaches Logboek.
    writeScript(QStringLiteral("10-20-30-40.sql"), "SELECT 1");
    runScript(QStringLiteral("10-20-30-40.sql"));
    EXPECT_EQ(logboek(), QStringList({"String or binary data would be truncated.", kStamp.arg("10.20.30.40")}));
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.8"));
    EXPECT_TRUE(QFile::exists(scriptFolder() + QStringLiteral("/10-20-30-40.sql")));
}

TEST_F(ScriptRunTest, AScriptOlderThanTheDatabaseIsAskedAboutFirst)
{
    openWithDatabase();
    for (const char *name : {"4-2-8.sql", "4-2-9.sql", "4-3-0.sql"})
        writeScript(QLatin1String(name),
                    QByteArray("CREATE TABLE T") + QByteArray(name).left(5).replace('-', '_') + " (n int)");
    runScript(QStringLiteral("4-3-0.sql"));
    ASSERT_EQ(storedVersion(), QStringLiteral("4.3.0"));

    // Answered No (or closed): nothing runs, and the run's own question is not asked.
    for (TMsgDlgBtn answer : {TMsgDlgBtn::No, TMsgDlgBtn::None}) {
        m_dialogs->clear();
        runScript(QStringLiteral("4-2-9.sql"), answer);
        ASSERT_EQ(m_dialogs->requests().size(), 1);
        const TDialogRequest &older = m_dialogs->requests().first();
        EXPECT_EQ(older.kind, TDialogRequest::Kind::MessageBox);
        EXPECT_EQ(older.title, QStringLiteral("Uitvoeren van een SQL script"));
        EXPECT_EQ(older.text,
                  QStringLiteral("Het script 4-2-9.sql (versie 4.2.9) is ouder dan de databaseversie 4.3.0; toch "
                                 "uitvoeren?"));
        EXPECT_EQ(older.icon, TMsgBoxIcon::Exclamation);
        EXPECT_EQ(older.buttons, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
        EXPECT_EQ(older.defaultButton, TMsgDlgBtn::No);
        EXPECT_EQ(storedVersion(), QStringLiteral("4.3.0"));
        EXPECT_EQ(value("SELECT COUNT(*) FROM sys.tables WHERE name = 'T4_2_9'"), QStringLiteral("0"));
        EXPECT_EQ(localList(), QStringList({"4-2-8.sql", "4-2-9.sql"}));
        EXPECT_EQ(selectedLocal(), QStringLiteral("4-2-8.sql"));
    }

    // Yes, then the run's own question: it runs and stamps the older version, as asked.
    m_dialogs->clear();
    runScript(QStringLiteral("4-2-9.sql"), {TMsgDlgBtn::Yes, TMsgDlgBtn::Yes});
    ASSERT_EQ(m_dialogs->requests().size(), 2);
    EXPECT_EQ(m_dialogs->requests().at(1).text, QStringLiteral("Wenst u het script 4-2-9.sql uit te voeren?"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM sys.tables WHERE name = 'T4_2_9'"), QStringLiteral("1"));
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.9"));
    EXPECT_EQ(manager->VersieSleutel, QStringLiteral("4-2-9"));

    // Yes to the first question and No to the second still runs nothing.
    m_dialogs->clear();
    runScript(QStringLiteral("4-2-8.sql"), {TMsgDlgBtn::Yes, TMsgDlgBtn::No});
    EXPECT_EQ(m_dialogs->requests().size(), 2);
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.9"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM sys.tables WHERE name = 'T4_2_8'"), QStringLiteral("0"));

    // The same version again is not older: only the run's own question.
    writeScript(QStringLiteral("4-2-9.sql"), "SELECT 1");
    m_dialogs->clear();
    runScript(QStringLiteral("4-2-9.sql"));
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(m_dialogs->requests().first().text, QStringLiteral("Wenst u het script 4-2-9.sql uit te voeren?"));
    EXPECT_EQ(logboek(), QStringList());
}

TEST_F(ScriptRunTest, WithoutRowOneTheVersionIsEmptyAndTheDateIsTheZeroDate)
{
    run(QStringLiteral("MOLVAR_12"), QStringLiteral("UPDATE DatabaseInstellingen SET dat_datum = NULL"));
    openWithDatabase();
    EXPECT_EQ(manager->windowTitle(), caption("4.2.7", "30-12-1899"));

    run(QStringLiteral("MOLVAR_12"), QStringLiteral("DELETE FROM DatabaseInstellingen"));
    manager->close();
    openManager();
    EXPECT_EQ(manager->windowTitle(), caption("", "30-12-1899"));
    EXPECT_EQ(manager->VersieSleutel, QString());
    EXPECT_EQ(manager->StatusText(), QString());
    EXPECT_EQ(main->AppUpdate1->SQLVersion(), QString());

    // The stamp changes no row and reports nothing; the file goes.
    writeScript(QStringLiteral("4-2-8.sql"), "SELECT 1");
    runScript(QStringLiteral("4-2-8.sql"));
    EXPECT_EQ(logboek(), QStringList());
    EXPECT_EQ(value("SELECT COUNT(*) FROM DatabaseInstellingen"), QStringLiteral("0"));
    EXPECT_FALSE(QFile::exists(scriptFolder() + QStringLiteral("/4-2-8.sql")));
    EXPECT_EQ(manager->windowTitle(), caption("", "30-12-1899"));
}

TEST_F(ScriptRunTest, TheScriptReachesTheServerAsOneUnchangedText)
{
    run(QStringLiteral("MOLVAR_12"), QStringLiteral("CREATE TABLE Teksten (id int IDENTITY(1,1), t nvarchar(100))"));
    openWithDatabase();
    const QString accented = QStringLiteral("Caf\u00e9 \u00c9t\u00e9 \u20ac \u00fc\u00df");

    // UTF-16 little-endian with its byte-order mark, CR LF line breaks.
    QByteArray utf16 = "\xFF\xFE";
    const QString unicodeScript = QStringLiteral("INSERT INTO Teksten (t) VALUES (N'%1');\r\n").arg(accented);
    for (QChar c : unicodeScript) {
        utf16.append(char(c.unicode() & 0xFF));
        utf16.append(char(c.unicode() >> 8));
    }
    writeScript(QStringLiteral("4-2-8.sql"), utf16);
    runScript(QStringLiteral("4-2-8.sql"));
    // Windows-1252 without a mark, LF line breaks.
    writeScript(QStringLiteral("4-2-9.sql"), "INSERT INTO Teksten (t)\nVALUES ('Caf\xE9 \xC9t\xE9 \x80 \xFC\xDF');\n");
    runScript(QStringLiteral("4-2-9.sql"));
    // Colons and question marks inside strings and comments; no parameters are looked for.
    writeScript(QStringLiteral("4-3-0.sql"),
                "-- wat nu? :naam\r\n/* ? :p1 */\r\n"
                "INSERT INTO Teksten (t) VALUES ('tijd 10:30? ja: :x ?')\r\n");
    runScript(QStringLiteral("4-3-0.sql"));

    EXPECT_EQ(logboek(), QStringList());
    EXPECT_EQ(storedVersion(), QStringLiteral("4.3.0"));
    EXPECT_EQ(value("SELECT t FROM Teksten WHERE id = 1"), accented);
    EXPECT_EQ(value("SELECT t FROM Teksten WHERE id = 2"), accented);
    EXPECT_EQ(value("SELECT t FROM Teksten WHERE id = 3"), QStringLiteral("tijd 10:30? ja: :x ?"));
}

TEST_F(ScriptRunTest, AGoLineFailsAsOnTheServerAndALongScriptEndsAtTheTimeOut)
{
    openWithDatabase();
    const QByteArray withGo = "CREATE TABLE Een (n int)\r\nGO\r\nINSERT INTO Een VALUES (1)\r\n";
    writeScript(QStringLiteral("4-2-8.sql"), withGo);
    runScript(QStringLiteral("4-2-8.sql"));
    EXPECT_EQ(
        logboek(),
        QStringList({"Incorrect syntax near 'GO'.", "CREATE TABLE Een (n int)", "GO", "INSERT INTO Een VALUES (1)"}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM sys.tables WHERE name = 'Een'"), QStringLiteral("0")); // nothing ran
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.7"));
    EXPECT_TRUE(QFile::exists(scriptFolder() + QStringLiteral("/4-2-8.sql")));

    // The product waits 60 seconds; the test shortens the command's time-out to 2.
    main->Logboek->clear();
    ASSERT_EQ(manager->ADOCommand->CommandTimeout(), 60);
    manager->ADOCommand->setCommandTimeout(2);
    ASSERT_TRUE(QFile::remove(scriptFolder() + QStringLiteral("/4-2-8.sql")));
    writeScript(QStringLiteral("4-2-9.sql"), "WAITFOR DELAY '00:00:20'\r\n");
    QElapsedTimer clock;
    clock.start();
    runScript(QStringLiteral("4-2-9.sql"));
    EXPECT_LT(clock.elapsed(), 15000);
    const QStringList lines = logboek();
    // The driver's time-out text (with its cancel record), then the script.
    ASSERT_GE(lines.size(), 2) << lines.join(" / ").toStdString();
    EXPECT_EQ(lines.first(), QStringLiteral("Timeout expired"));
    EXPECT_EQ(lines.last(), QStringLiteral("WAITFOR DELAY '00:00:20'"));
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.7"));
    EXPECT_TRUE(QFile::exists(scriptFolder() + QStringLiteral("/4-2-9.sql")));

    // The connection serves the next run.
    manager->ADOCommand->setCommandTimeout(60);
    writeScript(QStringLiteral("4-2-9.sql"), "SELECT 1\r\n");
    main->Logboek->clear();
    runScript(QStringLiteral("4-2-9.sql"));
    EXPECT_EQ(logboek(), QStringList());
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.9"));
}

TEST_F(ScriptRunTest, AFileThatCannotBeReadIsReportedInTheStatusBar)
{
    openWithDatabase();
    const QString path = writeScript(QStringLiteral("4-2-8.sql"), "SELECT 1");
    manager->OverzichtBestanden->setCurrentRow(0);
    ASSERT_TRUE(QFile::remove(path));
    manager->ScriptUitvoeren->setEnabled(true);
    manager->ScriptUitvoeren->click();
    EXPECT_TRUE(manager->StatusText().startsWith(QStringLiteral("Kan bestand \"%1\" niet openen: ").arg(path)))
        << manager->StatusText().toStdString();
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.7"));
}

// The window runs only the user's own scripts, as the command line does: a link to a file elsewhere is refused
// without being read, nothing is asked and the database keeps its version.
TEST_F(ScriptRunTest, ALinkedScriptIsRefusedWithoutBeingRead)
{
    openWithDatabase();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("geheim.txt"));
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("CREATE TABLE geheim (a int)");
    }
    const QString path = scriptFolder() + QStringLiteral("/4-2-8.sql");
    ASSERT_TRUE(QFile::link(target, path));
    manager->OverzichtBestanden->Update();
    manager->OverzichtBestanden->setCurrentRow(0);
    manager->ScriptUitvoeren->setEnabled(true);
    manager->ScriptUitvoeren->click();
    EXPECT_EQ(
        manager->StatusText(),
        QStringLiteral("Kan bestand \"%1\" niet openen: een symbolische koppeling, die niet gevolgd wordt").arg(path));
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
    EXPECT_EQ(storedVersion(), QStringLiteral("4.2.7"));
}

TEST_F(ScriptRunTest, WithoutTheDatabaseTheWindowOpensAllTheSame)
{
    openWithDatabase(QStringLiteral("99"));
    EXPECT_EQ(manager->windowTitle(), QStringLiteral("Zavik Molvar SQL script beheerder"));
    EXPECT_EQ(manager->VersieSleutel, QString());
    EXPECT_TRUE(manager->StatusText().contains(QStringLiteral("MOLVAR_99"))) << manager->StatusText().toStdString();
    EXPECT_EQ(main->AppUpdate1->SQLVersion(), QString());
}

TEST_F(ScriptRunTest, TheUpdateCheckComparesAgainstTheVersionReadWhenItStarts)
{
    HttpTestServer http;
    ASSERT_TRUE(http.start()) << http.errorString().toStdString();
    // A small program file for the backup copy that precedes the check.
    QFile program(programFolder() + QStringLiteral("MolvarSQL"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.close();
    TSystem::setProgramFile(program.fileName());
    http.addFile(QStringLiteral("Updates.txt"), "[MolvarSQL]\r\nVersion=99.0.0.0\r\nSQLVersion=4.2.8\r\n");
    openWithDatabase();
    manager->close();
    main->AppUpdate1->setUpdateFileURL(http.url(QStringLiteral("Updates.txt")));
    main->AppUpdate1->setVersion(QStringLiteral("9.0.1.20"));

    // 4.2.7 has not reached the demanded 4.2.8: refused, with what was read at the start of the check.
    main->AppUpdate1->setSQLVersion(QStringLiteral("9.9.9"));
    m_dialogs->answer(TMsgDlgBtn::OK);
    main->Button2->click();
    EXPECT_EQ(main->AppUpdate1->SQLVersion(), QStringLiteral("4.2.7"));
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(m_dialogs->requests().first().title, QStringLiteral("SQL scripts controle is mislukt"));

    // After the run of 4-2-8.sql the component holds the stamped version.
    openManager();
    writeScript(QStringLiteral("4-2-8.sql"), "SELECT 1");
    runScript(QStringLiteral("4-2-8.sql"));
    EXPECT_EQ(main->AppUpdate1->SQLVersion(), QStringLiteral("4.2.8"));
    manager->close();

    // A database that cannot be read leaves it empty.
    main->P_PASWOORD->setText(QStringLiteral("fout"));
    m_dialogs->clear();
    m_dialogs->answer(TMsgDlgBtn::OK);
    main->Button2->click();
    EXPECT_EQ(main->AppUpdate1->SQLVersion(), QString());
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(m_dialogs->requests().first().title, QStringLiteral("SQL scripts controle is mislukt"));
}

} // namespace
