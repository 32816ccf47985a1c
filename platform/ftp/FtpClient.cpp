#include "FtpClient.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStringDecoder>

#include "CurlLibrary.h"
#include "FtpFailure.h"
#include "PeerText.h"
#include "ReadFile.h"

#include <algorithm>
#include <cctype>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Every byte but the unreserved ones as %XX: a name reaches the server as exactly these bytes.
QByteArray percentEncoded(const QByteArray &bytes)
{
    return bytes.toPercentEncoding();
}

const QRegularExpression &hostNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$"));
    return pattern;
}

bool hasControlCharacter(const QString &text)
{
    for (QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

QString replyText(const QByteArray &line)
{
    // "530 Login incorrect." or a continuation line "230-Welcome": the text behind the code and its separator.
    if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0]))
        && std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]))
        && (line[3] == ' ' || line[3] == '-'))
        return QString::fromUtf8(line.mid(4)).trimmed();
    return QString::fromUtf8(line).trimmed();
}

} // namespace

// One libcurl transfer handle, driven through a multi handle whose connection cache holds the control connection
// between requests. The multi handle is waited on in short steps: libcurl's own blocking loop waits up to a
// second whenever a passive data connection is being set up, as that connection's socket is not among those it
// waits on. After every step in which something moved, libcurl is first only asked whether there is more to do
// (a wait of no time): having read the server's reply to EPSV or PASV, it opens the data connection only at its
// next call, with no socket or timer to wait for, so even a millisecond's wait there would cost every listing and
// every file a millisecond. While nothing moves the steps grow from 1 to 20 ms (a slow or stalled server costs
// no busy loop).
struct TFtpClient::Session
{
    TFtpClient *client = nullptr;
    CURLM *multi = nullptr;
    CURL *easy = nullptr;
    curl_socket_t control = CURL_SOCKET_BAD; // the control connection's socket after the last request
    // libcurl keeps the first failure of a request in its error buffer, also one it went on from (an active
    // mode address it could not use, say). The buffer speaks of the failure that ended the request only when it
    // was filled after the last command went out.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    int commandsSent = 0;
    int errorBufferFilledAt = -1; // commandsSent when the buffer was first seen filled
    QByteArray pending; // server reply bytes not yet ending in a line break
    QStringList replyLines; // the lines of the reply being read
    // The server's answer to the last command sent (0 while that answer is outstanding). When a request fails
    // and this is a refusal, the refusal is what ended it; an earlier refusal that libcurl worked around (EPSV,
    // EPRT, SIZE on servers that lack them) says nothing about the failure.
    int replyCode = 0;
    QString replyText;
    QByteArray lastCommand; // the word of the last command sent
    int restReplyCode = 0; // the reply to the last REST
    QString restReplyText;
    // Where received data goes: a buffer (listing) or a file (transfer).
    QByteArray *buffer = nullptr;
    QFileDevice *file = nullptr;
    QString writeError;

