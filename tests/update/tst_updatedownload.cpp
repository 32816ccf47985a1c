// The download from the notification window against a real HTTP server: the hand-over to the installer with
// the path whole, the digest check, cancel, HTTP failures, a size that cannot be learned (and why, told), a body
// cut off or longer than announced, an unusable file name, and a window that keeps working while the server stalls.
#include "UpdateTestSupport.h"

#include "HttpClient.h"
#include "System.h"
#include "support/WhenTrue.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <zlib.h>

namespace {

// Fixture for downloads started with box->DownloadButtonClick(). SetUp serves one file and points
// the offer at it with a matching SHA-1, so a test changes just the part it is about: the URL, the
// digest or the queued dialog answers. The click returns once the download has ended and its
// window is gone, so a test queues answers first, and the DownloadEnded handler copies the labels
// while the window still exists.
class UpdateDownloadTest : public UpdateTest
{
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        installUpdaterStandIn();
        // 307205 bytes: five more than 300 whole KB, so the labels, which show 300 KB, have to
        // round down.
        content = testContent(300 * 1024 + 5);
        server.addFile(QStringLiteral("ridurezizu/MolvarSQL/MolvarSQL"), content);
        box = std::make_unique<TAppUpdateNotifyBox>();
        AppUpdateNotifyBox = box.get();
        box->Offer.downloadFileURL = server.url(QStringLiteral("ridurezizu/MolvarSQL/MolvarSQL"));
        box->Offer.sha1Hash = sha1Of(content);
        box->Config.hashType = THashType::SHA1;
        // After the click AppUpdateDownloadBox is null again, so this signal is the last chance to
        // read the window's labels and visibility.
        QObject::connect(box.get(), &TAppUpdateNotifyBox::DownloadEnded, [this] {
            ASSERT_NE(AppUpdateDownloadBox, nullptr);
            finalStatus = AppUpdateDownloadBox->StatusLabel->text();
            finalTransfer = AppUpdateDownloadBox->TransferLabel->text();
            downloadWindowShown = AppUpdateDownloadBox->isVisible();
        });
    }
    void TearDown() override
    {
        // The global goes first, so that it never points at a box already destroyed.
        AppUpdateNotifyBox = nullptr;
        box.reset();
        UpdateTest::TearDown();
    }

    // Worked out at each call, so it follows a test that changes the program folder.
    // programFolder() has to end with a separator, as the name is appended directly.
    QString target() const { return programFolder() + QStringLiteral("TempDownloads/MolvarSQL"); }
    QStringList downloadsLeft() const
    {
        // A folder that does not exist gives an empty list, so this also holds for downloads
        // refused before TempDownloads was made. Hidden files count as leftovers too.
        return QDir(programFolder() + QStringLiteral("TempDownloads")).entryList(QDir::Files | QDir::Hidden);
    }
    int getRequests() const
    {
        // Counts the request lines that start with GET; the HEAD that asks for the size is left
        // out.
        return int(server.requests().filter(QRegularExpression(QStringLiteral("^GET "))).size());
    }

    // Expects the hand-over: the message, the end of the tool, the installer with the quoted path as one argument.
    void expectHandOver()
    {
        // Needs exactly one dialog since the last clear(), so loops clear the dialogs and reset
        // endRequests before each case. A failing ASSERT here leaves this helper, not the test
        // that called it.
        ASSERT_EQ(dialogs->requests().size(), 1);
        EXPECT_EQ(dialogs->requests().last().type, TMsgDlgType::Information);
        EXPECT_EQ(dialogs->requests().last().text, QStringLiteral("Zavik Molvar® RiduRezizu gaat nu starten"));
        EXPECT_EQ(endRequests, 1);
        EXPECT_EQ(updaterArguments(),
                  (QStringList {QStringLiteral("1"), QLatin1Char('\'') + target() + QLatin1Char('\'')}));
        QFile file(target());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), content);
    }
    // The opposite outcome: the tool goes on, the installer was not started, and neither the
    // target nor any other file stays in TempDownloads. Dialogs are not checked, as the failures
    // differ in whether they show one.
    void expectNoHandOver()
    {
        EXPECT_EQ(endRequests, 0);
        EXPECT_TRUE(updaterArguments(300).isEmpty());
        EXPECT_FALSE(QFile::exists(target()));
        EXPECT_TRUE(downloadsLeft().isEmpty()) << downloadsLeft().join(u' ').toStdString();
    }

    // What the server serves, and the reference for both the digests and the file on disk.
    QByteArray content;
    std::unique_ptr<TAppUpdateNotifyBox> box;
    // Filled by the DownloadEnded handler and not reset between the cases of a loop, so a value
    // can stem from an earlier download.
    QString finalStatus;
    QString finalTransfer;
    bool downloadWindowShown = false;
};

