// Hostile script names: names on a real FTP server (pyftpdlib) with quotes, brackets, semicolons, comment marks,
// URL escapes, control characters and folder parts, taken through the script manager window as the operator
// would -- log in, fetch, run -- against a site database on the SQL Server stand-in. A name the listing offers is
// fetched into the script folder and nowhere else; run, it stamps its own version as one value and changes
// nothing else. A name with a folder part or a control character is not offered and nothing is written for it.
#include "PeerText.h"
#include "ScriptManagerTestSupport.h"

#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "ConnectionString.h"
#include "ListingRule.h"
#include "ScriptRun.h"
#include "SqlServerStandIn.h"

#include <QDirIterator>
#include <QLineEdit>

namespace {

// How a name reaches the script manager.
enum class TPlace {
    Server, // a file of that name on the FTP server
    Listing, // only a line of the listing: no file system holds such a name
    Local, // a file the operator put into the script folder (a line break cannot come through a listing)
};

struct ScriptNameCase
{
    QString name;
    TPlace place;
    bool offered; // the listing offers it
    QString version; // the version it stamps when run; empty: not run
};

const QString kListingLine = QStringLiteral("-rw-r--r--   1 owner    group          24 Jan 01 00:00 ");
const QByteArray kScript = "UPDATE Probe SET n = n + 1";

class HostileScriptNames : public ScriptManagerTest
{
protected:
    void SetUp() override
    {
        ScriptManagerTest::SetUp();
        ASSERT_TRUE(sql.start()) << sql.errorString().toStdString();
        const QString bystander = QStringLiteral("CREATE TABLE Bystander (id int, naam varchar(50));\r\n"
                                                 "INSERT INTO Bystander VALUES (1, 'een');\r\n"
                                                 "INSERT INTO Bystander VALUES (2, 'twee');");
        exec(QStringLiteral("master"), QStringLiteral("CREATE DATABASE MOLVAR_12"));
        exec(QStringLiteral("master"), QStringLiteral("CREATE DATABASE MOLVAR_7"));
        exec(QStringLiteral("MOLVAR_7"), bystander);
        exec(QStringLiteral("MOLVAR_12"), bystander);
        // The version column is wide enough for every name below, so that each stamp lands whole.
        exec(QStringLiteral("MOLVAR_12"),
             QStringLiteral("CREATE TABLE DatabaseInstellingen (dat_id int IDENTITY(1,1) NOT NULL PRIMARY KEY,\r\n"
                            "  dat_versie varchar(300) NULL, dat_datum datetime NULL);\r\n"
                            "INSERT INTO DatabaseInstellingen (dat_versie, dat_datum) "
                            "VALUES ('4.2.7', '2024-01-31 10:15:00');\r\n"
                            "CREATE TABLE Probe (n int);\r\n"
                            "INSERT INTO Probe VALUES (0);"));
        ASSERT_TRUE(QDir().mkpath(scriptFolder()));
    }

    void exec(const QString &database, const QString &text) { execOn(sql, database, text); }

    QList<QStringList> rows(const QString &database, const QString &text)
    {
        TADOConnection connection;
        connection.setConnectionString(BuildConnectionString({sql.password(), sql.user(), database, sql.dataSource()}));
        TADOQuery query;
        query.setConnection(&connection);
        query.SQL() << text;
        query.Open();
        QList<QStringList> result;
        for (; !query.Eof(); query.Next()) {
            QStringList row;
            for (const QString &field : query.FieldNames())
                row << (query.FieldByName(field).IsNull() ? QStringLiteral("NULL")
                                                          : query.FieldByName(field).AsString());
            result << row;
        }
        return result;
    }

    // Everything a name could reach: the databases and their tables and rows, the server's files, and the files
    // of the program folder outside the script folder.
    struct Snapshot
    {
        QList<QStringList> databases, tables, rows12, rows7;
        QStringList files;
        bool operator==(const Snapshot &) const = default;
    };
    Snapshot snapshot()
    {
        Snapshot s;
        s.databases = rows(QStringLiteral("master"), QStringLiteral("SELECT name FROM sys.databases ORDER BY name"));
        s.tables = rows(QStringLiteral("MOLVAR_12"), QStringLiteral("SELECT name FROM sys.tables ORDER BY name"));
        s.rows12 = rows(QStringLiteral("MOLVAR_12"), QStringLiteral("SELECT * FROM Bystander ORDER BY id"));
        s.rows7 = rows(QStringLiteral("MOLVAR_7"), QStringLiteral("SELECT * FROM Bystander ORDER BY id"));
        for (const QString &root : {sql.dataDir(), programFolder()}) {
            QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (!path.startsWith(scriptFolder() + QLatin1Char('/')))
                    s.files << path;
            }
        }
        s.files.sort();
        return s;
    }