    explicit Session(TFtpClient *owner)
        : client(owner)
    {
        Curl::ensureLoaded();
        multi = Curl::multi_init();
        easy = Curl::easy_init();
        if (multi)
            Curl::multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
    }
    ~Session()
    {
        if (easy)
            Curl::easy_cleanup(easy);
        if (multi)
            Curl::multi_cleanup(multi); // sends QUIT when the connection is still open
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    static size_t write(char *data, size_t size, size_t count, void *user)
    {
        auto *self = static_cast<Session *>(user);
        const size_t bytes = size * count;
        if (self->buffer) {
            // A listing is held in memory: a server that sends without end is cut off at the bound.
            if (self->buffer->size() + qint64(bytes) > TFtpClient::LargestListing) {
                self->writeError = QStringLiteral("De lijst van de script server is groter dan %1 MiB en wordt niet "
                                                  "gelezen")
                                       .arg(TFtpClient::LargestListing / (1024 * 1024));
                return 0; // ends the transfer with a write error
            }
            self->buffer->append(data, qsizetype(bytes));
            return bytes;
        }
        if (self->file) {
            if (self->file->write(data, qint64(bytes)) != qint64(bytes)) {
                self->writeError = self->file->errorString();
                return 0; // ends the transfer with a write error
            }
            return bytes;
        }
        return bytes;
    }

    static int debug(CURL *, curl_infotype type, char *data, size_t size, void *user)
    {
        auto *self = static_cast<Session *>(user);
        if (self->errorBufferFilledAt < 0 && self->errorBuffer[0])
            self->errorBufferFilledAt = self->commandsSent;
        if (type == CURLINFO_HEADER_OUT) {
            ++self->commandsSent;
            // Only the command word is kept: what follows may be the password.
            const QByteArray command(data, qsizetype(size));
            self->lastCommand = command.left(command.indexOf(' ')).trimmed().toUpper();
            self->replyCode = 0;
            self->replyText.clear();
            return 0;
        }
        if (type != CURLINFO_HEADER_IN)
            return 0;
        self->pending.append(data, qsizetype(size));
        qsizetype end;
        while ((end = self->pending.indexOf('\n')) >= 0) {
            QByteArray line = self->pending.left(end);
            self->pending.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            self->client->serverLine(line);
        }
        return 0;
    }
};

TFtpClient::TFtpClient(QObject *parent)
    : QObject(parent)
    , m_extraCertificatesFile(qEnvironmentVariable("MOLVAR_FTPS_CA_FILE"))
{ }

TFtpClient::~TFtpClient()
{
    // Freed while connected: log out without raising events at an owner that is going away.
    blockSignals(true);
    m_session.reset();
}

void TFtpClient::ParseServer(const QString &server, QString &host, int &port)
{
    const QString text = server.trimmed();
    host = text;
    port = 21;
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = text.left(colon).trimmed();
        bool ok = false;
        const int value = text.mid(colon + 1).trimmed().toInt(&ok);
        if (!ok || value < 1 || value > 65535)
            throw EFtpError(QStringLiteral("Ongeldige poort in de naam van de script server: \"%1\"").arg(text));
        port = value;
    }
    if (host.isEmpty())
        throw EFtpError(QStringLiteral("Er is geen script server ingesteld"));
    if (!hostNamePattern().match(host).hasMatch())
        throw EFtpError(QStringLiteral("Ongeldige naam van de script server: \"%1\"").arg(host));
}

QString TFtpClient::mask(QString text) const
{
    // A server that echoes the password in another case or in quotes must not show it either: such a text is left
    // out whole.
    return WithoutSecret(text, m_password);
}

void TFtpClient::serverLine(const QByteArray &line)
{
    Session &s = *m_session;
    s.replyLines.append(replyText(line));
    const bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0]))
        && std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
    const bool last = coded && (line.size() == 3 || line[3] == ' ');
    if (!last)
        return;
    const int code = line.left(3).toInt();
    QStringList lines;
    s.replyLines.swap(lines);
    lines.removeAll(QString());
    const QString text = mask(lines.join(QLatin1Char(' ')));
    s.replyCode = code;
    s.replyText = text;
    if (code == 220)
        ++m_connectionsOpened; // every control connection starts with the greeting
    if (s.lastCommand == "REST") {
        s.restReplyCode = code;
        s.restReplyText = text;
    }
    if (!m_loggingIn)
        return;
    switch (code) {
    case 120:
        emit OnBannerWarning(text);
        break;
    case 220:
        emit OnConnected();
        break;
    case 230:
        emit OnAfterClientLogin();
        break;
    case 332:
        emit OnNeedAccount();
        break;
    default:
        break;
    }
}

bool TFtpClient::socketAlive() const
{
    if (!m_session)
        return false;
    const curl_socket_t socket = m_session->control;
    if (socket == CURL_SOCKET_BAD)
        return false;
    pollfd p {socket, short(POLLIN | POLLRDHUP), 0};
    if (::poll(&p, 1, 0) < 0)
        return true; // cannot tell; the next request finds out
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))
        return false;
    if (p.revents & POLLIN) {
        // Nothing is due from an idle server except the notice that it is closing the connection.
        char head[4] = {};
        const ssize_t n = ::recv(socket, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0)
            return false;
        if (n >= 3 && head[0] == '4' && head[1] == '2' && head[2] == '1')
            return false;
    }
    return true;
}

bool TFtpClient::Connected()
{
    if (m_connected && !socketAlive())
        dropConnection();
    return m_connected;
}