TEST_F(UpdateDownloadTest, VerifiedDownloadIsHandedOverWithThePathWholeAndQuoted)
{
    // Without this the later isDir() check would not prove that the download made the folder.
    ASSERT_FALSE(QFileInfo::exists(programFolder() + QStringLiteral("TempDownloads")));
    dialogs->answer(TMsgDlgBtn::OK);
    box->DownloadButtonClick();
    // TempDownloads is made when it is missing.
    EXPECT_TRUE(QFileInfo(programFolder() + QStringLiteral("TempDownloads")).isDir());
    expectHandOver();
    EXPECT_TRUE(downloadWindowShown);
    EXPECT_EQ(finalStatus, QStringLiteral("Download bestand"));
    EXPECT_EQ(finalTransfer, QStringLiteral("300 KB of 300 KB (100%)"));
    EXPECT_EQ(AppUpdateDownloadBox, nullptr);
}

TEST_F(UpdateDownloadTest, APathWithBlanksArrivesAsOneArgument)
{
    useProgramFolder(QStringLiteral("Program Files/Zavik Molvar"));
    installUpdaterStandIn();
    dialogs->answer(TMsgDlgBtn::OK);
    box->DownloadButtonClick();
    expectHandOver();
}

TEST_F(UpdateDownloadTest, DigestCheckByKind)
{
    const QString md5
        = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toUpper());
    // The inner call with Z_NULL gives zlib's starting value, the outer one runs over the content.
    const uLong crc
        = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(content.constData()), uInt(content.size()));
    // Padded to eight digits, so that a checksum with leading zeros keeps its length: 0xABC
    // becomes 00000ABC. The cast drops the upper half where uLong has 64 bits.
    const QString crc32Hex = QStringLiteral("%1").arg(quint32(crc), 8, 16, QLatin1Char('0')).toUpper();
    const QString otherSha1 = sha1Of(testContent(content.size(), 2)); // the digest of another file
    struct Case
    {
        const char *name;
        THashType type;
        QString crc, md5, sha1;
        bool handedOver;
    };
    // Only the digest that hashType names may decide. The other fields therefore hold wrong or
    // empty values where the file is to pass, and right ones where it is to fail. Comparison is
    // exact, so lower case fails, and a missing digest counts as a mismatch. The two "differs"
    // rows need a content whose MD5 does not end in 0 and whose CRC32 is not zero.
    const Case cases[] = {
        {"SHA-1 matches", THashType::SHA1, {}, {}, sha1Of(content), true},
        {"SHA-1 in lower case", THashType::SHA1, {}, {}, sha1Of(content).toLower(), false},
        {"SHA-1 of another file", THashType::SHA1, {}, {}, otherSha1, false},
        {"SHA-1 missing", THashType::SHA1, crc32Hex, md5, {}, false},
        {"MD5 matches", THashType::MD5, {}, md5, otherSha1, true},
        {"MD5 differs", THashType::MD5, crc32Hex, md5.left(31) + QLatin1Char('0'), sha1Of(content), false},
        {"CRC32 matches", THashType::CRC32, crc32Hex, {}, otherSha1, true},
        {"CRC32 differs", THashType::CRC32, QStringLiteral("00000000"), md5, sha1Of(content), false},
        {"None checks nothing", THashType::None, QStringLiteral("x"), QStringLiteral("y"), otherSha1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The record of the previous case's installer start would otherwise be read as this
        // case's.
        QFile::remove(programFolder() + QStringLiteral("updater-args.txt"));
        dialogs->clear();
        endRequests = 0;
        box->Config.hashType = c.type;
        box->Offer.crc32Hash = c.crc;
        box->Offer.md5Hash = c.md5;
        box->Offer.sha1Hash = c.sha1;
        dialogs->answer(TMsgDlgBtn::OK);
        box->DownloadButtonClick();
        if (c.handedOver) {
            expectHandOver();
            // The next case may expect an empty TempDownloads, so the accepted file must not stay.
            QFile::remove(target());
        } else {
            ASSERT_EQ(dialogs->requests().size(), 1);
            EXPECT_EQ(dialogs->requests().last().type, TMsgDlgType::Error);
            EXPECT_EQ(dialogs->requests().last().text, QStringLiteral("De download is beschadigd."));
            expectNoHandOver();
        }
    }
}

