/*
 * Runs one HTTP request at a time on libcurl while Qt's events go on being handled. Get and Head
 * both enter perform, which clears the previous results, creates the handles and calls transfer
 * once for each address in a redirect chain. Transfer drives the request; libcurl calls the header
 * and write callbacks meanwhile, and these leave status, header lines, byte count and failure
 * flags in the client's members, from which transfer and perform choose the outcome. Because
 * events run in the middle of a request, the busy flag guards against a second one and the aborted
 * flag is tested after each point where other code may have run.
 */
#include "HttpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDevice>
#include <QIODevice>
#include <QUrl>

#include "CurlLibrary.h"

#include <memory>

namespace {

// How long one wait for network activity may take before Qt's events are processed again.
constexpr long kPollStepMs = 20;
// While data keeps arriving, the longest time between two rounds of Qt's events.
constexpr qint64 kEventStepMs = 15;
// A server that accepts no connection within this time, or sends less than one byte a second for this long,
// ends the request with an error instead of leaving it waiting for ever.
constexpr long kConnectTimeoutS = 30;
constexpr long kLowSpeedTimeS = 120;
// libcurl hands the body over in blocks of up to this size.
constexpr long kReceiveBufferSize = 512 * 1024;

// One setting shared by all clients of the process, read again at the start of each transfer.
QString &trustedCertificates()
{
    static QString file;
    return file;
}

struct EasyDeleter
{
    void operator()(CURL *easy) const { Curl::easy_cleanup(easy); }
};
struct MultiDeleter
{
    void operator()(CURLM *multi) const { Curl::multi_cleanup(multi); }
};
struct SlistDeleter
{
    void operator()(curl_slist *list) const { Curl::slist_free_all(list); }
};

bool isHttpScheme(const QString &scheme)
{
    return scheme == u"http" || scheme == u"https";
}

// A text without a scheme gives an empty string, which isHttpScheme refuses.
QString schemeOf(const QString &url)
{
    return QUrl(url).scheme().toLower();
}

void checkUrl(const QString &url)
{
    if (url.trimmed().isEmpty())
        throw EMolvarError(QStringLiteral("Er is geen adres opgegeven om op te vragen."));
    if (!isHttpScheme(schemeOf(url)))
        throw EMolvarError(QStringLiteral("Alleen http- en https-adressen worden opgevraagd: %1").arg(url));
}

} // namespace

THttpCli::THttpCli(QObject *parent)
    : QObject(parent)
{ }

THttpCli::~THttpCli() = default;

void THttpCli::setTrustedCertificates(const QString &caFile)
{
    trustedCertificates() = caFile;
}

void THttpCli::Get()
{
    perform(Method::Get);
}

void THttpCli::Head()
{
    perform(Method::Head);
}

// Only sets the flag and wakes a waiting poll; the loop in transfer does the stopping, so the
// handles are not torn down under a running call. Without a running request nothing happens, and
// the next request clears the flag anyway.
void THttpCli::Abort()
{
    if (!m_busy)
        return;
    m_aborted = true;
    if (m_multi)
        Curl::multi_wakeup(static_cast<CURLM *>(m_multi));
}