void TFtpClient::dropConnection()
{
    const bool was = m_connected;
    m_connected = false;
    m_directory.clear();
    m_session.reset();
    if (was)
        emit OnDisconnected();
}

void TFtpClient::requireConnected()
{
    if (!Connected())
        throw EFtpError(QStringLiteral("Niet verbonden met de script server"));
}

QByteArray TFtpClient::encodeName(const QString &name) const
{
    return percentEncoded(m_latin1Names ? name.toLatin1() : name.toUtf8());
}

// The URL of the current remote directory (name empty) or of a file in it. An absolute directory starts with
// "%2F", which makes libcurl change to it from the root instead of from the login directory.
QByteArray TFtpClient::urlFor(const QString &name) const
{
    QByteArray url = "ftp://" + m_host.toLatin1() + ':' + QByteArray::number(m_port) + '/';
    QString directory = m_directory;
    if (directory.startsWith(QLatin1Char('/'))) {
        url += "%2F";
        directory.remove(0, 1);
    }
    const QStringList parts = directory.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts)
        url += (url.endsWith('/') ? QByteArray() : QByteArray("/")) + encodeName(part);
    if (!url.endsWith('/'))
        url += '/';
    return name.isEmpty() ? url : url + encodeName(name);
}

void TFtpClient::perform(const QByteArray &url)
{
    Session &s = *m_session;
    s.errorBuffer[0] = '\0';
    s.commandsSent = 0;
    s.errorBufferFilledAt = -1;
    s.replyCode = 0;
    s.replyText.clear();
    s.writeError.clear();
    s.replyLines.clear();
    s.pending.clear();
    Curl::easy_setopt(s.easy, CURLOPT_URL, url.constData());
    CURLcode result = CURLE_OK;
    if (Curl::multi_add_handle(s.multi, s.easy) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
    } else {
        int step = 0; // milliseconds
        for (;;) {
            int running = 0;
            if (Curl::multi_perform(s.multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            bool done = false;
            int queued = 0;
            while (CURLMsg *message = Curl::multi_info_read(s.multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                    done = true;
                }
            }
            if (done || running == 0)
                break;
            int active = 0;
            Curl::multi_poll(s.multi, nullptr, 0, step, &active);
            step = active > 0 ? 0 : std::clamp(step * 2, 1, 20);
        }
        // The control connection's socket, while the handle still knows its connection.
        s.control = CURL_SOCKET_BAD;
        Curl::easy_getinfo(s.easy, CURLINFO_ACTIVESOCKET, &s.control);
        Curl::multi_remove_handle(s.multi, s.easy);
    }
    if (result != CURLE_OK)
        fail(result);
}

void TFtpClient::fail(int code)
{
    Session &s = *m_session;
    // A refused TLS set-up, else a local file that cannot be written, else the server's refusal of the last
    // command, else what the library saw go wrong (the connection, a time-out, a short transfer).
    QString message = tlsFailureText(code);
    if (message.isEmpty())
        message = s.writeError;
    if (message.isEmpty() && s.replyCode >= 400)
        message = s.replyText;
    if (message.isEmpty()) {
        const bool current = s.errorBufferFilledAt < 0 || s.errorBufferFilledAt == s.commandsSent;
        QString words = current ? QString::fromUtf8(s.errorBuffer).trimmed() : QString();
        if (words.isEmpty())
            words = QString::fromUtf8(Curl::easy_strerror(CURLcode(code)));
        message = FtpFailureText(code, words);
    }
    message = mask(message);
    // A failure that cost the control connection (the server closed it, a time-out) ends the session.
    if (m_loggingIn) {
        m_session.reset();
    } else if (!socketAlive()) {
        dropConnection();
    }
    throw EFtpError(message);
}

void TFtpClient::Connect()
{
    if (m_connected)
        Disconnect();
    m_session.reset();
    m_directory.clear();

    if (m_host.isEmpty())
        throw EFtpError(QStringLiteral("Er is geen script server ingesteld"));
    if (!hostNamePattern().match(m_host).hasMatch())
        throw EFtpError(QStringLiteral("Ongeldige naam van de script server: \"%1\"").arg(m_host));
    if (m_port < 1 || m_port > 65535)
        throw EFtpError(QStringLiteral("Ongeldige poort van de script server: %1").arg(m_port));
    // A line break in a name or password would let it carry further commands to the server.
    if (hasControlCharacter(m_username) || hasControlCharacter(m_password))
        throw EFtpError(QStringLiteral("De inlognaam of het paswoord van de script server bevat een ongeldig teken"));

    const QByteArray trusted = m_requireTls ? trustedCertificates() : QByteArray();

    m_session = std::make_unique<Session>(this);
    Session &s = *m_session;
    if (!s.easy || !s.multi) {
        m_session.reset();
        throw EFtpError(QStringLiteral("De FTP-bibliotheek kon niet gestart worden"));
    }
    CURL *e = s.easy;
    const QByteArray user = m_username.toUtf8();
    const QByteArray password = m_password.toUtf8();
    Curl::easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
    // Always straight to the script server: a proxy from the environment (ftp_proxy, all_proxy) would receive the
    // login in its request line, and an HTTP proxy would answer in the server's place.
    Curl::easy_setopt(e, CURLOPT_PROXY, "");
    Curl::easy_setopt(e, CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_V4));
    Curl::easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    Curl::easy_setopt(e, CURLOPT_ERRORBUFFER, s.errorBuffer);
    Curl::easy_setopt(e, CURLOPT_USERNAME, user.constData());
    Curl::easy_setopt(e, CURLOPT_PASSWORD, password.constData());
    Curl::easy_setopt(e, CURLOPT_CONNECTTIMEOUT, long(m_connectTimeout));
    Curl::easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(m_responseTimeout));
    Curl::easy_setopt(e, CURLOPT_ACCEPTTIMEOUT_MS, long(m_connectTimeout) * 1000L);
    Curl::easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Curl::easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(m_lowSpeedTime));
    Curl::easy_setopt(e, CURLOPT_MAXCONNECTS, 1L);
    Curl::easy_setopt(e, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    Curl::easy_setopt(e, CURLOPT_FTPPORT, m_passive ? nullptr : "-");
    Curl::easy_setopt(e, CURLOPT_WRITEFUNCTION, &Session::write);
    Curl::easy_setopt(e, CURLOPT_WRITEDATA, &s);
    Curl::easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Session::debug);
    Curl::easy_setopt(e, CURLOPT_DEBUGDATA, &s);
    Curl::easy_setopt(e, CURLOPT_VERBOSE, 1L);
    applyTransportSecurity(trusted);
    // Logging in is a request without a transfer: greeting, USER, PASS and nothing else.
    Curl::easy_setopt(e, CURLOPT_NOBODY, 1L);

    m_loggingIn = true;
    try {
        perform(urlFor(QString()));
    } catch (...) {
        m_loggingIn = false;
        m_session.reset();
        throw;
    }
    m_loggingIn = false;
    m_connected = true;
}