TEST_F(UpdateDownloadTest, CancelYesStopsAStalledDownloadAndKeepsTheToolRunning)
{
    box->Offer.downloadFileURL = server.url(QStringLiteral("@stall=1000/ridurezizu/MolvarSQL/MolvarSQL"));
    // While the server sends nothing, the window keeps working: its timer ticks, then the cancel button is used.
    const QString stalledTransfer
        = QStringLiteral("1.000 B of 300 KB (0%)").replace(QStringLiteral("1.000"), QLocale().toString(1000));
    QString elapsedWhileStalled;
    QString transferWhileStalled;
    // Set up before the click, because the condition has to come true while DownloadButtonClick is
    // still running. The pointer is tested first, as there is no window until the download starts.
    // Waiting for an elapsed time other than 00:00:00 makes sure the timer ticked at least once
    // during the stall.
    const WhenTrue stalled(
        [&] {
            return AppUpdateDownloadBox && AppUpdateDownloadBox->TransferLabel->text() == stalledTransfer
                && AppUpdateDownloadBox->ElapsedTimeLabel->text() != QStringLiteral("00:00:00");
        },
        [&] {
            ASSERT_NE(AppUpdateDownloadBox, nullptr);
            EXPECT_TRUE(AppUpdateDownloadBox->isVisible());
            EXPECT_TRUE(AppUpdateDownloadBox->Timer1->isActive());
            // Copied now, since the window no longer exists when the click returns.
            elapsedWhileStalled = AppUpdateDownloadBox->ElapsedTimeLabel->text();
            transferWhileStalled = AppUpdateDownloadBox->TransferLabel->text();
            EXPECT_TRUE(QFile::exists(target())); // the partial file, while the transfer runs
            QTest::mouseClick(AppUpdateDownloadBox->CancelButton, Qt::LeftButton);
        });
    // Answers are used in the order they are queued: Yes to the question whether to stop, then OK
    // to the message that the update was stopped.
    dialogs->answer(TMsgDlgBtn::Yes);
    dialogs->answer(TMsgDlgBtn::OK);
    QElapsedTimer clock;
    clock.start();
    box->DownloadButtonClick();
    // Cancelling has to end the download by itself, without waiting for the stalled server.
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_TRUE(stalled.met());
    EXPECT_NE(elapsedWhileStalled, QStringLiteral("00:00:00")); // the timer ticked while nothing arrived
    EXPECT_EQ(transferWhileStalled, stalledTransfer);
    ASSERT_EQ(dialogs->requests().size(), 2);
    EXPECT_EQ(dialogs->requests().at(0).type, TMsgDlgType::Confirmation);
    EXPECT_EQ(dialogs->requests().at(0).text, QStringLiteral("Deze software update afbreken?"));
    EXPECT_EQ(dialogs->requests().at(0).buttons, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
    EXPECT_EQ(dialogs->requests().at(1).type, TMsgDlgType::Error);
    EXPECT_EQ(dialogs->requests().at(1).text, QStringLiteral("De software update werd afgebroken."));
    expectNoHandOver();
}

TEST_F(UpdateDownloadTest, CancelNoCarriesOn)
{
    // The transfer is slowed so that the cancel button can be used between the first bytes and the
    // last.
    box->Offer.downloadFileURL = server.url(QStringLiteral("@rate=150000/ridurezizu/MolvarSQL/MolvarSQL"));
    // Cancelled while part of the file has come.
    const WhenTrue underWay([&] { return AppUpdateDownloadBox && QFileInfo(target()).size() > 0; },
                            [&] {
                                ASSERT_NE(AppUpdateDownloadBox, nullptr);
                                AppUpdateDownloadBox->CancelButton->click();
                            });
    dialogs->answer(TMsgDlgBtn::No);
    dialogs->answer(TMsgDlgBtn::OK);
    box->DownloadButtonClick();
    EXPECT_TRUE(underWay.met());
    ASSERT_EQ(dialogs->requests().size(), 2);
    EXPECT_EQ(dialogs->requests().at(0).text, QStringLiteral("Deze software update afbreken?"));
    dialogs->clear();
    dialogs->answer(TMsgDlgBtn::OK);
    // The hand-over's own message was the second dialog.
    EXPECT_EQ(endRequests, 1);
    // Compared here and not through expectHandOver(), which wants exactly one dialog; this run had
    // the question as well.
    EXPECT_EQ(updaterArguments(),
              (QStringList {QStringLiteral("1"), QLatin1Char('\'') + target() + QLatin1Char('\'')}));
}

TEST_F(UpdateDownloadTest, HttpFailureShowsItsLineAndRemovesTheFile)
{
    // Only the GET fails. HEAD still gives the size, so the download window opens and the failure
    // ends up in its status label instead of a dialog. With @status, used in the next test, HEAD
    // itself fails and no window is shown.
    box->Offer.downloadFileURL = server.url(QStringLiteral("@getstatus=404/ridurezizu/MolvarSQL/MolvarSQL"));
    box->DownloadButtonClick();
    EXPECT_EQ(finalStatus, QStringLiteral("Mislukt: 404 Not Found"));
    EXPECT_TRUE(dialogs->requests().isEmpty());
    expectNoHandOver();
}

// Without a size nothing is downloaded, and the reason is told: a refused certificate or a broken server must not
// pass for a click that did nothing.
TEST_F(UpdateDownloadTest, WithoutAUsableSizeNothingIsDownloadedAndTheReasonIsTold)
{
    // The download host alone serves https with a certificate nobody trusts; the manifest's host is fine.
    HttpTestServer untrusted(true);
    ASSERT_TRUE(untrusted.start()) << untrusted.errorString().toStdString();
    untrusted.addFile(QStringLiteral("ridurezizu/MolvarSQL/MolvarSQL"), content);
    const QString noLength = QStringLiteral("de server gaf geen bruikbare lengte (Content-Length) op");
    struct Case
    {
        const char *name;
        QString url;
        QString reason; // a part of the reason shown
    };
    const QString file = QStringLiteral("ridurezizu/MolvarSQL/MolvarSQL");
    // The header text is encoded twice: %2520 decodes to %20 and that to a blank. The first row
    // gives the right number, 307205, but without the blank it is not accepted. 2147483648 is one
    // more than a signed 32-bit int can hold, the type QProgressBar counts in.
    const Case cases[] = {
        {"no blank after the colon", server.url(QStringLiteral("@header=Content-Length:307205/") + file), noLength},
        {"2^31 bytes", server.url(QStringLiteral("@header=Content-Length:%25202147483648/") + file), noLength},
        {"no length at all", server.url(QStringLiteral("@header=X-Nothing:%2520here/") + file), noLength},
        {"zero", server.url(QStringLiteral("@header=Content-Length:%25200/") + file), noLength},
        {"HEAD fails", server.url(QStringLiteral("@status=404/") + file), QStringLiteral("(404 Not Found)")},
        {"HEAD not allowed", server.url(QStringLiteral("@status=405/") + file),
         QStringLiteral("(405 Method Not Allowed)")},
        {"untrusted certificate on the download host", untrusted.url(file), untrusted.url(file)},
        {"redirect from https to http",
         untrusted.url(QStringLiteral("x?location=")) + QUrl::toPercentEncoding(server.url(file)),
         QStringLiteral("https naar http")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With the certificate trusted the https request itself succeeds, so the refusal is about
        // the redirect to http. This case has to stay last: the trust remains set, and the
        // untrusted certificate row would no longer fail after it.
        if (qstrcmp(c.name, "redirect from https to http") == 0)
            THttpCli::setTrustedCertificates(untrusted.certificateFile());
        // Set to true on purpose: it turns false only if DownloadEnded fires in this round with
        // the download window hidden.
        downloadWindowShown = true;
        dialogs->clear();
        dialogs->answer(TMsgDlgBtn::OK);
        // Shown again for each case, as the check below expects the click to have hidden it.
        box->show();
        box->Offer.downloadFileURL = c.url;
        box->DownloadButtonClick();
        EXPECT_FALSE(downloadWindowShown);
        EXPECT_FALSE(box->isVisible());
        ASSERT_EQ(dialogs->requests().size(), 1);
        EXPECT_EQ(dialogs->requests().last().type, TMsgDlgType::Error);
        const QString text = dialogs->requests().last().text;
        EXPECT_TRUE(text.startsWith(QStringLiteral(
            "De update kan niet gedownload worden: de grootte van het bestand kon niet bepaald worden (")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
        expectNoHandOver();
    }
    // The setting is static and would otherwise carry over into later tests.
    THttpCli::setTrustedCertificates(QString());
    // HEAD requests did reach this server, but no case got as far as fetching the file.
    EXPECT_EQ(getRequests(), 0);
}

// The download never takes more than HEAD announced: an answer without a length that does not stop, or one longer
// than announced, fails at that bound, and no file is left.
TEST_F(UpdateDownloadTest, ABodyBeyondTheAnnouncedSizeFailsAtTheBound)
{
    struct Case
    {
        const char *name;
        QString query;
        // The size HEAD announced, which the error message has to name: 307205 for the endless
        // answer, 100000 for the shortened one.
        qint64 bound;
    };
    const Case cases[] = {
        {"no length, never ending", QStringLiteral("@endless=1/"), content.size()},
        {"HEAD announces less than the GET brings", QStringLiteral("@header=Content-Length:%2520100000/"), 100000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        box->Offer.downloadFileURL = server.url(c.query + QStringLiteral("ridurezizu/MolvarSQL/MolvarSQL"));
        QElapsedTimer clock;
        clock.start();
        // Too many bytes are reported by an exception that passes through DownloadButtonClick, not
        // by a dialog. The window must be gone all the same, and the same box has to work for the
        // next case.
        try {
            box->DownloadButtonClick();
            ADD_FAILURE() << "the download did not fail";
        } catch (const EMolvarError &e) {
            EXPECT_TRUE(e.message().contains(
                QStringLiteral("de server stuurde meer dan de %1 bytes die hij had aangekondigd").arg(c.bound)))
                << e.what();
        }
        // An endless answer would keep the click from returning if the bound were not applied.
        EXPECT_LT(clock.elapsed(), 60000);
        EXPECT_EQ(AppUpdateDownloadBox, nullptr);
        expectNoHandOver();
    }
}

TEST_F(UpdateDownloadTest, ABodyCutOffRemovesThePartialFileAndReachesTheCaller)
{
    box->Offer.downloadFileURL = server.url(QStringLiteral("@cut=100000/ridurezizu/MolvarSQL/MolvarSQL"));
    // Unlike an HTTP error status, which is shown in the window, a body that ends too early is
    // thrown to the caller.
    EXPECT_THROW(box->DownloadButtonClick(), EMolvarError);
    EXPECT_EQ(AppUpdateDownloadBox, nullptr);
    expectNoHandOver();
}

TEST_F(UpdateDownloadTest, AnswersWhoseBodyDisagreesWithTheirLength)
{
    // The body is taken up to the length the GET's answer announces, never beyond it; what that leaves is then
    // judged by the digest. HEAD's size bounds it too (tested above).
    struct Case
    {
        const char *name;
        QString query;
        bool handedOver;
        const char *transfer; // the transfer label at the end
    };
    // The label sets the bytes received against HEAD's size and rounds down. 200000 of 307205
    // bytes is 195.3 KB and 65.1%, shown as 195 KB and 65%; that file is incomplete, so the digest
    // rejects it. 307205 of 400000 is 76.8%, shown as 76% of 390 KB, yet the file is whole and is
    // handed over.
    const Case cases[] = {
        {"64 KiB of other bytes after the body", QStringLiteral("@extra=65536/"), true, "300 KB of 300 KB (100%)"},
        {"one byte after the body", QStringLiteral("@extra=1/"), true, "300 KB of 300 KB (100%)"},
        {"the whole file under a shorter length", QStringLiteral("@length=200000/"), false, "195 KB of 300 KB (65%)"},
        {"HEAD announces more than the GET brings", QStringLiteral("@header=Content-Length:%2520400000/"), true,
         "300 KB of 390 KB (76%)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(programFolder() + QStringLiteral("updater-args.txt"));
        dialogs->clear();
        endRequests = 0;
        box->Offer.downloadFileURL = server.url(c.query + QStringLiteral("ridurezizu/MolvarSQL/MolvarSQL"));
        dialogs->answer(TMsgDlgBtn::OK);
        box->DownloadButtonClick();
        EXPECT_EQ(AppUpdateDownloadBox, nullptr);
        EXPECT_EQ(finalTransfer, QLatin1String(c.transfer));
        if (c.handedOver) {
            expectHandOver(); // the file holds exactly the announced bytes: the content, nothing after it
            QFile::remove(target());
        } else {
            ASSERT_EQ(dialogs->requests().size(), 1);
            EXPECT_EQ(dialogs->requests().last().text, QStringLiteral("De download is beschadigd."));
            expectNoHandOver();
        }
    }
}

TEST_F(UpdateDownloadTest, AnUnusableFileNameWritesNothing)
{
    // In turn: no name after the last slash, the two names that stand for folders, a name with
    // backslashes that would climb out of TempDownloads on Windows, and one with a control
    // character.
    for (const QString &url : {server.url(QStringLiteral("ridurezizu/")), server.url(QStringLiteral("a/..")),
                               server.url(QStringLiteral("a/.")), server.url(QStringLiteral("a/..\\..\\MolvarSQL")),
                               server.baseUrl() + QStringLiteral("/a/x\ty")}) {
        SCOPED_TRACE(url.toStdString());
        box->Offer.downloadFileURL = url;
        try {
            box->DownloadButtonClick();
            ADD_FAILURE() << "no error";
        } catch (const EMolvarError &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("bestandsnaam"))) << e.what();
        }
        expectNoHandOver();
    }
    // The name is judged before the size is asked for, so not even a HEAD was sent.
    EXPECT_TRUE(server.requests().isEmpty());
    // Nothing appeared beside the program folder either.
    EXPECT_EQ(QDir(programFolder() + QStringLiteral("..")).entryList(QDir::Files), QStringList {});
}

TEST_F(UpdateDownloadTest, ATempDownloadsThatCannotBeMadeIsAClearError)
{
    QFile blocker(programFolder() + QStringLiteral("TempDownloads"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    try {
        box->DownloadButtonClick();
        ADD_FAILURE() << "no error";
    } catch (const EMolvarError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("TempDownloads"))) << e.what();
    }
    EXPECT_EQ(endRequests, 0);
    // The folder is made before the server is contacted, so this failure costs no request.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UpdateDownloadTest, LabelsAndFormattingInTheDownloadWindow)
{
    // Built directly, without a download, to see the texts and the idle timer as they are before
    // anything starts.
    TAppUpdateDownloadBox window(box.get());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Download nieuwe versie"));
    EXPECT_EQ(window.FileLabel->text(), QStringLiteral("-"));
    EXPECT_EQ(window.SpeedLabel->text(), QStringLiteral("0 KB/sec"));
    EXPECT_EQ(window.StatusLabel->text(), QStringLiteral("Downloading file"));
    EXPECT_EQ(window.ElapsedTimeLabel->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(window.RemainingTimeLabel->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(window.TransferLabel->text(), QStringLiteral("0 KB of 0 KB"));
    EXPECT_EQ(window.CancelButton->text(), QStringLiteral("AFBREKEN"));
    EXPECT_TRUE(window.CancelButton->isDefault());
    EXPECT_FALSE(window.Timer1->isActive());
    EXPECT_EQ(window.Timer1->interval(), 1000);

    // A tick less than a second after the start shows the speed as 0; later ticks the average and the estimate.
    const QDateTime start(QDate(2026, 12, 15), QTime(10, 0, 0));
    window.StartTime = start;
    // The bar's maximum serves as the total size in bytes; the transfer text below takes its 10 MB
    // from it.
    window.ProgressBar1->setMaximum(10 * 1048576);
    // The clock is set by hand, so the times shown do not depend on how fast the test runs.
    TSystem::setNow(start.addMSecs(900));
    window.Timer1Timer();
    // The window starts with "0 KB/sec", so "0 B/sec" also proves that the tick wrote the label.
    EXPECT_EQ(window.SpeedLabel->text(), QStringLiteral("0 B/sec"));
    EXPECT_EQ(window.RemainingTimeLabel->text(), QStringLiteral("00:00:00")); // nothing received yet
    // 3725 seconds are 3600 + 120 + 5, so 01:02:05.
    TSystem::setNow(start.addSecs(3725));
    window.Timer1Timer();
    EXPECT_EQ(window.ElapsedTimeLabel->text(), QStringLiteral("01:02:05"));
    window.HttpCli1DocData(5 * 1048576);
    EXPECT_EQ(window.TransferLabel->text(), QStringLiteral("5 MB of 10 MB (50%)"));
    // The bar holds plain bytes, not a percentage.
    EXPECT_EQ(window.ProgressBar1->value(), 5 * 1048576);
}

} // namespace