    QString probe()
    {
        return rows(QStringLiteral("MOLVAR_12"), QStringLiteral("SELECT n FROM Probe")).value(0).value(0);
    }
    QList<QStringList> versionRows()
    {
        return rows(QStringLiteral("MOLVAR_12"), QStringLiteral("SELECT dat_id, dat_versie FROM DatabaseInstellingen"));
    }

    SqlServerStandIn sql;
};

TEST_F(HostileScriptNames, OfferedNamesAreFetchedIntoTheScriptFolderAndStampOnlyTheirOwnVersion)
{
    const QString longPart(200, QLatin1Char('x'));
    const QList<ScriptNameCase> cases {
        // Quotes, brackets, semicolons, comment marks, ODBC escapes and URL escapes: ordinary file names.
        {QStringLiteral("4-3-1';DELETE[Bystander];--.sql"), TPlace::Server, true,
         QStringLiteral("4.3.1';DELETE[Bystander];..")},
        {QStringLiteral("4-3-2]];DROP[DATABASE]MOLVAR_7;.sql"), TPlace::Server, true,
         QStringLiteral("4.3.2]];DROP[DATABASE]MOLVAR_7;")},
        {QStringLiteral("4-3-3'+(SELECT[n]FROM[Probe])+'.sql"), TPlace::Server, true,
         QStringLiteral("4.3.3'+(SELECT[n]FROM[Probe])+'")},
        {QStringLiteral("4-3-4\"';SHUTDOWN;--'.sql"), TPlace::Server, true, QStringLiteral("4.3.4\"';SHUTDOWN;..'")},
        {QStringLiteral("4-3-5N'';EXEC('DROP_DATABASE_MOLVAR_7').sql"), TPlace::Server, true,
         QStringLiteral("4.3.5N'';EXEC('DROP_DATABASE_MOLVAR_7')")},
        {QStringLiteral("4-3-6?{fn_user()}'{call[x]}'.sql"), TPlace::Server, true,
         QStringLiteral("4.3.6?{fn_user()}'{call[x]}'")},
        {QStringLiteral("4-3-7%2e%2e%2f#?x.sql"), TPlace::Server, true, QStringLiteral("4.3.7%2e%2e%2f#?x")},
        {QStringLiteral("4-3-8") + longPart + QStringLiteral("';--.sql"), TPlace::Server, true,
         QStringLiteral("4.3.8") + longPart + QStringLiteral("';..")},
        // Control characters and "\": never offered. Put into the folder by hand, they still stamp only
        // themselves (a name starting with "." is hidden there, so it is not run).
        {QStringLiteral("4-4-0\x01';DROP.sql"), TPlace::Server, false, QStringLiteral("4.4.0\x01';DROP")},
        {QStringLiteral("4-4-1\x1b[2J'\x7f.sql"), TPlace::Server, false, QStringLiteral("4.4.1\x1b[2J'\x7f")},
        {QStringLiteral("4-4-2\t';--.sql"), TPlace::Server, false, QStringLiteral("4.4.2\t';..")},
        {QStringLiteral("..\\4-4-3.sql"), TPlace::Server, false, QString()},
        {QStringLiteral("4-4-4\\x.sql"), TPlace::Server, false, QStringLiteral("x")},
        // Folder parts: only a listing can carry them.
        {QStringLiteral("../4-5-0.sql"), TPlace::Listing, false, QString()},
        {QStringLiteral("a/4-5-1.sql"), TPlace::Listing, false, QString()},
        {programFolder() + QStringLiteral("4-5-2.sql"), TPlace::Listing, false, QString()},
        {QStringLiteral("4-5-3/*x*/.sql"), TPlace::Listing, false, QString()},
        {QStringLiteral("4-5-4/../../../x.sql"), TPlace::Listing, false, QString()},
        // Line breaks (and a GO line) inside the version's literal.
        {QStringLiteral("4-6-0'\r\nGO\r\nDROP DATABASE MOLVAR_7;.sql"), TPlace::Local, false,
         QStringLiteral("4.6.0'\r\nGO\r\nDROP DATABASE MOLVAR_7;")},
    };

    FtpServer::Options options;
    for (const ScriptNameCase &c : cases) {
        if (c.place == TPlace::Listing)
            options.extraLines << kListingLine + c.name;
    }
    startServer(options);
    QStringList offered;
    for (const ScriptNameCase &c : cases) {
        if (c.place == TPlace::Server) {
            ASSERT_TRUE(server->putFile(c.name, kScript + "; -- " + c.name.toUtf8())) << c.name.toStdString();
        }
        if (c.offered)
            offered << c.name;
    }
    offered.sort();

    openMain();
    main->P_SQLSERVER->setText(sql.dataSource());
    main->P_INLOGNAAM->setText(sql.user());
    main->P_PASWOORD->setText(sql.password());
    main->P_ZOSID->setText(QStringLiteral("12"));
    openManager();
    ASSERT_EQ(manager->VersieSleutel, QStringLiteral("4-2-7"));
    const Snapshot before = snapshot();

    // Listed: exactly the names that can only mean a file in the script folder.
    login();
    QStringList listed = remote();
    listed.sort();
    EXPECT_EQ(listed, offered);

    // Fetched in batches of five until nothing is left on offer: each lands in the script folder under its own
    // name with the server's bytes, and nothing lands anywhere else.
    for (int round = 0; round < 5 && !remote().isEmpty(); ++round) {
        manager->OphalenBestandClick();
        if (!manager->FTP->Connected())
            login();
    }
    EXPECT_EQ(remote(), QStringList());
    QStringList fetched = entries(scriptFolder());
    fetched.sort();
    EXPECT_EQ(fetched, offered);
    for (const QString &name : std::as_const(offered))
        EXPECT_EQ(readFile(QDir(scriptFolder()).filePath(name)), kScript + "; -- " + name.toUtf8())
            << name.toStdString();
    for (const ScriptNameCase &c : cases) {
        if (!c.offered && c.place != TPlace::Local) {
            EXPECT_FALSE(QFileInfo::exists(QDir::cleanPath(scriptFolder() + QLatin1Char('/') + c.name)))
                << c.name.toStdString();
        }
    }
    EXPECT_EQ(snapshot(), before);

    // Run one by one: the script runs once, the stamp holds the version as one value, nothing else changes.
    for (const ScriptNameCase &c : cases) {
        if (!c.offered && !c.version.isEmpty()) {
            QFile file(QDir(scriptFolder()).filePath(c.name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << c.name.toStdString();
            file.write(kScript);
        }
    }
    manager->OverzichtBestanden->Update();
    int runs = 0;
    // Only a name in version form stamps its version; any other name runs and leaves the version as it was.
    QString stamped = versionRows().value(0).value(1);
    for (const ScriptNameCase &c : cases) {
        if (c.version.isEmpty())
            continue;
        SCOPED_TRACE(c.name.toStdString());
        const QList<QListWidgetItem *> items = manager->OverzichtBestanden->findItems(c.name, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        manager->OverzichtBestanden->setCurrentItem(items.first());
        m_dialogs->clear();
        // A name older than the version stamped last is asked about first: two versions compare number by number.
        const QList<quint32> script = ListingRule::VersionNumbers(ListingRule::WithoutExtension(c.name), u'-');
        const QList<quint32> database = ListingRule::VersionNumbers(stamped, u'.');
        const bool older = !script.isEmpty() && !database.isEmpty()
            ? ListingRule::CompareVersionNumbers(script, database) < 0
            : ListingRule::IsOlder(c.name, manager->VersieSleutel);
        if (older)
            m_dialogs->answer(TMsgDlgBtn::Yes);
        m_dialogs->answer(TMsgDlgBtn::Yes);
        manager->ScriptUitvoerenClick();
        ASSERT_EQ(m_dialogs->requests().size(), older ? 2 : 1);
        // The name is shown with its control characters visible, never obeyed.
        EXPECT_EQ(m_dialogs->requests().last().text, VisibleText(RunQuestion(c.name)));
        if (ListingRule::IsVersionScriptName(c.name)) {
            stamped = c.version;
            EXPECT_EQ(main->Logboek->toPlainText(), QString());
        } else {
            const auto lines = [](QString text) {
                return text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n').split(u'\n');
            };
            EXPECT_EQ(lines(main->Logboek->toPlainText()),
                      lines(VisibleText(QStringLiteral("Het script %1 heeft geen versie als naam; de versie van de "
                                                       "database is niet gewijzigd.")
                                            .arg(c.name))));
            main->Logboek->clear();
        }
        EXPECT_EQ(probe(), QString::number(++runs)) << "the script ran once";
        EXPECT_EQ(versionRows(), QList<QStringList>({{QStringLiteral("1"), stamped}}));
        EXPECT_FALSE(QFileInfo::exists(QDir(scriptFolder()).filePath(c.name)));
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_EQ(runs, 13);
    EXPECT_EQ(entries(scriptFolder()), QStringList());
}

} // namespace