// The extra certificate file, once it is known to be readable: libcurl reads it in place of its own bundle, while
// the system's certificate folder (libcurl's CApath, /etc/ssl/certs) stays trusted. A file path rather than the
// certificates in memory lets libcurl keep the parsed store for the session's later connections.
QByteArray TFtpClient::trustedCertificates() const
{
    if (m_extraCertificatesFile.isEmpty())
        return {};
    // A relative path would name another file in every folder the program is started from.
    if (QFileInfo(m_extraCertificatesFile).isRelative())
        throw EFtpError(QStringLiteral("Het certificaatbestand %1 is geen absoluut pad; geef het volledige pad")
                            .arg(m_extraCertificatesFile));
    // Read once here, as libcurl will read it: a pipe or a huge file under the name is refused at once.
    QByteArray bytes;
    if (const auto refusal = ReadRegularFile(m_extraCertificatesFile, 16 * 1024 * 1024, bytes))
        throw EFtpError(QStringLiteral("Het certificaatbestand %1 kan niet gelezen worden: %2")
                            .arg(m_extraCertificatesFile, refusal->reason));
    return QFile::encodeName(m_extraCertificatesFile);
}

// libcurl 7.87 and 7.88 accept an active data connection without putting TLS on it (curl issue 10666, mended in
// 8.0): the transfer would hang, or take what arrives in plain text. With such a libcurl, data connections over
// TLS are passive.
bool TFtpClient::activeTlsBroken()
{
    const unsigned int version = Curl::version_number();
    return version >= 0x075700 && version < 0x080000;
}

