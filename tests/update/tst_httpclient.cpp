// The HTTP client against a real HTTP server on loopback: request settings, GET into a stream, HEAD header
// lines, HTTP errors, redirects and their limits, https, the proxy, abort while the server stalls, and the
// failures that are not HTTP answers.
#include "HttpClient.h"
#include "HttpTestServer.h"
#include "support/WhenTrue.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// The i / 7 part keeps the bytes from repeating every 256: byte 0 is 0 and byte 256 is 36. A block
// lost or written twice therefore shows up in the comparison.
QByteArray pattern(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 131 + i / 7) & 0xFF);
    return data;
}

// Server and client are new for each test, so the list of recorded requests starts empty and no
// setting of the client carries over.
class HttpClientTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.start()) << server.errorString().toStdString(); }

    // GET of url into a buffer; returns what arrived.
    QByteArray get(const QString &url)
    {
        // This buffer ends with the function, so a later Get needs a stream of its own set first.
        // When Get throws, the part received is lost; tests that look at it use their own buffer.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        client.setURL(url);
        client.setRcvdStream(&buffer);
        client.Get();
        return buffer.data();
    }

    HttpTestServer server;
    THttpCli client;
};

TEST_F(HttpClientTest, GetWritesTheBodyIntoTheStreamWithTheRequestSettings)
{
    // 3145745 bytes, too many to arrive in one read and not a round number, so the last piece is a
    // short one.
    const QByteArray content = pattern(3 * 1024 * 1024 + 17);
    server.addFile(QStringLiteral("MolvarSQL"), content);
    qint64 lastCount = 0;
    int events = 0;
    // The count is the running total and not the size of the piece, so it must grow with each
    // event and end at the full size.
    QObject::connect(&client, &THttpCli::DocData, [&](qint64 count) {
        EXPECT_GT(count, lastCount);
        lastCount = count;
        ++events;
    });

    EXPECT_EQ(get(server.url(QStringLiteral("MolvarSQL"))), content);
    EXPECT_EQ(client.StatusCode(), 200);
    EXPECT_EQ(client.RcvdCount(), content.size());
    EXPECT_EQ(lastCount, content.size());
    // How many pieces arrive depends on the network, so only the least number is fixed.
    EXPECT_GE(events, 1);

    const QStringList requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    const QString request = requests.first();
    // The tab is where the server's record ends the request line; it pins the version as the last
    // word of that line.
    EXPECT_TRUE(request.startsWith(QStringLiteral("GET /MolvarSQL HTTP/1.0\t"))) << request.toStdString();
    EXPECT_TRUE(request.contains(QStringLiteral("User-Agent: Mozilla/4.0 (compatible; ICS)")));
    EXPECT_TRUE(request.contains(QStringLiteral("Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*")));
    EXPECT_TRUE(request.contains(QStringLiteral("Pragma: no-cache")));
    EXPECT_FALSE(request.contains(QStringLiteral("Authorization")));
}

TEST_F(HttpClientTest, HeadGivesTheRawHeaderLines)
{
    server.addFile(QStringLiteral("f.bin"), pattern(4321));
    client.setURL(server.url(QStringLiteral("f.bin")));
    client.Head();
    const QStringList header = client.RcvdHeader();
    ASSERT_FALSE(header.isEmpty());
    EXPECT_TRUE(header.first().startsWith(QStringLiteral("HTTP/1.0 200"))) << header.first().toStdString();
    EXPECT_TRUE(header.contains(QStringLiteral("Content-Length: 4321")));

    // Raw lines exactly as the server wrote them.
    client.setURL(server.url(QStringLiteral("f.bin?header=Content-length:99&header=X-Other:%20y")));
    client.Head();
    EXPECT_TRUE(client.RcvdHeader().contains(QStringLiteral("Content-length:99")));
    EXPECT_TRUE(client.RcvdHeader().contains(QStringLiteral("X-Other: y")));
    EXPECT_TRUE(server.requests().last().startsWith(QStringLiteral("HEAD /f.bin")));
}

