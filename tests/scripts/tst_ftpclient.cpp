// The FTP client against a real FTP server on loopback.
#include "FtpClient.h"
#include "FtpFailure.h"
#include "FtpServer.h"
#include "HttpTestServer.h"
#include "support/ClosedPort.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

// The same seed gives the same bytes on every run. The values run from 0 to 255, so NUL, CR and LF
// can occur too, and a transfer that converted line ends or stopped at a NUL would not compare
// equal.
QByteArray randomBytes(int size, quint32 seed)
{
    // The buffer starts without defined content; the loop below sets each byte before it is
    // returned.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// A file that is missing or cannot be opened reads as an empty array, the same as an empty file.
// That fails a comparison with real content, but it cannot prove that a file is absent;
// localEntries() does that.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// GoogleTest builds a new fixture for each test, so the server, the folder and the list of events
// start fresh. The usual order is start(), putFile() on the server, events() and aim() on a client
// local to the test, then Connect(), ChangeDir(), the transfer type and Get(). The clients are
// locals of the test body, so they are gone before the fixture members that their signal handlers
// write to.
class FtpClientTest : public ::testing::Test
{
protected:
    // May be called again within one test: the new server takes the place of the old one, and its
    // files have to be put again. A failed ASSERT here returns from this helper only, not from the
    // test that called it.
    void start(FtpServer::Options options = {})
    {
        server = std::make_unique<FtpServer>(std::move(options));
        ASSERT_TRUE(server->start()) << server->errorString().toStdString();
    }

    // Needs a started server, since port, user and password are read from it. It only fills in
    // settings and opens no connection, so a test can call it again to undo the wrong values it
    // set before.
    void aim(TFtpClient &client, bool passive = true)
    {
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(server->port());
        client.setUsername(server->user());
        client.setPassword(server->password());
        client.setPassive(passive);
    }

    // Logged in, at the root, binary transfers.
    void openAtRoot(TFtpClient &client, bool passive = true)
    {
        aim(client, passive);
        client.Connect();
        client.ChangeDir(QStringLiteral("/"));
        client.setTransferType(TFtpTransferType::Binary);
    }

    // Existing content is cut off first. The bytes are on disk on return, because the QFile
    // closes, and so flushes, when it goes out of scope.
    static void writeLocal(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // From this call on, the client's signals are written to `seen` in the order they fire. The
    // returned list is a copy made now and does not grow; tests read `seen` afterwards. A second
    // call for the same client would record each signal twice.
    QStringList events(TFtpClient &client)
    {
        QObject::connect(&client, &TFtpClient::OnConnected, [this] { seen << "connected"; });
        QObject::connect(&client, &TFtpClient::OnAfterClientLogin, [this] { seen << "logged in"; });
        QObject::connect(&client, &TFtpClient::OnRetrievedDir, [this] { seen << "dir"; });
        QObject::connect(&client, &TFtpClient::OnDisconnected, [this] { seen << "disconnected"; });
        return seen;
    }

    QString local(const QString &name) const { return QDir(folder.path()).filePath(name); }
    // Hidden entries and folders count too, so a partial file left behind under a different name
    // also shows up.
    QStringList localEntries() const
    {
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    std::unique_ptr<FtpServer> server;
    // Removed with its contents when the fixture is destroyed.
    QTemporaryDir folder;
    QStringList seen;
};

} // namespace

// Both modes run against the same server, each with a new client, so the counts of connections and
// events start over for each mode.
TEST_F(FtpClientTest, OneLoginCarriesEveryListingAndTransferPassiveAndActive)
{
    start();
    const QByteArray script = randomBytes(300000, 1);
    ASSERT_TRUE(server->putFile(QStringLiteral("4-2-8.sql"), script));
    ASSERT_TRUE(server->putFile(QStringLiteral("script met spatie.sql"), "select 1\r\n"));
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        seen.clear();
        TFtpClient client;
        events(client);
        aim(client, passive);
        EXPECT_FALSE(client.Connected());
        client.Connect();
        EXPECT_TRUE(client.Connected());
        client.ChangeDir(QStringLiteral("/"));
        const QStringList lines = client.List();
        // The lines are checked by position: the name starting with a digit is expected before the
        // one starting with a letter. Each line ends in the file name, and a name with spaces must
        // survive whole.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" 4-2-8.sql"))) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" script met spatie.sql")));
        client.setTransferType(TFtpTransferType::Binary);
        for (int round = 0; round < 3; ++round) {
            // The mode and the round are part of the name, for example copy1-0.sql for passive and
            // copy0-0.sql for active, so no download can be mistaken for an earlier one.
            const QString path = local(QStringLiteral("copy%1-%2.sql").arg(passive).arg(round));
            client.Get(QStringLiteral("4-2-8.sql"), path, true, true);
            EXPECT_EQ(readFile(path), script);
            client.ChangeDir(QStringLiteral("/"));
            client.List();
        }
        // The third argument allows an existing local file to be replaced: the active pass writes
        // over the spatie.sql that the passive pass left.
        client.Get(QStringLiteral("script met spatie.sql"), local(QStringLiteral("spatie.sql")), true, false);
        EXPECT_EQ(readFile(local(QStringLiteral("spatie.sql"))), QByteArray("select 1\r\n"));
        // One control connection served four listings and four downloads; a reconnect between
        // requests would raise this count.
        EXPECT_EQ(client.ConnectionsOpened(), 1);
        EXPECT_TRUE(client.Connected());
        client.Disconnect();
        EXPECT_FALSE(client.Connected());
        // Four times "dir": one List() before the loop and one in each of its three rounds.
        // ChangeDir() and Get() add no event.
        EXPECT_EQ(seen, QStringList({"connected", "logged in", "dir", "dir", "dir", "dir", "disconnected"}));
    }
}

TEST_F(FtpClientTest, RefusedLoginsAndUnreachableServersLeaveTheClientNotConnected)
{
    FtpServer::Options options;
    options.echoPassword = true;
    start(options);
    TFtpClient client;
    events(client);
    aim(client);
    // Set after aim(), which would otherwise put the right password back.
    client.setPassword(QStringLiteral("Verkeerd-Wachtwoord-1"));
    try {
        client.Connect();
        // FAIL() records the failure and returns from the test; it is not an exception that the
        // catch below could take for the expected one.
        FAIL() << "login with a wrong password succeeded";
    } catch (const EFtpError &error) {
        // The server's own reply repeated the password: it is left out whole.
        EXPECT_EQ(error.message(),
                  QStringLiteral("(Het antwoord van de server is weggelaten: het bevatte het wachtwoord.)"));
        EXPECT_FALSE(error.message().contains(QStringLiteral("Verkeerd-Wachtwoord-1"))) << error.what();
    }
    EXPECT_FALSE(client.Connected());
    // The connection is reported before the login is answered, so a refusal leaves "connected"
    // alone. There is no "disconnected" either, as no login was completed.
    EXPECT_EQ(seen, QStringList({"connected"}));

    // A port where nobody listens.
    const ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    client.setPort(closed.port());
    // With the right password back, only the closed port can make this attempt fail.
    client.setPassword(server->password());
    try {
        client.Connect();
        FAIL() << "a login to a closed port succeeded";
    } catch (const EFtpError &error) {
        // The library's own failure, in Dutch with its words kept behind it.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("De script server is niet bereikbaar (")))
            << error.what();
    }
    EXPECT_FALSE(client.Connected());

    // Names that could carry commands or reach outside the URL are refused before anything is sent.
    aim(client);
    // FTP commands end at a line break, so this name would put a second command, DELE, behind
    // USER. The client points at the running server again, so the exception comes from the name
    // and not from the closed port.
    client.setUsername(QStringLiteral("scripts\r\nDELE 4-2-8.sql"));
    EXPECT_THROW(client.Connect(), EFtpError);
    // The valid user is put back so that the next exception can come from the host alone. The
    // slash in it would end the host part of a URL and turn the rest into a path.
    client.setUsername(server->user());
    client.setHost(QStringLiteral("127.0.0.1/evil"));
    EXPECT_THROW(client.Connect(), EFtpError);
    EXPECT_FALSE(client.Connected());

    // host:port parsing of the setting
    QString host;
    int port = 0;
    // Spaces around the setting are dropped, and without a port the standard FTP port 21 is filled
    // in.
    TFtpClient::ParseServer(QStringLiteral(" scripts.example.nl "), host, port);
    EXPECT_EQ(host, QStringLiteral("scripts.example.nl"));
    EXPECT_EQ(port, 21);
    TFtpClient::ParseServer(QStringLiteral("10.1.2.3:2121"), host, port);
    EXPECT_EQ(host, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(port, 2121);
    // The first two have no host, 0 and 70000 fall outside the ports 1 to 65535, "x" is no number,
    // and a user part or a space inside the host is refused as well.
    for (const char *bad : {"", ":21", "host:0", "host:70000", "host:x", "user@host", "host name"})
        EXPECT_THROW(TFtpClient::ParseServer(QString::fromLatin1(bad), host, port), EFtpError) << bad;
}

// Each kind of server starts with a local file holding the first 70000 of 200000 bytes, so a
// resume has 130000 bytes left to fetch.
TEST_F(FtpClientTest, ResumeContinuesTheLocalFileAndNeedsRestartSupport)
{
    const QByteArray script = randomBytes(200000, 2);
    enum Server { WithRest, WithoutRest, CutOff };
    for (const Server kind : {WithRest, WithoutRest, CutOff}) {
        SCOPED_TRACE(kind == WithRest ? "server with REST" : kind == WithoutRest ? "without REST" : "cut off");
        FtpServer::Options options;
        options.noRest = kind == WithoutRest;
        if (kind == CutOff)
            options.dropOn = QStringList {QStringLiteral("4-2-8.sql")};
        start(options);
        ASSERT_TRUE(server->putFile(QStringLiteral("4-2-8.sql"), script));
        const QString path = local(QStringLiteral("4-2-8.sql"));
        writeLocal(path, script.left(70000));

        TFtpClient client;
        openAtRoot(client);
        // With neither replacing nor resuming allowed, an existing local file is an error whatever
        // the server supports. The 70000 bytes must stay untouched, as the resume below builds on
        // them.
        EXPECT_THROW(client.Get(QStringLiteral("4-2-8.sql"), path, false, false), EFtpError);
        if (kind == WithRest) {
            // Continues at offset 70000. As the content is random, a part fetched from the wrong
            // offset or appended twice would not equal the script.
            client.Get(QStringLiteral("4-2-8.sql"), path, false, true);
            EXPECT_EQ(readFile(path), script);
            client.Get(QStringLiteral("4-2-8.sql"), path, false, true); // already whole: nothing more
            EXPECT_EQ(readFile(path), script);
        } else {
            // Refused, or cut off part-way: the local file stays as it was, not longer and still partial.
            EXPECT_THROW(client.Get(QStringLiteral("4-2-8.sql"), path, false, true), EFtpError);
            EXPECT_EQ(readFile(path), script.left(70000));
        }
        EXPECT_EQ(localEntries(), QStringList({"4-2-8.sql"}));
        // A refused restart leaves the session usable; only the server that cuts off the transfer
        // ends it.
        EXPECT_EQ(client.Connected(), kind != CutOff);
        // Still one after the cut-off: the client does not log in again by itself to finish the
        // transfer.
        EXPECT_EQ(client.ConnectionsOpened(), 1);
        QFile::remove(path);
    }
}

// The order matters: the refusals come first because they must leave the session open, and the
// dropped transfer comes last because it ends the session.
TEST_F(FtpClientTest, FailedTransfersLeaveNoFile)
{
    FtpServer::Options options;
    options.refuse = QStringList {QStringLiteral("4-2-8.sql")};
    options.dropOn = QStringList {QStringLiteral("4-2-9.sql")};
    start(options);
    ASSERT_TRUE(server->putFile(QStringLiteral("4-2-8.sql"), randomBytes(1000, 3)));
    ASSERT_TRUE(server->putFile(QStringLiteral("4-2-9.sql"), randomBytes(1 << 20, 4)));
    TFtpClient client;
    events(client);
    aim(client);
    client.Connect();
    client.ChangeDir(QStringLiteral("/"));
    client.setTransferType(TFtpTransferType::Binary);

    try {
        client.Get(QStringLiteral("4-2-8.sql"), local(QStringLiteral("4-2-8.sql")), true, true);
        FAIL() << "a refused transfer succeeded";
    } catch (const EFtpError &error) {
        // The message is the text of the server's reply without the three-digit code in front of
        // it.
        EXPECT_EQ(error.message(), QStringLiteral("Permission denied."));
    }
    EXPECT_TRUE(client.Connected());
    EXPECT_THROW(client.Get(QStringLiteral("ontbreekt.sql"), local(QStringLiteral("ontbreekt.sql")), true, true),
                 EFtpError);
    // Only a plain file name is accepted: a path, ".." and "." are refused.
    for (const char *hostile : {"../x.sql", "sub/x.sql", "..", "."})
        EXPECT_THROW(client.Get(QString::fromLatin1(hostile), local(QStringLiteral("x.sql")), true, true), EFtpError)
            << hostile;
    // Covers the refused, the missing and the path-like names together; none may leave even an
    // empty file.
    EXPECT_EQ(localEntries(), QStringList());

    // The server closes the session part-way through the transfer.
    EXPECT_THROW(client.Get(QStringLiteral("4-2-9.sql"), local(QStringLiteral("4-2-9.sql")), true, true), EFtpError);
    EXPECT_EQ(localEntries(), QStringList());
    EXPECT_FALSE(client.Connected());
    // The loss of the session is reported once, although both the transfer and the session failed.
    EXPECT_EQ(seen.count(QStringLiteral("disconnected")), 1);
    // A request after the loss fails; it does not quietly open a new session.
    EXPECT_THROW(client.List(), EFtpError);
}

TEST_F(FtpClientTest, AnIdleCloseByTheServerIsNoticedWithoutARequest)
{
    FtpServer::Options options;
    options.idleTimeout = 1;
    start(options);
    TFtpClient client;
    events(client);
    aim(client);
    client.Connect();
    EXPECT_TRUE(client.Connected());
    // qWaitFor() lets events run and asks Connected() again until it turns false or five seconds
    // have passed. The test sends no request meanwhile.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !client.Connected(); }, 5000));
    EXPECT_EQ(seen, QStringList({"connected", "logged in", "disconnected"}));
    EXPECT_THROW(client.List(), EFtpError);
    // Logging in again opens a new session.
    client.Connect();
    EXPECT_TRUE(client.Connected());
    // The first login and the second one. The failed List() in between opened nothing.
    EXPECT_EQ(client.ConnectionsOpened(), 2);
}

// Servers as they are met in the field: some lack EPSV, EPRT or SIZE, which libcurl works around. Every request
// still works, and when a request fails, its message names what ended it, never a refusal that was worked around.
TEST_F(FtpClientTest, MissingCommandsAreWorkedAroundAndFailuresNameWhatEndedTheRequest)
{
    const QByteArray script = randomBytes(600000, 5);
    struct Case
    {
        const char *label;
        QStringList unknown;
        // An FTP transfer in stream mode ends when the data connection closes, so a short file
        // looks complete unless its size is known. With SIZE missing, the size in the opening
        // reply is what reveals the shortage.
        bool announceSize;
        const char *fault; // which file the server spoils: "drop", "short" or "stall"
        const char *expected; // the start of the message
    };
    const Case cases[] = {
        {"no EPSV, session dropped", {"EPSV"}, false, "drop", "Het bestand is niet volledig ontvangen"},
        {"no EPRT, session dropped", {"EPRT"}, false, "drop", "Het bestand is niet volledig ontvangen"},
        {"no EPSV, short transfer against SIZE", {"EPSV"}, false, "short", "Het bestand is niet volledig ontvangen"},
        {"no SIZE, short transfer against the opening reply",
         {"EPSV", "SIZE"},
         true,
         "short",
         "Het bestand is niet volledig ontvangen"},
        {"no SIZE, stalled transfer",
         {"EPSV", "EPRT", "SIZE"},
         false,
         "stall",
         "De script server antwoordt niet binnen de wachttijd"},
    };
    for (const Case &c : cases) {
        for (const bool passive : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (passive ? ", passive" : ", active"));
            FtpServer::Options options;
            options.unknown = c.unknown;
            options.announceSize = c.announceSize;
            const QString spoilt = QStringLiteral("spoilt.sql");
            if (QLatin1String(c.fault) == QLatin1String("drop"))
                options.dropOn = QStringList {spoilt};
            else if (QLatin1String(c.fault) == QLatin1String("short"))
                options.shortOn = QStringList {spoilt};
            else
                options.stallOn = QStringList {spoilt};
            start(options);
            ASSERT_TRUE(server->putFile(QStringLiteral("4-2-8.sql"), script));
            ASSERT_TRUE(server->putFile(spoilt, script));
            TFtpClient client;
            aim(client, passive);
            // Lowers the limit for a transfer without progress, which the stalled case has to wait
            // out in both modes.
            client.setLowSpeedTime(2);
            client.Connect();
            client.ChangeDir(QStringLiteral("/"));
            EXPECT_EQ(client.List().size(), 2);
            client.setTransferType(TFtpTransferType::Binary);
            // The good download comes first, so that by the time the spoilt one fails, the missing
            // commands have been refused and worked around in this session.
            client.Get(QStringLiteral("4-2-8.sql"), local(QStringLiteral("4-2-8.sql")), true, true);
            EXPECT_EQ(readFile(local(QStringLiteral("4-2-8.sql"))), script);
            try {
                client.Get(spoilt, local(spoilt), true, true);
                ADD_FAILURE() << "a spoilt transfer succeeded";
            } catch (const EFtpError &error) {
                EXPECT_TRUE(error.message().startsWith(QLatin1String(c.expected))) << error.what();
                // Pieces of text that belong to the worked-around refusals; finding one means the
                // message names an earlier reply and not the real cause.
                for (const char *stale : {"not understood", "inet_ntop"})
                    EXPECT_FALSE(error.message().contains(QLatin1String(stale))) << error.what();
            }
            EXPECT_EQ(localEntries(), QStringList({"4-2-8.sql"})) << "no partial file";
            // Without this, the next pass could find the old copy and take it for its own
            // download.
            QFile::remove(local(QStringLiteral("4-2-8.sql")));
        }
    }
}

// With ftp_proxy, all_proxy and http_proxy naming a web proxy (as on a managed desktop) the client still goes
// straight to the script server: the proxy never sees the login.
TEST_F(FtpClientTest, TheEnvironmentsProxiesAreNeverUsed)
{
    HttpTestServer proxy;
    ASSERT_TRUE(proxy.start()) << proxy.errorString().toStdString();
    start();
    ASSERT_TRUE(server->putFile(QStringLiteral("4-2-8.sql"), "select 1\r\n"));
    const QByteArray address = proxy.baseUrl().toUtf8();
    // libcurl looks up proxies in the environment under these names; it reads http_proxy in lower
    // case only.
    const char *names[] = {"ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"};
    for (const char *name : names)
        qputenv(name, address);
    // The variables hold for the whole process. The guard also runs when an ASSERT returns early,
    // so later tests do not inherit the proxy.
    const auto unset = qScopeGuard([&] {
        for (const char *name : names)
            qunsetenv(name);
    });
    TFtpClient client;
    aim(client);
    client.Connect();
    client.ChangeDir(QStringLiteral("/"));
    ASSERT_EQ(client.List().size(), 1);
    client.setTransferType(TFtpTransferType::Binary);
    client.Get(QStringLiteral("4-2-8.sql"), local(QStringLiteral("4-2-8.sql")), true, true);
    EXPECT_EQ(readFile(local(QStringLiteral("4-2-8.sql"))), QByteArray("select 1\r\n"));
    client.Disconnect();
    // The proxy records what reaches it, so an empty list after a full session shows that login,
    // listing and download all went past it.
    EXPECT_EQ(proxy.requests(), QStringList());
}

// A server that refuses "CWD /": the login succeeds, the change of folder fails with the server's reply, and the
// client stays connected.
TEST_F(FtpClientTest, ARefusedRootFailsTheChangeOfFolderNotTheLogin)
{
    FtpServer::Options options;
    options.refuseRoot = true;
    start(options);
    TFtpClient client;
    events(client);
    aim(client);
    client.Connect();
    EXPECT_TRUE(client.Connected());
    try {
        client.ChangeDir(QStringLiteral("/"));
        FAIL() << "the refused change of folder succeeded";
    } catch (const EFtpError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("No such directory."));
    }
    EXPECT_TRUE(client.Connected());
    // No "disconnected": the refused folder did not end the session.
    EXPECT_EQ(seen, QStringList({"connected", "logged in"}));
}