void THttpCli::perform(Method method)
{
    // An event handled during a transfer can call Get or Head again. This test comes before the
    // reset below, so a refused call leaves the running request's state untouched.
    if (m_busy)
        throw EMolvarError(QStringLiteral("Er loopt al een aanvraag."));
    if (method == Method::Get && !m_stream)
        throw EMolvarError(QStringLiteral("Er is geen bestand om de download in te schrijven."));

    m_statusCode = 0;
    m_reasonPhrase.clear();
    m_header.clear();
    m_rcvdCount = 0;
    m_aborted = false;
    m_writeFailed = false;
    m_tooLarge = false;

    QString url = m_url;
    checkUrl(url);

    std::unique_ptr<CURL, EasyDeleter> easy(Curl::easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(Curl::multi_init());
    if (!easy || !multi)
        throw EMolvarError(QStringLiteral("De HTTP-client kan niet gestart worden."));

    // Set only after the last check that can throw without cleanup. Done undoes it on every way
    // out, exceptions included, and being declared after the handles it is destroyed first:
    // m_multi is null before the multi handle is freed.
    m_busy = true;
    m_multi = multi.get();
    struct Done
    {
        THttpCli *self;
        ~Done()
        {
            self->m_busy = false;
            self->m_multi = nullptr;
        }
    } done {this};

    // With MaxRedirects at 5, up to six requests are made: the targets of the first five answers
    // are followed, and a sixth redirect throws.
    for (int redirects = 0;; ++redirects) {
        const QString target = transfer(easy.get(), multi.get(), method, url);
        if (m_aborted || target.isEmpty())
            break;
        if (redirects == MaxRedirects)
            throw EMolvarError(QStringLiteral("Te veel doorverwijzingen (meer dan %1) bij het opvragen van %2")
                                   .arg(MaxRedirects)
                                   .arg(m_url));
        // Each step is compared with the address just requested, not with the first one, so http
        // to https to http is refused at the second step.
        const QString from = schemeOf(url);
        const QString to = schemeOf(target);
        if (!isHttpScheme(to))
            throw EMolvarError(
                QStringLiteral("Doorverwijzing naar een adres dat geen http of https is geweigerd: %1").arg(target));
        if (from == u"https" && to == u"http")
            throw EMolvarError(QStringLiteral("Doorverwijzing van https naar http geweigerd: %1").arg(target));
        url = target;
    }
    if (m_aborted)
        return;
    // A 3xx answer without a redirect target also ends here, as an EHttpError with, for instance,
    // status 304.
    if (m_statusCode < 200 || m_statusCode > 299)
        throw EHttpError(m_statusCode, m_reasonPhrase);
}

// Sets up the handle from scratch, runs the request to its end and turns the result into a
// redirect target, an empty string or an exception. An empty result means either a final answer or
// an abort; perform tells them apart by m_aborted.
QString THttpCli::transfer(void *easyHandle, void *multiHandle, Method method, const QString &url)
{
    CURL *easy = static_cast<CURL *>(easyHandle);
    CURLM *multi = static_cast<CURLM *>(multiHandle);

    // Status and header lines belong to one answer, so they are cleared for each redirect step.
    // The byte count need not be: writeCallback counts only 2xx bodies.
    m_statusCode = 0;
    m_reasonPhrase.clear();
    m_header.clear();

    // Drops the options of the previous redirect step; everything needed is set again below.
    Curl::easy_reset(easy);
    // libcurl writes into this buffer and reads the header list without copying either, so both
    // must outlive the transfer.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = QUrl(url).toEncoded();
    const QByteArray proxy = m_proxy.trimmed().toUtf8();
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const char *line : {"Pragma: no-cache", "Cache-Control: no-cache"})
        headers.reset(Curl::slist_append(headers.release(), line));
    const QByteArray accept = QByteArray("Accept: ") + Accept;
    headers.reset(Curl::slist_append(headers.release(), accept.constData()));

    Curl::easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    Curl::easy_setopt(easy, CURLOPT_URL, urlBytes.constData());
    Curl::easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl::easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L); // redirects are checked and followed here
    Curl::easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    Curl::easy_setopt(easy, CURLOPT_USERAGENT, UserAgent);
    Curl::easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    Curl::easy_setopt(easy, CURLOPT_HTTPAUTH, long(CURLAUTH_NONE));
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
    Curl::easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    Curl::easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    Curl::easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Curl::easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeS);
    Curl::easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    Curl::easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl::easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // When no file is set the option is left alone, and libcurl's default certificates apply.
    const QByteArray caFile = trustedCertificates().toLocal8Bit();
    if (!caFile.isEmpty())
        Curl::easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
    if (proxy.isEmpty()) {
        Curl::easy_setopt(easy, CURLOPT_PROXY, ""); // direct, whatever the environment names
    } else {
        bool ok = false;
        const QString portText = m_proxyPort.trimmed();
        // An empty port means 80 and leaves ok false, hence the separate test for empty text
        // below. Texts such as "abc", "0" or "70000" are refused.
        const long port = portText.isEmpty() ? 80 : portText.toLong(&ok);
        if (!portText.isEmpty() && (!ok || port < 1 || port > 65535))
            throw EMolvarError(QStringLiteral("Ongeldige poort van de proxyserver: %1").arg(m_proxyPort));
        Curl::easy_setopt(easy, CURLOPT_PROXY, proxy.constData());
        Curl::easy_setopt(easy, CURLOPT_PROXYPORT, port);
        Curl::easy_setopt(easy, CURLOPT_NOPROXY, ""); // every host through it, whatever no_proxy names
        Curl::easy_setopt(easy, CURLOPT_PROXYAUTH, long(CURLAUTH_NONE));
        // Otherwise the proxy's own status line for an https tunnel would reach headerCallback and
        // look like the server's answer.
        Curl::easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    }
    Curl::easy_setopt(easy, CURLOPT_HEADERFUNCTION, &THttpCli::headerCallback);
    Curl::easy_setopt(easy, CURLOPT_HEADERDATA, this);
    Curl::easy_setopt(easy, CURLOPT_WRITEFUNCTION, &THttpCli::writeCallback);
    Curl::easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (method == Method::Head)
        Curl::easy_setopt(easy, CURLOPT_NOBODY, 1L);
    else
        Curl::easy_setopt(easy, CURLOPT_HTTPGET, 1L);

    Curl::multi_add_handle(multi, easy);
    // Takes the easy handle out of the multi handle on every exit, so the next redirect step can
    // reset and add it again.
    struct Remove
    {
        CURLM *multi;
        CURL *easy;
        ~Remove() { Curl::multi_remove_handle(multi, easy); }
    } remove {multi, easy};

    CURLcode result = CURLE_OK;
    bool finished = false;
    qint64 reported = m_rcvdCount;
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    while (!finished) {
        int running = 0;
        // The header and write callbacks run inside this call, on the calling thread.
        const CURLMcode mc = Curl::multi_perform(multi, &running);
        if (mc != CURLM_OK)
            throw EMolvarError(QString::fromUtf8(Curl::multi_strerror(mc)));
        int queued = 0;
        while (CURLMsg *message = Curl::multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                finished = true;
            }
        }
        // Sent once per round, however many blocks came in, and before the finished test so that
        // the last bytes are reported too. A connected slot may call Abort, which the next test
        // notices.
        if (m_rcvdCount != reported) {
            reported = m_rcvdCount;
            emit DocData(reported);
        }
        if (finished || m_aborted)
            break;
        int active = 0;
        Curl::multi_poll(multi, nullptr, 0, kPollStepMs, &active);
        // The window keeps working while the request waits: paint, timers, the cancel button. While data pours
        // in, events are processed every few milliseconds rather than after every block, so painting the
        // progress does not slow the transfer down.
        if (active == 0 || sinceEvents.elapsed() >= kEventStepMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            sinceEvents.restart();
        }
        // The events just handled may have called Abort; leaving here prevents another round from
        // writing to the stream.
        if (m_aborted)
            break;
    }
    // An abort wins even over a transfer that finished or failed in the same round.
    if (m_aborted)
        return {};

    if (result != CURLE_OK) {
        // When writeCallback returns 0, libcurl reports only a general write error. The two flags
        // keep the real reason, so they are looked at before libcurl's own text.
        if (m_tooLarge)
            throw EMolvarError(QStringLiteral("Het opvragen van %1 is afgebroken: de server stuurde meer dan de %2 "
                                              "bytes die hij had aangekondigd.")
                                   .arg(url)
                                   .arg(m_maxBodySize));
        if (m_writeFailed) {
            // A stream that is not a file has no name to show; the message then carries an empty
            // one.
            const auto *file = qobject_cast<const QFileDevice *>(m_stream);
            throw EMolvarError(QStringLiteral("Schrijven naar het bestand %1 is mislukt: %2")
                                   .arg(file ? file->fileName() : QString(), m_stream->errorString()));
        }
        const QString detail
            = errorBuffer[0] ? QString::fromUtf8(errorBuffer) : QString::fromUtf8(Curl::easy_strerror(result));
        throw EMolvarError(QStringLiteral("Het opvragen van %1 is mislukt: %2").arg(url, detail));
    }

    if (m_statusCode == 0) {
        long code = 0;
        Curl::easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        m_statusCode = int(code);
    }
    // Since libcurl does not follow redirects itself, it offers here the address it would have
    // gone to, with a relative Location already made absolute.
    if (m_statusCode >= 300 && m_statusCode <= 399) {
        char *location = nullptr;
        Curl::easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        if (location && *location)
            return QString::fromUtf8(location);
    }
    return {};
}