TEST_F(HttpClientTest, ErrorAnswersRaiseTheHttpErrorWithCodeAndReasonAndWriteNothing)
{
    struct Case
    {
        QString path;
        int code;
        const char *reason;
    };
    // The first path fails because no such file was added; the other two ask the test server for a
    // status by query.
    const Case cases[] = {{QStringLiteral("missing.txt"), 404, "Not Found"},
                          {QStringLiteral("x?status=500"), 500, "Internal Server Error"},
                          {QStringLiteral("x?status=403"), 403, "Forbidden"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        client.setURL(server.url(c.path));
        client.setRcvdStream(&buffer);
        // Only EHttpError is caught, so an error of another kind ends the test as a failure.
        try {
            client.Get();
            ADD_FAILURE() << "no error";
        } catch (const EHttpError &e) {
            EXPECT_EQ(e.StatusCode(), c.code);
            EXPECT_EQ(e.ReasonPhrase(), QString::fromLatin1(c.reason));
            EXPECT_EQ(e.message(), QString::number(c.code) + QLatin1Char(' ') + QString::fromLatin1(c.reason));
        }
        // Whatever text came with the error answer must not end up in the stream, where it could
        // pass for the file.
        EXPECT_TRUE(buffer.data().isEmpty());
    }
}

TEST_F(HttpClientTest, FollowsFiveRedirectsInARowButNotSix)
{
    server.addFile(QStringLiteral("r.txt"), "arrived");
    EXPECT_EQ(get(server.url(QStringLiteral("r.txt?redirect=5"))), QByteArray("arrived"));
    // The first request and the five redirects that follow it.
    EXPECT_EQ(server.requests().size(), 6);

    // The handler for EHttpError stands first to tell an answer with an error status from the
    // client's own refusal, which is what is expected here.
    try {
        get(server.url(QStringLiteral("r.txt?redirect=6")));
        ADD_FAILURE() << "six redirects were followed";
    } catch (const EHttpError &) {
        ADD_FAILURE() << "reported as an HTTP answer";
    } catch (const EMolvarError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("doorverwijzingen"))) << e.what();
    }
    EXPECT_EQ(server.requests().size(), 6 + 6); // the sixth redirect is not requested
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsUrlsAreRequested)
{
    QTemporaryDir dir;
    // A local file, another protocol, a path without a scheme and no URL at all.
    for (const QString &url : {QStringLiteral("file:///etc/passwd"), QStringLiteral("ftp://127.0.0.1/x"),
                               QStringLiteral("/etc/passwd"), QString()}) {
        SCOPED_TRACE(url.toStdString());
        EXPECT_THROW(get(url), EMolvarError);
    }
    // Nor as the target of a redirect.
    EXPECT_THROW(get(server.url(QStringLiteral("x?location=file:///etc/passwd"))), EMolvarError);
    EXPECT_THROW(get(server.url(QStringLiteral("x?location=ftp://127.0.0.1/x"))), EMolvarError);
}

TEST_F(HttpClientTest, ABodyCutOffOrAStreamThatCannotBeWrittenIsAnErrorButNoHttpError)
{
    server.addFile(QStringLiteral("big.bin"), pattern(200000));
    // The server announces the file of 200000 bytes but ends after 50000, so the client has to
    // notice that the body is short.
    try {
        get(server.url(QStringLiteral("big.bin?cut=50000")));
        ADD_FAILURE() << "a cut-off body counted as complete";
    } catch (const EHttpError &) {
        ADD_FAILURE() << "reported as an HTTP answer";
    } catch (const EMolvarError &) { }

    // Opened for reading only, so each write to it fails although the transfer itself is in order.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    client.setURL(server.url(QStringLiteral("big.bin")));
    client.setRcvdStream(&readOnly);
    try {
        client.Get();
        ADD_FAILURE() << "a failed write went unnoticed";
    } catch (const EMolvarError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Schrijven naar het bestand"))) << e.what();
    }

    // No server on the port: a connection error.
    HttpTestServer gone;
    // Starting and stopping a server gives a port on which nothing listens any more.
    ASSERT_TRUE(gone.start());
    const QString url = gone.url(QStringLiteral("x"));
    gone.stop();
    EXPECT_THROW(get(url), EMolvarError);
}

TEST_F(HttpClientTest, AbortEndsAStalledTransferAtOnceWhileEventsKeepRunning)
{
    server.addFile(QStringLiteral("stall.bin"), pattern(1000000));
    // Counts the timer events that are handled while Get has not yet returned; they show that
    // waiting for the server does not block the event loop.
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(50);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    // Aborted once the first bytes are in and the timer has kept firing for a while after them.
    int ticksAtFirstBytes = -1;
    bool abortAsked = false;
    // Must exist before Get is called, since Get does not return while the server stalls.
    const WhenTrue stalled(
        [&] {
            if (ticksAtFirstBytes < 0 && client.RcvdCount() >= 1000)
                ticksAtFirstBytes = ticks;
            // Ten more ticks of 50 ms, about half a second: with the bytes seen at tick 3 the
            // abort comes at tick 13 or soon after.
            return ticksAtFirstBytes >= 0 && ticks >= ticksAtFirstBytes + 10;
        },
        [&] {
            abortAsked = true;
            client.Abort();
        });

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The server sends 1000 bytes of the file and then holds the connection without sending more.
    client.setURL(server.url(QStringLiteral("stall.bin?stall=1000")));
    client.setRcvdStream(&buffer);
    QElapsedTimer clock;
    clock.start();
    // An abort is no error: Get returns normally, and the caller has to ask Aborted() to tell it
    // from a finished transfer.
    EXPECT_NO_THROW(client.Get());
    const qint64 elapsed = clock.elapsed();
    EXPECT_TRUE(client.Aborted());
    EXPECT_FALSE(client.Busy());
    // What had arrived before the abort stays counted.
    EXPECT_EQ(client.RcvdCount(), 1000);
    EXPECT_TRUE(stalled.met()); // the timer kept firing while the request waited
    EXPECT_TRUE(abortAsked) << "the request ended before it was aborted";
    EXPECT_LT(elapsed, 10000); // returns at once, not when the server gives up
}

