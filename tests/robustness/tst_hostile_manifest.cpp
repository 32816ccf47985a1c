// Hostile values in the update manifest, served by a real HTTP server on loopback: file URLs with quotes,
// folder parts ("../", "%2e%2e", absolute paths, "\"), control characters and great length, and versions and
// SQL versions holding quotes, control characters, markup and 100,000 characters. The check and the download
// run through the notification window's real button. A download is written only as its own file directly inside
// TempDownloads, nothing else appears anywhere, the installer gets the one quoted path and nothing else, no
// request carries a header the manifest slipped in, and a refused value gives its message.
#include "PeerText.h"
#include "UpdateTestSupport.h"

#include "System.h"
#include "UpdateRules.h"

#include <QDir>
#include <QDirIterator>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>

namespace {

enum class TOutcome {
    HandedOver, // downloaded, checked and handed to the installer as TempDownloads/<detail>
    Refused, // the application error box, its text holding <detail>; nothing written
    NotFetched, // no size could be learned (not http, or not found): nothing downloaded, the reason told
    SqlRefused, // the SQL script refusal naming <detail> as the version required
};

struct ManifestCase
{
    const char *name;
    QStringList lines; // the manifest's lines besides Version and SHA1Hash (a line given here wins)
    TOutcome outcome;
    QString detail;
};

class HostileManifest : public UpdateTest
{
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        installUpdaterStandIn();
        content = testContent(40 * 1024 + 3);
        for (const char *path : {"MolvarSQL", "ridurezizu/MolvarSQL/MolvarSQL", "ridurezizu/Molvar'SQL", "a/b"})
            server.addFile(QLatin1String(path), content);
        update = std::make_unique<TAppUpdate>();
        update->setVersion(QStringLiteral("9.0.1.20"));
        update->setSQLVersion(QStringLiteral("4.2.7"));
        // Every dialog is answered with OK and recorded.
        dialogs->setUnansweredHandler([](const TDialogRequest &) { return TDialogAnswer::Button(TMsgDlgBtn::OK); });
    }
    void TearDown() override
    {
        update.reset();
        UpdateTest::TearDown();
    }

    // Every file and folder under the program folder's parent and in the temporary folder.
    QStringList files() const
    {
        QStringList list;
        for (const QString &root : {QDir::cleanPath(programFolder() + QStringLiteral("..")), tempFolder()}) {
            QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                list << it.next();
        }
        list.sort();
        return list;
    }

    QByteArray content;
    std::unique_ptr<TAppUpdate> update;
};

