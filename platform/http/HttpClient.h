#pragma once

#include "MolvarError.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QIODevice;

// The failure of a request that the server answered with a status other than 2xx. The message is the status
// code, a blank and the reason phrase ("404 Not Found").
class EHttpError final : public EMolvarError
{
public:
    EHttpError(int statusCode, QString reasonPhrase)
        : EMolvarError(QString::number(statusCode) + QLatin1Char(' ') + reasonPhrase)
        , m_statusCode(statusCode)
        , m_reasonPhrase(std::move(reasonPhrase))
    { }

    int StatusCode() const noexcept { return m_statusCode; }
    const QString &ReasonPhrase() const noexcept { return m_reasonPhrase; }

private:
    int m_statusCode;
    QString m_reasonPhrase;
};

// The HTTP client of the update component. Requests are HTTP/1.0 with the user agent
// "Mozilla/4.0 (compatible; ICS)", the accept header of the component and a no-cache request, without server
// or proxy authentication; at most 5 redirects in a row are followed. Only http and https URLs are requested,
// also as the target of a redirect, and a redirect from https to http is refused; https servers are verified
// against the system's certificates.
//
// Get and Head are synchronous for the caller but keep the Qt event loop running while they wait (libcurl's
// multi interface, polled in short steps), so windows repaint, timers fire and buttons work during a transfer;
// Abort, called from such an event, makes the waiting request return at once, without an error.
//
// Failures: a non-2xx answer raises EHttpError (status code and reason phrase); anything else (a URL that is
// not http or https, no connection, a refused redirect, a body cut off, a failed write into the receiving
// stream, a body longer than MaxBodySize) raises EMolvarError with a text that says what went wrong.
class THttpCli final : public QObject
{
    Q_OBJECT
public:
    explicit THttpCli(QObject *parent = nullptr);
    ~THttpCli() override;

    THttpCli(const THttpCli &) = delete;
    THttpCli &operator=(const THttpCli &) = delete;

    QString URL() const { return m_url; }
    void setURL(const QString &url) { m_url = url; }
    // Proxy host and port; no proxy when the host is empty. Proxies named by the environment are never used, and a
    // proxy set here is used for every host, whatever the environment's no_proxy names.
    QString Proxy() const { return m_proxy; }
    void setProxy(const QString &host) { m_proxy = host; }
    QString ProxyPort() const { return m_proxyPort; }
    void setProxyPort(const QString &port) { m_proxyPort = port; }
    // The most bytes of a body a GET takes (0: no bound). A server that sends more ends the GET with an error, so
    // an answer without a length cannot fill the disk.
    qint64 MaxBodySize() const { return m_maxBodySize; }
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }
    // The stream the body of a GET is written into as it arrives (not owned).
    QIODevice *RcvdStream() const { return m_stream; }
    void setRcvdStream(QIODevice *stream) { m_stream = stream; }

    // GET of URL into RcvdStream.
    void Get();
    // HEAD of URL; RcvdHeader then holds the answer's header lines.
    void Head();
    // Ends the running request; the request returns without an error and Aborted() is true.
    void Abort();
    // Nothing stays open between requests; kept for the callers that close the connection after an abort.
    void Close() { }

    // The answer to the last request (the last one of a redirect chain).
    int StatusCode() const { return m_statusCode; }
    QString ReasonPhrase() const { return m_reasonPhrase; }
    // The raw header lines of the last answer, the status line first, without line ends.
    QStringList RcvdHeader() const { return m_header; }
    // Bytes of the body written into RcvdStream by the running or last GET.
    qint64 RcvdCount() const { return m_rcvdCount; }
    bool Aborted() const { return m_aborted; }
    bool Busy() const { return m_busy; }

    // Test seam: a file of CA certificates trusted instead of the system's (empty: the system's).
    static void setTrustedCertificates(const QString &caFile);

    static constexpr int MaxRedirects = 5;
    static constexpr const char *UserAgent = "Mozilla/4.0 (compatible; ICS)";
    static constexpr const char *Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";

signals:
    // Data arrived: count is RcvdCount after the block(s) just written.
    void DocData(qint64 count);

private:
    enum class Method { Get, Head };
    void perform(Method method);
    // One request without following redirects; returns the redirect target of a 3xx answer, else empty.
    QString transfer(void *easy, void *multi, Method method, const QString &url);

    static size_t headerCallback(char *data, size_t size, size_t count, void *self);
    static size_t writeCallback(char *data, size_t size, size_t count, void *self);

    QString m_url;
    QString m_proxy;
    QString m_proxyPort = QStringLiteral("80");
    QIODevice *m_stream = nullptr;

    int m_statusCode = 0;
    QString m_reasonPhrase;
    QStringList m_header;
    qint64 m_rcvdCount = 0;
    bool m_busy = false;
    bool m_aborted = false;
    bool m_writeFailed = false;
    bool m_tooLarge = false;
    qint64 m_maxBodySize = 0;
    void *m_multi = nullptr; // the running request's multi handle, for Abort
};