// Everything that makes the session FTP over TLS, or keeps it plain when TLS is not asked for.
void TFtpClient::applyTransportSecurity(const QByteArray &trustedCertificates)
{
    CURL *e = m_session->easy;
    if (!m_requireTls) {
        Curl::easy_setopt(e, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
        return;
    }
    // AUTH TLS before USER; PBSZ 0 and PROT P before every data connection. CURLUSESSL_ALL fails the request
    // when the server refuses, instead of going on in plain text.
    Curl::easy_setopt(e, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    Curl::easy_setopt(e, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
    Curl::easy_setopt(e, CURLOPT_FTP_SSL_CCC, long(CURLFTPSSL_CCC_NONE));
    Curl::easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    Curl::easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl::easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_passive && activeTlsBroken())
        Curl::easy_setopt(e, CURLOPT_FTPPORT, nullptr);
    if (!trustedCertificates.isEmpty())
        Curl::easy_setopt(e, CURLOPT_CAINFO, trustedCertificates.constData()); // libcurl copies the text
}

// The operator's text for a failure of TLS itself; empty for any other failure.
QString TFtpClient::tlsFailureText(int code) const
{
    if (!m_requireTls)
        return {};
    // Every TLS failure of a login ends it before USER: say that the password stayed here.
    const QString notSent
        = m_loggingIn ? QStringLiteral("; er is niet ingelogd en het paswoord is niet verzonden") : QString();
    const QString detail = m_session ? QString::fromUtf8(m_session->errorBuffer).trimmed() : QString();
    switch (code) {
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("De script server biedt geen versleutelde verbinding (FTPS) aan") + notSent;
    case CURLE_PEER_FAILED_VERIFICATION: {
        QString why = QStringLiteral("het is niet uitgegeven door een vertrouwde certificaatautoriteit");
        if (detail.contains(QLatin1String("subject name"), Qt::CaseInsensitive)
            || detail.contains(QLatin1String("host name"), Qt::CaseInsensitive))
            why = QStringLiteral("het is niet uitgegeven voor %1").arg(m_host);
        else if (detail.contains(QLatin1String("expired"), Qt::CaseInsensitive))
            why = QStringLiteral("het is verlopen");
        return QStringLiteral("Het certificaat van de script server wordt niet vertrouwd: ") + why + notSent;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("De versleutelde verbinding met de script server kon niet opgezet worden (%1)")
                   .arg(detail.isEmpty() ? QString::fromUtf8(Curl::easy_strerror(CURLcode(code))) : detail)
            + notSent;
    default:
        return {};
    }
}

void TFtpClient::ChangeDir(const QString &directory)
{
    requireConnected();
    if (directory.isEmpty() || hasControlCharacter(directory))
        throw EFtpError(QStringLiteral("Ongeldige map: \"%1\"").arg(directory));
    const QString previous = m_directory;
    if (directory.startsWith(QLatin1Char('/')) || m_directory.isEmpty())
        m_directory = directory;
    else
        m_directory = m_directory + (m_directory.endsWith(QLatin1Char('/')) ? "" : "/") + directory;
    Curl::easy_setopt(m_session->easy, CURLOPT_NOBODY, 1L);
    try {
        perform(urlFor(QString()));
    } catch (...) {
        m_directory = previous;
        throw;
    }
}

QStringList TFtpClient::List()
{
    requireConnected();
    Session &s = *m_session;
    QByteArray data;
    s.buffer = &data;
    Curl::easy_setopt(s.easy, CURLOPT_NOBODY, 0L);
    Curl::easy_setopt(s.easy, CURLOPT_TRANSFERTEXT, m_transferType == TFtpTransferType::ASCII ? 1L : 0L);
    Curl::easy_setopt(s.easy, CURLOPT_DIRLISTONLY, 0L);
    try {
        perform(urlFor(QString()));
    } catch (...) {
        if (m_session)
            m_session->buffer = nullptr;
        throw;
    }
    s.buffer = nullptr;

    // Names are UTF-8 where the listing is valid UTF-8; otherwise every byte is one character, so that a name
    // asked for later goes back to the server as the same bytes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(data);
    m_latin1Names = utf8.hasError();
    if (m_latin1Names)
        text = QString::fromLatin1(data);
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    emit OnRetrievedDir();
    return lines;
}

void TFtpClient::Get(const QString &remoteName, const QString &localPath, bool canOverwrite, bool canResume)
{
    requireConnected();
    if (remoteName.isEmpty() || remoteName == QLatin1String(".") || remoteName == QLatin1String("..")
        || remoteName.contains(QLatin1Char('/')) || hasControlCharacter(remoteName))
        throw EFtpError(QStringLiteral("Ongeldige bestandsnaam: \"%1\"").arg(remoteName));
    const bool exists = QFileInfo::exists(localPath);
    const bool resume = exists && canResume;
    if (exists && !resume && !canOverwrite)
        throw EFtpError(QStringLiteral("Het bestand %1 bestaat al").arg(localPath));
    if (resume)
        requireRestart();

    // Written under a temporary name in the same folder, which takes the final name only when the transfer has
    // ended without error: a failed transfer leaves the local folder as it was. A resumed transfer continues a
    // copy of the local file.
    QSaveFile file(localPath);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw EFtpError(file.errorString());
    curl_off_t resumeFrom = 0;
    if (resume)
        resumeFrom = curl_off_t(copyInto(localPath, file));

    Session &s = *m_session;
    s.file = &file;
    Curl::easy_setopt(s.easy, CURLOPT_NOBODY, 0L);
    Curl::easy_setopt(s.easy, CURLOPT_TRANSFERTEXT, m_transferType == TFtpTransferType::ASCII ? 1L : 0L);
    Curl::easy_setopt(s.easy, CURLOPT_RESUME_FROM_LARGE, resumeFrom);
    const auto finish = qScopeGuard([this] {
        if (m_session) {
            m_session->file = nullptr;
            Curl::easy_setopt(m_session->easy, CURLOPT_RESUME_FROM_LARGE, curl_off_t(0));
        }
    });
    perform(urlFor(remoteName));
    if (!file.commit())
        throw EFtpError(file.errorString());
}

qint64 TFtpClient::copyInto(const QString &path, QFileDevice &target)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        throw EFtpError(source.errorString());
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const qint64 n = source.read(block.data(), block.size());
        if (n < 0)
            throw EFtpError(source.errorString());
        if (n == 0)
            return copied;
        if (target.write(block.constData(), n) != n)
            throw EFtpError(target.errorString());
        copied += n;
    }
}

// Asks the server whether it can restart a transfer, before libcurl relies on it: libcurl gives up the control
// connection when a REST of its own is refused.
void TFtpClient::requireRestart()
{
    Session &s = *m_session;
    // "*": a refusal does not fail the request. Servers take REST only in binary mode, as the transfer runs.
    curl_slist *quote = Curl::slist_append(nullptr, m_transferType == TFtpTransferType::ASCII ? "*TYPE A" : "*TYPE I");
    quote = Curl::slist_append(quote, "*REST 0");
    s.restReplyCode = 0;
    s.restReplyText.clear();
    Curl::easy_setopt(s.easy, CURLOPT_NOBODY, 1L);
    Curl::easy_setopt(s.easy, CURLOPT_QUOTE, quote);
    auto restore = [&] {
        if (m_session)
            Curl::easy_setopt(m_session->easy, CURLOPT_QUOTE, nullptr);
        Curl::slist_free_all(quote);
    };
    try {
        perform(urlFor(QString()));
    } catch (...) {
        restore();
        throw;
    }
    restore();
    if (s.restReplyCode != 350)
        throw EFtpError(s.restReplyText.isEmpty() ? QStringLiteral("De server kan een overdracht niet hervatten")
                                                  : s.restReplyText);
}

void TFtpClient::Disconnect()
{
    if (!m_session && !m_connected)
        return;
    const bool was = m_connected;
    m_connected = false;
    m_directory.clear();
    m_session.reset(); // QUIT, then the connection closes
    if (was)
        emit OnDisconnected();
}