TEST_F(HttpClientTest, ProxyHostAndPortCarryTheRequest)
{
    server.addFile(QStringLiteral("via-proxy.txt"), "through the proxy");
    client.setProxy(QStringLiteral("127.0.0.1"));
    client.setProxyPort(QString::number(server.port()));
    // Names under .invalid do not resolve, so the answer can only have come through the proxy.
    EXPECT_EQ(get(QStringLiteral("http://update.invalid/via-proxy.txt")), QByteArray("through the proxy"));
    // A proxy gets the full URL in the request line, where a direct request carries only the path.
    EXPECT_TRUE(server.requests().last().startsWith(QStringLiteral("GET http://update.invalid/via-proxy.txt HTTP/1.0")))
        << server.requests().last().toStdString();

    // A port that is no number raises an error; the request is not sent past the proxy or to some
    // default port.
    client.setProxyPort(QStringLiteral("tachtig"));
    EXPECT_THROW(get(QStringLiteral("http://update.invalid/via-proxy.txt")), EMolvarError);
}

class HttpsClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(https.start()) << https.errorString().toStdString();
        ASSERT_TRUE(http.start()) << http.errorString().toStdString();
    }
    // The trusted certificates are set on the class and not on one client, so they would otherwise
    // still apply in the next test.
    void TearDown() override { THttpCli::setTrustedCertificates(QString()); }

    QByteArray get(const QString &url)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        client.setURL(url);
        client.setRcvdStream(&buffer);
        client.Get();
        return buffer.data();
    }

    // The flag makes this server speak https; the second one is plain, so redirects can be tried
    // in both directions.
    HttpTestServer https {true};
    HttpTestServer http;
    THttpCli client;
};

TEST_F(HttpsClientTest, VerifiesTheServerAndRefusesARedirectToHttp)
{
    https.addFile(QStringLiteral("s.txt"), "secure");
    http.addFile(QStringLiteral("p.txt"), "plain");

    // A certificate nobody vouches for is refused.
    EXPECT_THROW(get(https.url(QStringLiteral("s.txt"))), EMolvarError);

    // The same request as before now succeeds, so the earlier refusal was due to the missing trust
    // alone.
    THttpCli::setTrustedCertificates(https.certificateFile());
    EXPECT_EQ(get(https.url(QStringLiteral("s.txt"))), QByteArray("secure"));
    // http to https is fine, https to http is not.
    EXPECT_EQ(
        get(http.url(QStringLiteral("x?location=")) + QUrl::toPercentEncoding(https.url(QStringLiteral("s.txt")))),
        QByteArray("secure"));
    // The target is percent-encoded because it is itself a value within the query of another URL.
    try {
        get(https.url(QStringLiteral("x?location=")) + QUrl::toPercentEncoding(http.url(QStringLiteral("p.txt"))));
        ADD_FAILURE() << "followed https to http";
    } catch (const EMolvarError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("https naar http"))) << e.what();
    }
    // The error alone could come after the request had been sent; the record of the plain server
    // shows that p.txt was not asked for.
    for (const QString &request : http.requests())
        EXPECT_FALSE(request.contains(QStringLiteral("p.txt"))) << request.toStdString();
}

// A certificate that a trusted authority issued, but for another host, is refused: the host name is verified, not
// only the chain.
TEST_F(HttpsClientTest, ACertificateForAnotherHostIsRefused)
{
    // The certificate is made out to this name while the URL points to the loopback server, so the
    // two do not match.
    HttpTestServer other {true, QStringLiteral("updates.molvar.invalid")};
    ASSERT_TRUE(other.start()) << other.errorString().toStdString();
    other.addFile(QStringLiteral("s.txt"), "secure");
    // The issuer is trusted here, which leaves the host name as the one reason to refuse.
    THttpCli::setTrustedCertificates(other.certificateFile());
    try {
        get(other.url(QStringLiteral("s.txt")));
        ADD_FAILURE() << "accepted a certificate for another host";
    } catch (const EMolvarError &e) {
        // The message names the URL, so the user can see which address failed.
        EXPECT_TRUE(e.message().contains(other.url(QStringLiteral("s.txt")))) << e.what();
    }
}

// A body longer than the bound set for it ends the GET with an error; exactly the bound is fine.
TEST_F(HttpsClientTest, TheBodyBoundEndsALongerAnswer)
{
    http.addFile(QStringLiteral("b.bin"), QByteArray(5000, 'b'));
    // The bound itself is still allowed: 5000 bytes pass with 5000 and fail with 4999.
    client.setMaxBodySize(5000);
    EXPECT_EQ(get(http.url(QStringLiteral("b.bin"))).size(), 5000);
    client.setMaxBodySize(4999);
    EXPECT_THROW(get(http.url(QStringLiteral("b.bin"))), EMolvarError);
    // This body has no end, so the bound has to be checked while data comes in; a check after the
    // last byte would not be reached.
    EXPECT_THROW(get(http.url(QStringLiteral("b.bin?endless=1"))), EMolvarError);
}

} // namespace