// The kinds of failure the library reports itself, as the operator reads them: a Dutch sentence, then the
// library's words for support.
TEST(FtpFailure, EveryKindReadsInDutchWithTheLibrarysWordsBehind)
{
    struct Kind
    {
        CURLcode code;
        const char *text;
    };
    // Several codes share one sentence where the operator would read the same thing, such as the
    // three for a broken connection. The last row gets the general sentence that names no cause.
    const Kind kinds[] = {
        {CURLE_COULDNT_RESOLVE_HOST, "De naam van de script server is niet gevonden"},
        {CURLE_COULDNT_CONNECT, "De script server is niet bereikbaar"},
        {CURLE_OPERATION_TIMEDOUT, "De script server antwoordt niet binnen de wachttijd"},
        {CURLE_RECV_ERROR, "De verbinding met de script server is verbroken"},
        {CURLE_SEND_ERROR, "De verbinding met de script server is verbroken"},
        {CURLE_GOT_NOTHING, "De verbinding met de script server is verbroken"},
        {CURLE_PARTIAL_FILE, "Het bestand is niet volledig ontvangen"},
        {CURLE_FTP_ACCEPT_FAILED, "De script server heeft geen dataverbinding opgebouwd in actieve modus"},
        {CURLE_FTP_ACCEPT_TIMEOUT, "De script server heeft geen dataverbinding opgebouwd in actieve modus"},
        {CURLE_FTP_PORT_FAILED, "De script server weigert de actieve modus"},
        {CURLE_FTP_WEIRD_PASV_REPLY, "De script server gaf een ongeldig antwoord voor de passieve modus"},
        {CURLE_FTP_WEIRD_227_FORMAT, "De script server gaf een ongeldig antwoord voor de passieve modus"},
        {CURLE_FTP_CANT_GET_HOST, "De script server gaf een ongeldig antwoord voor de passieve modus"},
        {CURLE_WEIRD_SERVER_REPLY, "De script server gaf een onverwacht antwoord"},
        {CURLE_LOGIN_DENIED, "Inloggen op de script server is geweigerd"},
        {CURLE_REMOTE_ACCESS_DENIED, "De script server weigert de toegang"},
        {CURLE_REMOTE_FILE_NOT_FOUND, "Het bestand bestaat niet op de script server"},
        {CURLE_FTP_COULDNT_RETR_FILE, "Het bestand kon niet opgehaald worden"},
        {CURLE_FTP_COULDNT_SET_TYPE, "De script server weigert de overdrachtsmodus"},
        {CURLE_QUOTE_ERROR, "De script server weigert een opdracht"},
        {CURLE_BAD_DOWNLOAD_RESUME, "De overdracht kan niet hervat worden"},
        {CURLE_RANGE_ERROR, "De overdracht kan niet hervat worden"},
        {CURLE_WRITE_ERROR, "Het bestand kon niet geschreven worden"},
        {CURLE_OUT_OF_MEMORY, "Onvoldoende geheugen voor de overdracht"},
        {CURLE_SSL_CONNECT_ERROR, "De beveiligde verbinding met de script server kon niet opgebouwd worden"},
        {CURLE_PEER_FAILED_VERIFICATION, "Het certificaat van de script server is niet vertrouwd"},
        {CURLE_USE_SSL_FAILED, "De script server biedt geen beveiligde verbinding aan"},
        {CURLE_FAILED_INIT, "De FTP-opdracht is mislukt"},
    };
    for (const Kind &k : kinds) {
        // The code's number makes the words differ per row: CURLE_COULDNT_CONNECT is 7, so its
        // text must end in "(error 7)".
        const QString words = QStringLiteral("error %1").arg(int(k.code));
        EXPECT_EQ(FtpFailureText(k.code, words), QString::fromUtf8(k.text) + QStringLiteral(" (") + words + u')')
            << k.code;
    }
    // The space in front and the line break behind are trimmed before the words go between the
    // parentheses.
    EXPECT_EQ(
        FtpFailureText(CURLE_RECV_ERROR, QStringLiteral(" Recv failure: Connection reset by peer\n")),
        QStringLiteral("De verbinding met de script server is verbroken (Recv failure: Connection reset by peer)"));
    // Without words from the library the parentheses are left out too.
    EXPECT_EQ(FtpFailureText(CURLE_COULDNT_CONNECT, QString()), QStringLiteral("De script server is niet bereikbaar"));
}
