// The update check against a real HTTP server: the outcome for each pair of versions, the SQL script gate,
// an unconfigured server, failed and incomplete manifests, the release note and the download button's state, the
// web page (only http and https are opened), and the settings' proxy for every request.
#include "UpdateTestSupport.h"

#include "System.h"
#include "support/ClosedPort.h"
#include "support/WhenTrue.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

namespace {

// Each test serves a manifest from a local HTTP server and calls TAppUpdate::CheckForUpdate, which
// returns only when the check and its windows are done. Dialog answers and the notification
// window's handler must therefore be in place before the call. The result is true when a newer
// version is listed, even if it cannot be installed; a failed or incomplete manifest gives false,
// while other failures throw EMolvarError. One component serves all the cases of a test, so each
// case clears the recorded dialogs and sets again what it depends on.
class UpdateCheckTest : public UpdateTest
{
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        update = std::make_unique<TAppUpdate>();
        update->setVersion(QStringLiteral("9.0.1.20"));
    }
    void TearDown() override
    {
        // Every check leaves its temporary files behind it.
        EXPECT_TRUE(leftTemporaryFiles().isEmpty()) << leftTemporaryFiles().join(u' ').toStdString();
        // The component goes before the base class takes down the surroundings it was working in.
        update.reset();
        UpdateTest::TearDown();
    }

    // Null when no dialog was recorded, so a test asserts the number of dialogs, or that this is
    // not null, before it uses the result.
    const TDialogRequest *lastDialog() const
    {
        return dialogs->requests().isEmpty() ? nullptr : &dialogs->requests().last();
    }

    std::unique_ptr<TAppUpdate> update;
};

TEST_F(UpdateCheckTest, UpdateSectionIsTheProgramFileName)
{
    // The name of the manifest section that the check reads; a manifest with only other sections
    // counts as a failed fetch.
    EXPECT_EQ(UpdateSection, QStringLiteral("MolvarSQL"));
    // From here on these are the component's defaults, as SetUp sets nothing but the version.
    EXPECT_EQ(update->HashType(), THashType::SHA1);
    EXPECT_EQ(update->FileSizeUnit(), TAppUpdateFileSizeUnit::Auto);
    EXPECT_EQ(update->ProxyPort(), QStringLiteral("80"));
    EXPECT_EQ(update->Font().family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(update->FontReadme().family(), QStringLiteral("Calibri"));
    EXPECT_EQ(update->Font().pointSize(), 9);
}

TEST_F(UpdateCheckTest, VersionOutcomes)
{
    struct Case
    {
        const char *installed;
        const char *listed;
        // Expected both as the result of CheckForUpdate and as whether the notification window
        // appears; where it is false, the plain message appears instead.
        bool offered;
    };
    // The rows pin down the comparison as text. Comparing the parts as numbers would turn the
    // first two round: 20 is more than 3, and 10 is more than 9.
    const Case cases[] = {
        {"9.0.1.20", "9.0.1.3", true}, // compared as text: "2" < "3"
        {"9.0.1.9", "9.0.1.10", false}, // compared as text: "9" > "1"
        {"9.0.1.20", "9.0.1.20", false}, {"9.0.1.20", "9.0.1.19", false}, {"", "9.0.1.20", true},
    };
    // The address is set once; in the loop serveManifest only replaces the manifest behind it.
    update->setUpdateFileURL(serveManifest({QStringLiteral("Version=%1").arg(QLatin1String(cases[0].listed))}));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " vs " + c.listed);
        serveManifest({QStringLiteral("Version=") + QLatin1String(c.listed),
                       QStringLiteral("DownloadFileURL=") + server.url(QStringLiteral("MolvarSQL"))});
        update->setVersion(QLatin1String(c.installed));
        dialogs->clear();
        if (!c.offered)
            dialogs->answer(TMsgDlgBtn::OK);
        // Set in every case, also where no window is expected, so that notifyBoxShown() can tell
        // the two outcomes apart.
        whenNotifyBoxShown([](TAppUpdateNotifyBox &box) {
            EXPECT_EQ(box.windowTitle(), QStringLiteral("Er is een nieuwe versie van de software beschikbaar"));
            EXPECT_TRUE(box.DownloadButton->isEnabled());
        });
        EXPECT_EQ(update->CheckForUpdate(false), c.offered);
        EXPECT_EQ(notifyBoxShown(), c.offered);
        if (c.offered) {
            EXPECT_TRUE(dialogs->requests().isEmpty());
        } else {
            ASSERT_EQ(dialogs->requests().size(), 1);
            EXPECT_EQ(lastDialog()->type, TMsgDlgType::Information);
            EXPECT_EQ(lastDialog()->text, QStringLiteral("Er is geen nieuwe versie beschikbaar."));
            EXPECT_EQ(lastDialog()->buttons, TMsgDlgButtons(TMsgDlgBtn::OK));
        }
    }
    // Silent: the outcome "no newer version" shows nothing.
    update->setVersion(QStringLiteral("9.0.1.20"));
    dialogs->clear();
    EXPECT_FALSE(update->CheckForUpdate(true));
    EXPECT_TRUE(dialogs->requests().isEmpty());
    EXPECT_EQ(AppUpdateNotifyBox, nullptr);
}