TEST_F(HostileManifest, ValuesChangeNothingButTheirOwnPlace)
{
    const QString base = server.baseUrl();
    const QString longText(100000, QLatin1Char('7'));
    const QList<ManifestCase> cases {
        // The file's URL. Folder parts choose what the server is asked for, never where the file goes.
        {"dot segments", {"DownloadFileURL=" + base + "/x/../../../MolvarSQL"}, TOutcome::HandedOver, "MolvarSQL"},
        {"escaped dot segments",
         {"DownloadFileURL=" + base + "/a/%2e%2e%2fMolvarSQL"},
         TOutcome::HandedOver,
         "%2e%2e%2fMolvarSQL"},
        {"escaped dots as the name", {"DownloadFileURL=" + base + "/%2e%2e"}, TOutcome::NotFetched, {}},
        {"escaped dots as a folder", {"DownloadFileURL=" + base + "/%2e%2e/"}, TOutcome::Refused, "bestandsnaam"},
        {"absolute path", {QStringLiteral("DownloadFileURL=/etc/MolvarSQL")}, TOutcome::NotFetched, {}},
        {"file URL", {QStringLiteral("DownloadFileURL=file:///etc/passwd")}, TOutcome::NotFetched, {}},
        {"Windows path", {QStringLiteral("DownloadFileURL=C:\\Molvar\\MolvarSQL")}, TOutcome::Refused, "\"\\\""},
        {"backslash in the name", {"DownloadFileURL=" + base + "/a\\..\\..\\MolvarSQL"}, TOutcome::Refused, "\"\\\""},
        {"quote in the name", {"DownloadFileURL=" + base + "/ridurezizu/Molvar'SQL"}, TOutcome::Refused, "\"'\""},
        {"control character in the name",
         {"DownloadFileURL=" + base
          + "/a\x01"
            "b"},
         TOutcome::Refused,
         "stuurteken"},
        {"carriage return and a header in the path",
         {"DownloadFileURL=" + base + "/a\rX-Injected: yes\r/MolvarSQL"},
         TOutcome::NotFetched,
         {}},
        {"escaped line break and a header in the path",
         {"DownloadFileURL=" + base + "/a%0d%0aX-Injected:%20yes/MolvarSQL"},
         TOutcome::NotFetched,
         {}},
        {"name too long for the file system",
         {"DownloadFileURL=" + base + "/" + longText},
         TOutcome::Refused,
         "TempDownloads"},
        // Versions: compared and shown, never part of a command or a path.
        {"quotes in the version",
         {QStringLiteral("Version=9.0.1.21'\"; rm -rf / #"), "DownloadFileURL=" + base + "/MolvarSQL"},
         TOutcome::HandedOver,
         "MolvarSQL"},
        {"control characters in the version",
         {QStringLiteral("Version=9.1\x01\x1b[2J\r;--"), "DownloadFileURL=" + base + "/MolvarSQL"},
         TOutcome::HandedOver,
         "MolvarSQL"},
        {"very long version",
         {"Version=9.1" + longText, "DownloadFileURL=" + base + "/MolvarSQL"},
         TOutcome::HandedOver,
         "MolvarSQL"},
        {"quotes in the SQL version",
         {QStringLiteral("SQLVersion=4.3'; DROP DATABASE MOLVAR_12; --"), "DownloadFileURL=" + base + "/MolvarSQL"},
         TOutcome::SqlRefused,
         QStringLiteral("4.3'; DROP DATABASE MOLVAR_12; --")},
        {"control characters and markup in the SQL version",
         {QStringLiteral("SQLVersion=9\x01\x1b[2J\x7f\r<b>x</b>&amp;"), "DownloadFileURL=" + base + "/MolvarSQL"},
         TOutcome::SqlRefused,
         QStringLiteral("9\x01\x1b[2J\x7f\r<b>x</b>&amp;")},
        {"very long SQL version",
         {"SQLVersion=5" + longText, "DownloadFileURL=" + base + "/MolvarSQL"},
         TOutcome::SqlRefused,
         "5" + longText},
    };

    const QStringList before = files();
    for (const ManifestCase &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines = c.lines;
        if (lines.filter(QRegularExpression(QStringLiteral("^Version="))).isEmpty())
            lines << QStringLiteral("Version=9.0.1.21");
        lines << QStringLiteral("SHA1Hash=") + sha1Of(content);
        update->setUpdateFileURL(serveManifest(lines));
        dialogs->clear();
        if (c.outcome == TOutcome::NotFetched)
            dialogs->answer(TMsgDlgBtn::OK);
        endRequests = 0;
        whenNotifyBoxShown([](TAppUpdateNotifyBox &box) {
            EXPECT_TRUE(box.DownloadButton->isEnabled());
            box.DownloadButton->click();
        });
        EXPECT_NO_THROW(EXPECT_TRUE(update->CheckForUpdate(false))) << "a newer version is listed in each case";
        EXPECT_EQ(notifyBoxShown(), c.outcome != TOutcome::SqlRefused);

        const QString downloads = programFolder() + QStringLiteral("TempDownloads");
        QStringList expected = before;
        QStringList kinds;
        for (const TDialogRequest &request : dialogs->requests())
            kinds << TScriptedDialogs::describe(request);
        switch (c.outcome) {
        case TOutcome::HandedOver: {
            const QString target = downloads + QLatin1Char('/') + c.detail;
            ASSERT_EQ(dialogs->requests().size(), 1) << kinds.join(u'\n').toStdString();
            EXPECT_EQ(dialogs->requests().first().text, QStringLiteral("Zavik Molvar® RiduRezizu gaat nu starten"));
            EXPECT_EQ(endRequests, 1);
            EXPECT_EQ(updaterArguments(),
                      (QStringList {QStringLiteral("1"), QLatin1Char('\'') + target + QLatin1Char('\'')}));
            QFile file(target);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll() == content);
            expected << downloads << target << programFolder() + QStringLiteral("updater-args.txt");
            break;
        }
        case TOutcome::Refused:
            ASSERT_EQ(dialogs->requests().size(), 1) << kinds.join(u'\n').toStdString();
            EXPECT_EQ(dialogs->requests().first().kind, TDialogRequest::Kind::ApplicationError);
            EXPECT_TRUE(dialogs->requests().first().text.contains(c.detail))
                << dialogs->requests().first().text.left(300).toStdString();
            break;
        case TOutcome::NotFetched:
            ASSERT_EQ(dialogs->requests().size(), 1) << kinds.join(u'\n').toStdString();
            EXPECT_EQ(dialogs->requests().first().type, TMsgDlgType::Error);
            EXPECT_TRUE(dialogs->requests().first().text.startsWith(
                QStringLiteral("De update kan niet gedownload worden: de grootte van het bestand kon niet bepaald")))
                << dialogs->requests().first().text.left(300).toStdString();
            break;
        case TOutcome::SqlRefused:
            ASSERT_EQ(dialogs->requests().size(), 1) << kinds.join(u'\n').toStdString();
            // What the manifest said is shown, its control characters visible and never obeyed.
            EXPECT_EQ(dialogs->requests().first().text, VisibleText(SqlScriptsRefusalText(c.detail)));
            break;
        }
        if (c.outcome != TOutcome::HandedOver) {
            EXPECT_EQ(endRequests, 0);
            EXPECT_TRUE(updaterArguments(200).isEmpty());
        }
        // TempDownloads is made when a download starts; it then holds no more than the file handed over.
        QStringList after = files();
        if (!expected.contains(downloads))
            after.removeAll(downloads);
        expected.sort();
        EXPECT_EQ(after, expected);

        QDir(downloads).removeRecursively();
        QFile::remove(programFolder() + QStringLiteral("updater-args.txt"));
    }
    // Control characters never reach the wire: each request line is a method, an escaped path and a version,
    // and no header was added by a value.
    for (const QString &request : server.requests()) {
        const QString line = request.section(QLatin1Char('\t'), 0, 0);
        EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](QChar ch) { return ch.unicode() < 0x20; }))
            << request.toStdString();
        EXPECT_EQ(line.count(QLatin1Char(' ')), 2) << request.toStdString();
        EXPECT_FALSE(request.contains(QStringLiteral("\tX-Injected"))) << request.toStdString();
    }
}

} // namespace