// Called once per header line. Returning anything but the number of bytes given would make libcurl
// end the transfer.
size_t THttpCli::headerCallback(char *data, size_t size, size_t count, void *self)
{
    auto *client = static_cast<THttpCli *>(self);
    const size_t n = size * count;
    QByteArray line(data, qsizetype(n));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new answer begins (the next one of a redirect chain, or the real one after an interim answer).
        client->m_header.clear();
        const QList<QByteArray> parts = line.split(' ');
        client->m_statusCode = parts.size() > 1 ? parts.at(1).toInt() : 0;
        // Looks for the second blank: in "HTTP/1.1 404 Not Found" the blanks are at 8 and 12, so
        // the reason starts at 13. A line without a second blank gives an empty reason.
        const qsizetype reason = line.indexOf(' ', line.indexOf(' ') + 1);
        client->m_reasonPhrase = reason < 0 ? QString() : QString::fromLatin1(line.mid(reason + 1)).trimmed();
    }
    // The blank line that closes the header block is not stored.
    if (!line.isEmpty())
        client->m_header.append(QString::fromLatin1(line));
    return n;
}

size_t THttpCli::writeCallback(char *data, size_t size, size_t count, void *self)
{
    auto *client = static_cast<THttpCli *>(self);
    const size_t n = size * count;
    // Only the body of a successful answer is kept; redirect and error pages are dropped.
    if (client->m_statusCode < 200 || client->m_statusCode > 299 || !client->m_stream)
        return n;
    // Tested before writing, so a block that would cross the bound is dropped whole: with a bound
    // of 1000 and 900 bytes received, 100 more are taken but 200 are refused.
    if (client->m_maxBodySize > 0 && client->m_rcvdCount + qint64(n) > client->m_maxBodySize) {
        client->m_tooLarge = true;
        return 0;
    }
    // A partial write counts as a failure as well; the byte count grows only after a complete one.
    if (client->m_stream->write(data, qint64(n)) != qint64(n)) {
        client->m_writeFailed = true;
        return 0;
    }
    client->m_rcvdCount += qint64(n);
    return n;
}