TEST_F(UpdateCheckTest, SqlScriptGate)
{
    struct Case
    {
        const char *name;
        const char *installedSql; // the component's SQLVersion
        const char *listedSql; // nullptr: no SQLVersion line at all
        bool refused;
    };
    const Case cases[] = {
        {"not listed", "", nullptr, false},
        {"listed empty", "", "", false},
        {"listed, component value empty", "", "9.0.1.5", true},
        {"component lower", "9.0.1.4", "9.0.1.5", true},
        {"component lower as text", "9.0.1.10", "9.0.1.9", true},
        {"equal", "9.0.1.5", "9.0.1.5", false},
        {"component higher", "9.0.1.6", "9.0.1.5", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines {QStringLiteral("Version=9.0.1.21")};
        // A null pointer leaves the line out, whereas an empty text writes "SQLVersion=" without a
        // value; both must let the update through.
        if (c.listedSql)
            lines << QStringLiteral("SQLVersion=") + QLatin1String(c.listedSql);
        update->setUpdateFileURL(serveManifest(lines));
        update->setSQLVersion(QLatin1String(c.installedSql));
        dialogs->clear();
        if (c.refused)
            dialogs->answer(TMsgDlgBtn::OK);
        whenNotifyBoxShown([](TAppUpdateNotifyBox &) {});
        EXPECT_TRUE(update->CheckForUpdate(false)); // a newer version is listed either way
        // The refusal comes in place of the notification window, so the user gets either the one
        // or the other.
        EXPECT_EQ(notifyBoxShown(), !c.refused);
        if (c.refused) {
            ASSERT_EQ(dialogs->requests().size(), 1);
            const TDialogRequest &box = *lastDialog();
            EXPECT_EQ(box.kind, TDialogRequest::Kind::MessageBox);
            EXPECT_TRUE(box.topMost);
            EXPECT_EQ(box.icon, TMsgBoxIcon::Exclamation);
            EXPECT_EQ(box.buttons, TMsgDlgButtons(TMsgDlgBtn::OK));
            EXPECT_EQ(box.title, QStringLiteral("SQL scripts controle is mislukt"));
            // Compared letter for letter, the two spaces in a row included. The text ends in the
            // version that the manifest asks for, not the one the component has.
            EXPECT_EQ(box.text,
                      QStringLiteral("U kunt de beschikbare update momenteel niet installeren.\r\n\r\nZavik Molvar  "
                                     "beschikt niet over de juiste database versie en u moet vooraf de SQL scripts "
                                     "uitvoeren.\r\n\r\nNoodzakelijke versie SQL scripts: ")
                          + QLatin1String(c.listedSql));
        } else {
            EXPECT_TRUE(dialogs->requests().isEmpty());
        }
    }
}

TEST_F(UpdateCheckTest, WithoutAnUpdateServerNothingIsFetchedAndTheToolSaysSo)
{
    // A page is known on purpose: a failed fetch would now ask whether to open it, and the test
    // shows that a missing server address does not lead there.
    update->setUpdatePageURL(server.url(QStringLiteral("site")));
    // Spaces alone count as no address.
    for (const QString &empty : {QString(), QStringLiteral("   ")}) {
        update->setUpdateFileURL(empty);
        dialogs->clear();
        dialogs->answer(TMsgDlgBtn::OK);
        EXPECT_FALSE(update->CheckForUpdate(false));
        ASSERT_EQ(dialogs->requests().size(), 1);
        EXPECT_EQ(lastDialog()->type, TMsgDlgType::Information);
        EXPECT_EQ(lastDialog()->text, NotConfiguredText());
        // The two messages must stay different: without a server nobody has looked for a newer
        // version, and the user must not be told that there is none.
        EXPECT_NE(lastDialog()->text, QStringLiteral("Er is geen nieuwe versie beschikbaar."));
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(openedPages.isEmpty());
}

TEST_F(UpdateCheckTest, FailedOrIncompleteManifestOffersTheWebSiteWhenOneIsKnown)
{
    const QString site = QStringLiteral("https://www.molvar.invalid/");
    struct Case
    {
        const char *name;
        QString manifestUrl;
        QString pageUrl;
        // Also decides which dialog is expected: with a page known it is the Yes/No question,
        // without one the plain message, which is then answered with OK.
        TMsgDlgBtn answer; // None: the plain information is expected
        bool opened;
    };
    // Nothing is served under this name in this test, so the server answers 404.
    const QString missing = server.url(QStringLiteral("ridurezizu/MolvarSQL/Updates.txt"));
    // Only Yes opens the page. Closing the question arrives as Cancel, though it has no such
    // button, and must count as No.
    const Case cases[] = {
        {"404, page known, Yes", missing, site, TMsgDlgBtn::Yes, true},
        {"404, page known, No", missing, site, TMsgDlgBtn::No, false},
        {"404, page known, closed", missing, site, TMsgDlgBtn::Cancel, false},
        {"404, no page", missing, QString(), TMsgDlgBtn::None, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        update->setUpdateFileURL(c.manifestUrl);
        update->setUpdatePageURL(c.pageUrl);
        dialogs->clear();
        openedPages.clear();
        dialogs->answer(c.answer == TMsgDlgBtn::None ? TMsgDlgBtn::OK : c.answer);
        EXPECT_FALSE(update->CheckForUpdate(false));
        ASSERT_EQ(dialogs->requests().size(), 1);
        if (c.answer == TMsgDlgBtn::None) {
            EXPECT_EQ(lastDialog()->type, TMsgDlgType::Information);
            EXPECT_EQ(lastDialog()->text, QStringLiteral("Er is geen nieuwe versie beschikbaar."));
        } else {
            EXPECT_EQ(lastDialog()->type, TMsgDlgType::Confirmation);
            EXPECT_EQ(lastDialog()->text,
                      QStringLiteral("Er is geen nieuwe versie beschikbaar.\rWenst u de website te openen?"));
            EXPECT_EQ(lastDialog()->buttons, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
        }
        EXPECT_EQ(openedPages, c.opened ? QStringList {site} : QStringList {});
    }

    // A manifest without the program's section, or without Version, counts as a failed fetch; a page that the
    // section names wins over the component's.
    update->setUpdatePageURL(site);
    // Differs from the component's page, so that the page opened at the end shows which of the two
    // was chosen.
    const QString ownPage = server.url(QStringLiteral("own-page"));
    struct Incomplete
    {
        const char *name;
        QByteArray manifest;
        QString page;
    };
    // Only the second row has a section to take a page from; the other two have to fall back on
    // the component's page.
    const Incomplete incomplete[] = {
        {"no section", "[Elsewhere]\r\nVersion=99.0\r\n", site},
        {"no Version", "[MolvarSQL]\r\nUpdatePageURL=" + ownPage.toUtf8() + "\r\n", ownPage},
        {"empty file", "", site},
    };
    for (const Incomplete &c : incomplete) {
        SCOPED_TRACE(c.name);
        server.addFile(QStringLiteral("m.txt"), c.manifest);
        update->setUpdateFileURL(server.url(QStringLiteral("m.txt")));
        dialogs->clear();
        openedPages.clear();
        dialogs->answer(TMsgDlgBtn::Yes);
        EXPECT_FALSE(update->CheckForUpdate(false));
        ASSERT_EQ(dialogs->requests().size(), 1);
        EXPECT_EQ(lastDialog()->type, TMsgDlgType::Confirmation);
        // With Yes given each time, exactly one page is opened, and its address tells where it was
        // taken from.
        EXPECT_EQ(openedPages, QStringList {c.page});
    }
}

TEST_F(UpdateCheckTest, ReleaseNoteAndDownloadButton)
{
    server.addFile(QStringLiteral("readme.txt"), "Nieuw in 9.0.1.21:\r\n- sneller\r\n");
    struct Case
    {
        const char *name;
        QStringList lines;
        // Line ends are \n here although the server sends \r\n, because the text is read back from
        // the memo with toPlainText.
        QString memo;
        bool downloadEnabled;
    };
    const QString download = QStringLiteral("DownloadFileURL=") + server.url(QStringLiteral("MolvarSQL"));
    // The note and the download are independent of each other: a note that cannot be fetched puts
    // its HTTP status in the memo and leaves the button enabled, and a missing download address
    // disables the button but still shows the note.
    const Case cases[] = {
        {"note and download",
         {QStringLiteral("Version=9.0.1.21"), download,
          QStringLiteral("ReadmeFileURL=") + server.url(QStringLiteral("readme.txt"))},
         QStringLiteral("Nieuw in 9.0.1.21:\n- sneller\n"),
         true},
        {"no download URL",
         {QStringLiteral("Version=9.0.1.21"),
          QStringLiteral("ReadmeFileURL=") + server.url(QStringLiteral("readme.txt"))},
         QStringLiteral("Nieuw in 9.0.1.21:\n- sneller\n"),
         false},
        {"note fails",
         {QStringLiteral("Version=9.0.1.21"), download,
          QStringLiteral("ReadmeFileURL=") + server.url(QStringLiteral("gone.txt"))},
         QStringLiteral("Mislukt: 404 Not Found"),
         true},
        {"note fails with a server error",
         {QStringLiteral("Version=9.0.1.21"), download,
          QStringLiteral("ReadmeFileURL=") + server.url(QStringLiteral("x?status=503"))},
         QStringLiteral("Mislukt: 503 Service Unavailable"),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        update->setUpdateFileURL(serveManifest(c.lines));
        dialogs->clear();
        QString memo;
        bool enabled = false;
        // The values are copied while the window stands, as it cannot be counted on once
        // CheckForUpdate has returned.
        whenNotifyBoxShown([&](TAppUpdateNotifyBox &box) {
            memo = box.ReadmeMemo->toPlainText();
            enabled = box.DownloadButton->isEnabled();
            EXPECT_TRUE(box.ReadmeMemo->isReadOnly());
            // The & that marks a button's shortcut letter is removed, so that only the wording is
            // compared.
            EXPECT_EQ(box.OpenWebPageButton->text().remove(u'&'), QStringLiteral("Extra download informatie"));
            EXPECT_EQ(box.ButtonSluiten->text().remove(u'&'), QStringLiteral("Sluiten"));
            EXPECT_EQ(box.DownloadButton->text().remove(u'&'), QStringLiteral("Download en installeer de update"));
        });
        // True in each row, also without a download address: the result speaks of the version, not
        // of what can be done with it.
        EXPECT_TRUE(update->CheckForUpdate(false));
        EXPECT_TRUE(notifyBoxShown());
        EXPECT_EQ(memo, c.memo);
        EXPECT_EQ(enabled, c.downloadEnabled);
    }
}

// Where the package manager owns the programs, the check still shows the new version's note, but says that the
// package manager brings it instead of offering the download.
TEST_F(UpdateCheckTest, PackageInstallLeavesTheUpdateToThePackageManager)
{
    server.addFile(QStringLiteral("readme.txt"), "Nieuw in 9.0.1.21\r\n");
    update->setUpdateFileURL(
        serveManifest({QStringLiteral("Version=9.0.1.21"),
                       QStringLiteral("DownloadFileURL=") + server.url(QStringLiteral("MolvarSQL")),
                       QStringLiteral("ReadmeFileURL=") + server.url(QStringLiteral("readme.txt"))}));
    // The order matters: the marker stays once it has been made, so the pass without it has to
    // come first.
    for (const bool package : {false, true}) {
        SCOPED_TRACE(package ? "package install" : "own program folder");
        if (package) {
            // The presence of the file is enough, nothing is written into it. It is closed at the
            // end of this block, before the check runs.
            QFile marker(programFolder() + QLatin1String(TSystem::PackageMarker));
            ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        }
        dialogs->clear();
        bool downloadOffered = false;
        bool labelShown = false;
        QString label;
        QString memo;
        whenNotifyBoxShown([&](TAppUpdateNotifyBox &box) {
            // Visible and enabled together, so that either hiding or disabling the button counts
            // as not offering the download.
            downloadOffered = box.DownloadButton->isVisible() && box.DownloadButton->isEnabled();
            labelShown = box.PackageLabel->isVisible();
            label = box.PackageLabel->text();
            memo = box.ReadmeMemo->toPlainText();
        });
        EXPECT_TRUE(update->CheckForUpdate(false));
        EXPECT_TRUE(notifyBoxShown());
        EXPECT_EQ(memo, QStringLiteral("Nieuw in 9.0.1.21\n"));
        EXPECT_EQ(downloadOffered, !package);
        EXPECT_EQ(labelShown, package);
        EXPECT_EQ(label,
                  package ? QStringLiteral("Deze installatie wordt bijgewerkt via de pakketbeheerder.") : QString());
        EXPECT_TRUE(dialogs->requests().isEmpty());
    }
}

TEST_F(UpdateCheckTest, WebPageButtonOpensThePageOfTheManifest)
{
    const QString page = server.url(QStringLiteral("release-page"));
    // A second, different page on the component, which has to give way to the one in the manifest.
    update->setUpdatePageURL(QStringLiteral("https://component.invalid/"));
    update->setUpdateFileURL(
        serveManifest({QStringLiteral("Version=9.0.1.21"), QStringLiteral("UpdatePageURL=") + page}));
    whenNotifyBoxShown([](TAppUpdateNotifyBox &box) {
        box.OpenWebPageButton->click();
        // Opening the page leaves the window open; this click closes it, and at once, as the next
        // line expects.
        box.ButtonSluiten->click();
        EXPECT_FALSE(box.isVisible());
    });
    EXPECT_TRUE(update->CheckForUpdate(false));
    EXPECT_EQ(openedPages, QStringList {page});
}

// The page comes unsigned from the update server: the notification window's button and the "Yes" of the web-site
// question open an http or https page only; anything else is refused with a message and nothing is opened.
TEST_F(UpdateCheckTest, OnlyHttpAndHttpsPagesAreOpened)
{
    struct Case
    {
        QString page;
        // The address as it is handed on, which may differ from the one in the manifest: in the
        // last row the scheme and the host have become lower case.
        QString opened; // empty: refused
    };
    // Refused are other schemes, a bare path without a scheme, and an http address without a host.
    // The last row shows that capitals in the scheme do no harm.
    const Case cases[] = {
        {QStringLiteral("file:///etc/passwd"), {}},
        {QStringLiteral("/etc"), {}},
        {QStringLiteral("smb://x/y"), {}},
        {QStringLiteral("javascript:alert(1)"), {}},
        {QStringLiteral("ssh://beheer@x/"), {}},
        {QStringLiteral("http:///geen-host"), {}},
        {QStringLiteral("HTTP://EXAMPLE.invalid/"), QStringLiteral("http://example.invalid/")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page.toStdString());
        // Both ways are tried with each address, so that a check built into only one of them would
        // be noticed.
        for (const bool viaQuestion : {false, true}) {
            SCOPED_TRACE(viaQuestion ? "the Yes of the web-site question" : "the notification window's button");
            dialogs->clear();
            openedPages.clear();
            if (viaQuestion) {
                // No version listed: the check offers the page.
                update->setUpdateFileURL(serveManifest({QStringLiteral("UpdatePageURL=") + c.page}));
                dialogs->answer(TMsgDlgBtn::Yes);
            } else {
                update->setUpdateFileURL(
                    serveManifest({QStringLiteral("Version=9.0.1.21"), QStringLiteral("UpdatePageURL=") + c.page}));
                whenNotifyBoxShown([](TAppUpdateNotifyBox &box) { box.OpenWebPageButton->click(); });
            }
            // A refusal brings one more dialog. By way of the question this is the second answer,
            // after the Yes, so it must be queued last.
            if (c.opened.isEmpty())
                dialogs->answer(TMsgDlgBtn::OK);
            // By way of the question the manifest has no Version, which counts as a failed fetch
            // and gives false; with the button a newer version was listed.
            EXPECT_EQ(update->CheckForUpdate(false), !viaQuestion);
            EXPECT_EQ(openedPages, c.opened.isEmpty() ? QStringList {} : QStringList {c.opened});
            if (c.opened.isEmpty()) {
                ASSERT_NE(lastDialog(), nullptr);
                EXPECT_EQ(lastDialog()->type, TMsgDlgType::Error);
                // The message names the address as the manifest gave it.
                EXPECT_EQ(lastDialog()->text, TAppUpdateNotifyBox::WebPageRefusedText(c.page));
            }
        }
    }
}

TEST_F(UpdateCheckTest, TheWebPageButtonSaysWhenNoPageIsKnown)
{
    update->setUpdatePageURL(QString());
    update->setUpdateFileURL(serveManifest({QStringLiteral("Version=9.0.1.21")}));
    dialogs->answer(TMsgDlgBtn::OK);
    whenNotifyBoxShown([](TAppUpdateNotifyBox &box) { box.OpenWebPageButton->click(); });
    // The missing page does not touch the outcome of the check, which is still that a newer
    // version exists.
    EXPECT_TRUE(update->CheckForUpdate(false));
    EXPECT_TRUE(openedPages.isEmpty());
    ASSERT_EQ(dialogs->requests().size(), 1);
    EXPECT_EQ(lastDialog()->type, TMsgDlgType::Information);
    EXPECT_EQ(lastDialog()->text, QStringLiteral("Er is geen webpagina met extra download informatie bekend."));
}

// The demo's release note, as its update server serves it, fits the notification window, which does not wrap.
TEST_F(UpdateCheckTest, TheDemoReleaseNoteFitsTheWindow)
{
    // MOLVAR_SOURCE_DIR has to be set for the test run and point to the source tree; otherwise the
    // file is not found and the test stops here.
    QFile note(qEnvironmentVariable("MOLVAR_SOURCE_DIR") + QStringLiteral("/scripts/demo/LeesMij.txt"));
    ASSERT_TRUE(note.open(QIODevice::ReadOnly)) << note.fileName().toStdString();
    const QByteArray text = note.readAll().replace("@VERSION@", "9.0.1.21");
    server.addFile(QStringLiteral("LeesMij.txt"), text);
    update->setUpdateFileURL(
        serveManifest({QStringLiteral("Version=9.0.1.21"),
                       QStringLiteral("ReadmeFileURL=") + server.url(QStringLiteral("LeesMij.txt"))}));
    // Starts at -1, so that a window that never appeared cannot pass for one with nothing to
    // scroll.
    int overflow = -1;
    QString shown;
    whenNotifyBoxShown([&](TAppUpdateNotifyBox &box) {
        QTest::qWait(50); // laid out
        shown = box.ReadmeMemo->toPlainText();
        // The range of the scroll bar is what sticks out beyond the visible width, and 0 means
        // that the longest line fits. It is known only after the layout, hence the wait above.
        overflow = box.ReadmeMemo->horizontalScrollBar()->maximum();
    });
    EXPECT_TRUE(update->CheckForUpdate(false));
    // toPlainText gives \n as line end, so this also asks for a note file with \n alone; with \r\n
    // the two texts would differ.
    EXPECT_EQ(shown, QString::fromUtf8(text));
    EXPECT_EQ(overflow, 0) << "the longest line is cut off by this many pixels";
}

// A proxy in the settings carries every request, the manifest, the release note, the size and the download, even
// for a host that the environment's no_proxy names.
TEST_F(UpdateCheckTest, TheSettingsProxyCarriesEveryRequestWhateverNoProxySays)
{
    installUpdaterStandIn();
    const QByteArray oldNoProxy = qgetenv("no_proxy");
    const QByteArray oldNoProxyUpper = qgetenv("NO_PROXY");
    // The environment belongs to the whole process and would reach the tests that follow. Both
    // spellings are set and put back, as either may be the one that is read.
    const auto restore = qScopeGuard([&] {
        qputenv("no_proxy", oldNoProxy);
        qputenv("NO_PROXY", oldNoProxyUpper);
    });
    qputenv("no_proxy", "127.0.0.1,localhost");
    qputenv("NO_PROXY", "127.0.0.1,localhost");
    // The test server answers a request in proxy form itself, so it serves as the proxy too: what reached it
    // through the proxy names the whole URL.
    const QByteArray content = testContent(50000);
    server.addFile(QStringLiteral("ridurezizu/MolvarSQL/MolvarSQL"), content);
    server.addFile(QStringLiteral("readme.txt"), "Nieuw\r\n");
    update->setProxyAddress(QStringLiteral("127.0.0.1"));
    // The port has to be set along with the address, as the default is 80 and the test server
    // listens elsewhere.
    update->setProxyPort(QString::number(server.port()));
    update->setUpdateFileURL(serveManifest(
        {QStringLiteral("Version=9.0.1.21"),
         QStringLiteral("DownloadFileURL=") + server.url(QStringLiteral("ridurezizu/MolvarSQL/MolvarSQL")),
         QStringLiteral("ReadmeFileURL=") + server.url(QStringLiteral("readme.txt")),
         QStringLiteral("SHA1Hash=") + sha1Of(content)}));
    dialogs->answer(TMsgDlgBtn::OK);
    whenNotifyBoxShown([](TAppUpdateNotifyBox &box) { box.DownloadButtonClick(); });
    EXPECT_TRUE(update->CheckForUpdate(false));
    EXPECT_EQ(endRequests, 1);
    const QStringList requests = server.requests();
    // An ASSERT, so that the loop below has requests to look at; over an empty list it would pass
    // without checking anything.
    ASSERT_EQ(requests.size(), 4) << requests.join(u'\n').toStdString();
    for (const QString &request : requests)
        EXPECT_TRUE(request.contains(QRegularExpression(QStringLiteral("^(GET|HEAD) http://127\\.0\\.0\\.1:\\d+/"))))
            << request.toStdString();

    // Without a proxy set, none is used, also when the environment names one.
    const QByteArray oldHttpProxy = qgetenv("http_proxy");
    const auto restoreProxy = qScopeGuard([&] { qputenv("http_proxy", oldHttpProxy); });
    // Nothing answers at this port: if the proxy from the environment were used, the check would
    // fail instead of reaching the server.
    const ClosedPort closed;
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(closed.port()).toLatin1());
    qputenv("no_proxy", "");
    qputenv("NO_PROXY", "");
    // The port set earlier stays; without an address it has no effect.
    update->setProxyAddress(QString());
    dialogs->clear();
    dialogs->answer(TMsgDlgBtn::OK);
    whenNotifyBoxShown([](TAppUpdateNotifyBox &box) { box.DownloadButtonClick(); });
    EXPECT_TRUE(update->CheckForUpdate(false));
    // Counts on from the first half, so this is one more request to end.
    EXPECT_EQ(endRequests, 2);
    // The path alone after GET shows that the download came directly, without a proxy.
    EXPECT_TRUE(server.requests().constLast().startsWith(QStringLiteral("GET /ridurezizu/MolvarSQL/MolvarSQL ")))
        << server.requests().constLast().toStdString();
}

TEST_F(UpdateCheckTest, ManifestIsReceivedInAnAUTemporaryFile)
{
    // The manifest trickles in, so its temporary file can be seen while it is being received.
    update->setUpdateFileURL(serveManifest({QStringLiteral("Version=9.0.1.20")}) + QStringLiteral("?rate=20"));
    // Looked at while the check runs, from the moment a temporary file stands in the folder.
    QStringList whileReceiving;
    bool runningThen = false;
    // Copies what it sees at that moment, because the file is gone again when CheckForUpdate
    // returns.
    const WhenTrue look([&] { return !leftTemporaryFiles().isEmpty(); },
                        [&] {
                            whileReceiving = leftTemporaryFiles();
                            runningThen = update->Running();
                        });
    dialogs->answer(TMsgDlgBtn::OK);
    EXPECT_FALSE(update->CheckForUpdate(false));
    // Tells a folder in which no temporary file ever appeared from one with a wrongly named file.
    EXPECT_TRUE(look.met());
    EXPECT_TRUE(runningThen);
    ASSERT_EQ(whileReceiving.size(), 1);
    EXPECT_TRUE(whileReceiving.first().startsWith(QStringLiteral("AU")));
    EXPECT_EQ(dialogs->requests().last().text, QStringLiteral("Er is geen nieuwe versie beschikbaar."));
}

TEST_F(UpdateCheckTest, OtherFailuresReachTheCallerAndLeaveNoTemporaryFile)
{
    // A redirect to a file address, a scheme other than http, and a series of redirects. Unlike a
    // 404, which ends in a message and false, these are thrown to the caller.
    for (const QString &url :
         {server.url(QStringLiteral("x?location=file:///etc/passwd")), QStringLiteral("ftp://127.0.0.1/Updates.txt"),
          server.url(QStringLiteral("x?redirect=6"))}) {
        SCOPED_TRACE(url.toStdString());
        update->setUpdateFileURL(url);
        dialogs->clear();
        // No answer is queued: the component itself shows nothing here, and reporting the error is
        // left to the caller, as the main window does with its error box.
        EXPECT_THROW(update->CheckForUpdate(false), EMolvarError);
        // The running state must be cleared on the way out through the exception too, or no later
        // check could start.
        EXPECT_FALSE(update->Running());
        EXPECT_EQ(AppUpdateNotifyBox, nullptr);
    }
}

// A manifest or release note that never ends (no length, bytes without end) is cut off at 8 MiB: the check fails
// with the bound in its message, and the temporary file goes.
TEST_F(UpdateCheckTest, AnEndlessManifestOrReleaseNoteIsCutOffAtEightMebibytes)
{
    server.addFile(QStringLiteral("readme.txt"), "Versie 9.0.1.21\r\n");
    const QString note = server.url(QStringLiteral("readme.txt?endless=1"));
    struct Case
    {
        const char *name;
        QString manifestUrl;
        // The address expected in the error message, so that it names the file that did not end:
        // in the second row the note, not the manifest.
        QString endlessUrl;
    };
    const QString endlessManifest = serveManifest({QStringLiteral("Version=9.0.1.20")}) + QStringLiteral("?endless=1");
    // The second row's serveManifest replaces the first manifest before the loop starts. That does
    // not matter to the first row, whose answer never ends and so is never read as a manifest.
    const Case cases[] = {
        {"the manifest", endlessManifest, endlessManifest},
        {"the release note",
         serveManifest({QStringLiteral("Version=9.0.1.21"), QStringLiteral("ReadmeFileURL=") + note}), note},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        update->setUpdateFileURL(c.manifestUrl);
        dialogs->clear();
        // Caught by hand instead of with EXPECT_THROW, because the message is compared as well.
        try {
            update->CheckForUpdate(false);
            ADD_FAILURE() << "the check ended without an error";
        } catch (const EMolvarError &error) {
            // The bound in the message is 8 * 1024 * 1024 = 8388608 bytes.
            EXPECT_EQ(error.message(),
                      QStringLiteral("Het opvragen van %1 is afgebroken: de server stuurde meer dan de "
                                     "8388608 bytes die hij had aangekondigd.")
                          .arg(c.endlessUrl));
        }
        // Looked at in each case, so that a file left behind is reported with the case that left
        // it; TearDown sees only the end of the test.
        EXPECT_TRUE(leftTemporaryFiles().isEmpty()) << leftTemporaryFiles().join(u' ').toStdString();
        EXPECT_FALSE(update->Running());
        EXPECT_EQ(AppUpdateNotifyBox, nullptr);
    }
}

} // namespace
