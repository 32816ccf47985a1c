/*
 * Relays one driver connection over a loopback port to the SQL Server, and in mandatory mode holds
 * back the login until the server's encryption answer and certificate have been checked. A guard's
 * constructor opens the port and starts a thread; that thread accepts the driver, connects to the
 * server and moves bytes through four queues. Packets are parsed until the checks pass, after
 * which the relay copies bytes unchanged. A failed check stores one refusal and ends both
 * connections. The refusal and the report are shared with the caller under a mutex, and the
 * destructor stops and joins the thread.
 */
#include "ServerTls.h"

#include "CryptoLibrary.h"
#include "ServerLink.h"

#include <QFile>
#include <QStringList>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>

// ---- the refusals ----

namespace {

// The meaning of detail depends on the kind: for WrongHost it is the name that was expected, for
// Unreadable and Untrusted it is the reason. Only ChangedPin uses expected. The several-argument
// form of arg fills all places in one pass, so a "%2" inside a server name is not taken for a
// place marker.
QString refusalText(EServerCertificateError::Kind kind, const QString &server, const QString &detail,
                    const QString &fingerprint, const QString &expected)
{
    using Kind = EServerCertificateError::Kind;
    const QString notSent = QStringLiteral("De verbinding is verbroken; het wachtwoord is niet verzonden.");
    switch (kind) {
    case Kind::NoEncryption:
        return QStringLiteral("De SQL Server \"%1\" ondersteunt geen versleuteling, terwijl de instellingen een "
                              "versleutelde verbinding eisen. %2")
            .arg(server, notSent);
    case Kind::LoginOnly:
        return QStringLiteral("De SQL Server \"%1\" wil alleen de aanmelding versleutelen en niet de hele verbinding, "
                              "terwijl de instellingen een versleutelde verbinding eisen. %2")
            .arg(server, notSent);
    case Kind::Unreadable:
        return QStringLiteral("Het certificaat van de SQL Server \"%1\" kon niet gecontroleerd worden: %2. %3")
            .arg(server, detail, notSent);
    case Kind::Untrusted:
        return QStringLiteral("Het certificaat van de SQL Server \"%1\" wordt niet vertrouwd: %2.\n"
                              "Vingerafdruk (SHA-256): %3\n%4")
            .arg(server, detail, fingerprint, notSent);
    case Kind::WrongHost:
        return QStringLiteral("Het certificaat van de SQL Server \"%1\" is niet uitgegeven voor de naam \"%2\".\n"
                              "Vingerafdruk (SHA-256): %3\n%4")
            .arg(server, detail, fingerprint, notSent);
    case Kind::UnknownPin:
        return QStringLiteral("Het certificaat van de SQL Server \"%1\" is nog niet als vertrouwd vastgelegd.\n"
                              "Vingerafdruk (SHA-256): %2\n%3")
            .arg(server, fingerprint, notSent);
    case Kind::ChangedPin:
        return QStringLiteral("Het certificaat van de SQL Server \"%1\" is niet het vertrouwde certificaat.\n"
                              "Vertrouwde vingerafdruk (SHA-256): %2\nOntvangen vingerafdruk (SHA-256): %3\n%4")
            .arg(server, expected, fingerprint, notSent);
    }
    return notSent;
}

} // namespace

// The same text serves as the message and as the single diagnostic record, under SQLSTATE 08001
// (the connection could not be made), so callers that look at either one see the refusal.
EServerCertificateError::EServerCertificateError(Kind kind, const QString &server, const QString &detail,
                                                 const QString &fingerprint, const QString &expected)
    : EDatabaseError(refusalText(kind, server, detail, fingerprint, expected),
                     {{QStringLiteral("08001"), 0, refusalText(kind, server, detail, fingerprint, expected)}})
    , m_kind(kind)
    , m_server(server)
    , m_fingerprint(fingerprint)
    , m_expected(expected)
{ }

QString EServerCertificateError::TrustQuestion(const QString &server, const QString &fingerprint)
{
    return QStringLiteral("De SQL Server \"%1\" toont een certificaat dat nog niet vertrouwd is.\n\n"
                          "Vingerafdruk (SHA-256):\n%2\n\n"
                          "Vergelijk deze vingerafdruk met die van de beheerder van de server. "
                          "Wilt u dit certificaat vertrouwen en voortaan alleen dit certificaat aanvaarden?")
        .arg(server, fingerprint);
}

namespace molvar::odbc {

namespace {

// The TDS packet type of PRELOGIN, which also carries the TLS handshake packets. The 8-byte packet
// header has the type at byte 0, the status at byte 1 and the big-endian length, header included,
// at bytes 2 and 3.
constexpr quint8 kPrelogin = 0x12;
constexpr int kHeader = 8;
// Used twice: reading from one side pauses while the queue towards the other side is this full,
// and a handshake message that announces more than this is refused before it is collected.
constexpr qsizetype kBufferCap = 256 * 1024;

// The caller must have checked that both bytes exist. The casts to quint8 keep a byte of 0x80 or
// more from being sign-extended; bytes 01 2C give 300.
int be16(const QByteArray &bytes, qsizetype at)
{
    return (quint8(bytes[at]) << 8) | quint8(bytes[at + 1]);
}

int be24(const QByteArray &bytes, qsizetype at)
{
    return (quint8(bytes[at]) << 16) | (quint8(bytes[at + 1]) << 8) | quint8(bytes[at + 2]);
}

// The ENCRYPTION option of a PRELOGIN answer (0 OFF, 1 ON, 2 NOT_SUP, 3 REQ), -1 when it has none.
int encryptionOption(const QByteArray &payload)
{
    // Each option takes five bytes: a token, a two-byte offset and a two-byte length, with 0xff
    // ending the list. Offsets count from the start of the payload. The entry 01 00 1A 00 01 says
    // that the value is one byte at offset 26. A cut-off entry, or an offset past the payload,
    // gives -1, which mandatory mode treats as no encryption.
    for (qsizetype at = 0; at < payload.size() && quint8(payload[at]) != 0xff; at += 5) {
        if (at + 5 > payload.size())
            return -1;
        const int offset = be16(payload, at + 1);
        const int length = be16(payload, at + 3);
        if (quint8(payload[at]) == 0x01)
            return length >= 1 && offset < payload.size() ? quint8(payload[offset]) : -1;
    }
    return -1;
}

// The SHA-256 of the certificate's DER bytes, in the normalised form because it is later compared
// as plain text with the fingerprint in the policy. Empty when the digest fails. The crypto
// library must be loaded first.
QString hexFingerprint(const QByteArray &der)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (Crypto::EVP_Digest(der.constData(), size_t(der.size()), digest, &length, Crypto::EVP_sha256(), nullptr) != 1)
        return {};
    return TServerEncryption::normalisedFingerprint(
        QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex()));
}

// The words for the user that go with an OpenSSL verification error. The errors that mean no known
// authority vouches for the chain share one text; an error without a text of its own shows
// OpenSSL's description. Name mismatches are handled by checkCertificates before it comes here.
QString verifyProblem(int error)
{
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QStringLiteral("geen vertrouwde certificaatautoriteit staat ervoor in");
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QStringLiteral("het certificaat is verlopen");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QStringLiteral("het certificaat is nog niet geldig");
    case X509_V_ERR_INVALID_PURPOSE:
        return QStringLiteral("het certificaat is niet voor een server bedoeld");
    default:
        return QStringLiteral("het certificaat is ongeldig (%1)")
            .arg(QString::fromLatin1(Crypto::X509_verify_cert_error_string(error)));
    }
}

// The authorities a server certificate is checked against: the system's through their hashed folder, which reads
// only the few certificates a chain names, a bundle file named by SSL_CERT_FILE (honoured as OpenSSL's defaults
// honour it) when asked for, and the site's own authority file. authorityRead is false when that file cannot be
// read.
X509_STORE *trustStore(const TServerEncryption &policy, bool withBundle, bool *authorityRead)
{
    // The environment's folder goes before OpenSSL's built-in one, but an empty variable counts as
    // unset. With withBundle the caller must know that the bundle variable is set, since its value
    // is passed on as it is. The caller frees the store.
    const char *folder = std::getenv(Crypto::X509_get_default_cert_dir_env());
    X509_STORE *store = Crypto::X509_STORE_new();
    Crypto::X509_STORE_load_path(store, folder && *folder ? folder : Crypto::X509_get_default_cert_dir());
    if (withBundle)
        Crypto::X509_STORE_load_file(store, std::getenv(Crypto::X509_get_default_cert_file_env()));
    *authorityRead = policy.authorityFile.isEmpty()
        || Crypto::X509_STORE_load_file(store, QFile::encodeName(policy.authorityFile).constData()) == 1;
    return store;
}

struct Refusal
{
    EServerCertificateError::Kind kind;
    QString detail;
    QString fingerprint;
};

} // namespace

// Shared by the guard and its thread. The policy, server, end point, address and port are set
// before the thread starts and do not change afterwards; refusal and report are guarded by the
// mutex; the connection descriptors, flags and buffers belong to the thread, so they need no lock.
struct TServerTlsGuard::State
{
    TServerEncryption policy;
    QString server;
    Endpoint endpoint;
    int listenFd = -1;
    // An eventfd that the destructor writes to. It is in each poll of the thread, which is what
    // lets waits without a time-out end.
    int stopFd = -1;
    QString address;
    int port = 0;

    std::mutex mutex;
    std::optional<Refusal> refusal;
    TEncryptionReport report;

    std::thread thread;

    // The authorities, read before the server's certificate arrives (nullptr: not yet).
    X509_STORE *preparedStore = nullptr;
    bool preparedAuthorityRead = true;

    // The thread's state.
    int client = -1;
    int upstream = -1;
    // While true, server packets are parsed before they are passed on. open() clears it for good.
    bool inspecting = true;
    // True once the last packet of the server's pre-login answer has come in; later server packets
    // are then read as TLS handshake.
    bool answered = false;
    // True when nothing is left to check under this policy. readServer reacts to it by calling
    // open().
    bool passed = false;
    // The from buffers hold bytes that have not been released yet, such as part of a packet; the
    // to buffers hold released bytes waiting to be sent.
    QByteArray fromClient, fromServer, toClient, toServer;
    // Data put together across packet borders: the pre-login answer, TLS records not yet complete,
    // and handshake messages not yet complete.
    QByteArray answer, tls, handshake;

    void run();
    bool connectUpstream();
    // The first refusal is kept, so a later one cannot hide the cause. It takes the mutex, which
    // is not recursive: a caller that already holds it would deadlock.
    void refuse(EServerCertificateError::Kind kind, const QString &detail = {}, const QString &fingerprint = {})
    {
        std::lock_guard lock(mutex);
        if (!refusal)
            refusal = Refusal {kind, detail, fingerprint};
    }
    bool refused()
    {
        std::lock_guard lock(mutex);
        return refusal.has_value();
    }
    bool readClient();
    bool readServer();
    bool evaluateAnswer();
    bool readTls(const QByteArray &payload);
    bool readHandshake(int type, const QByteArray &body);
    bool checkCertificates(const QList<QByteArray> &chain);
    void open();
    void prepare();

    State() = default;
    State(const State &) = delete;
    State &operator=(const State &) = delete;
    ~State()
    {
        // Still set when the connection ended before a certificate was verified; otherwise
        // checkCertificates has taken it over.
        if (preparedStore)
            Crypto::X509_STORE_free(preparedStore);
    }
};

void TServerTlsGuard::State::prepare()
{
    // Done while the server reads the driver's pre-login: OpenSSL's first use and the reading of the authorities
    // would otherwise hold the server's certificate on its way to the driver.
    if (policy.mode != TServerEncryption::Mode::Mandatory)
        return;
    PrepareServerChecks();
    // Built without the bundle, just as the first verification round wants it. When the library
    // does not load, the pointer stays null and checkCertificates reports the reason.
    if (!policy.trustServerCertificate && Crypto::load())
        preparedStore = trustStore(policy, false, &preparedAuthorityRead);
}

// Connects without blocking, so that the wait also ends when the guard is stopped or the driver
// hangs up. There is no time-out here. On false the descriptor may still be open; run() closes it
// through finish(). No refusal is recorded, because a failed connection says nothing about the
// certificate.
bool TServerTlsGuard::State::connectUpstream()
{
    upstream = ::socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (upstream < 0)
        return false;
    if (::connect(upstream, reinterpret_cast<const sockaddr *>(&endpoint.address), endpoint.length) != 0
        && errno != EINPROGRESS)
        return false;
    for (;;) {
        pollfd fds[] = {{upstream, POLLOUT, 0}, {stopFd, POLLIN, 0}, {client, POLLRDHUP, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Looked at before the connect result, so a stop or a driver that has left wins over a
        // connection made at the same moment.
        if (fds[1].revents || fds[2].revents)
            return false;
        if (fds[0].revents) {
            // A socket also becomes writable when its connect has failed; only SO_ERROR tells the
            // two apart.
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(upstream, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                return false;
            // The handshake consists of small messages that each wait for an answer, so they must
            // not be held back to be joined with later data.
            const int one = 1;
            ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return true;
        }
    }
}

void TServerTlsGuard::State::open()
{
    // Past the checks (or only watching): the rest goes both ways unchanged.
    inspecting = false;
    // Bytes still held are added behind those already released, which keeps the stream in order. A
    // partly received packet goes along too, since nothing will parse the rest of it.
    toServer += fromClient;
    fromClient.clear();
    toClient += fromServer;
    fromServer.clear();
}

// Judges the complete pre-login answer. The report is filled in before any refusal, so it shows
// what the server offered even when the connection is broken off. Option 2, for example, sets
// neither wholeSession nor loginOnly, and mandatory mode then refuses with NoEncryption.
bool TServerTlsGuard::State::evaluateAnswer()
{
    const int option = encryptionOption(answer);
    {
        std::lock_guard lock(mutex);
        report.observed = true;
        report.wholeSession = option == 1 || option == 3;
        report.loginOnly = option == 0;
    }
    // Without mandatory encryption the answer is only noted; whatever the server chose, the relay
    // opens.
    if (policy.mode != TServerEncryption::Mode::Mandatory) {
        passed = true;
        return true;
    }
    if (option == 0) {
        refuse(EServerCertificateError::Kind::LoginOnly);
        return false;
    }
    if (option != 1 && option != 3) {
        refuse(EServerCertificateError::Kind::NoEncryption);
        return false;
    }
    // With no authority and no pin to check, the certificate is not looked at, and the report gets
    // no fingerprint. In the other cases passed stays false and inspection goes on until the
    // certificate arrives.
    if (policy.trustServerCertificate && !policy.pinned)
        passed = true;
    return true;
}

// Checks the chain the server sent, its own certificate first. The authority check and the pin are
// separate: the policy can ask for either or both, and with both the authority check comes first.
// passed is set only after every check that was asked for.
bool TServerTlsGuard::State::checkCertificates(const QList<QByteArray> &chain)
{
    using Kind = EServerCertificateError::Kind;
    if (chain.isEmpty()) {
        refuse(Kind::Unreadable, QStringLiteral("de server toonde geen certificaat"));
        return false;
    }
    if (QString problem; !Crypto::load(&problem)) {
        refuse(Kind::Unreadable, problem);
        return false;
    }
    // Noted before the chain is parsed, so that later refusals and the report can show which
    // certificate was received.
    const QString fingerprint = hexFingerprint(chain.first());
    {
        std::lock_guard lock(mutex);
        report.fingerprint = fingerprint;
    }
    std::vector<X509 *> certificates;
    // The vector owns the parsed certificates, so each return after this point must come after a
    // call to freeAll.
    const auto freeAll = [&certificates] {
        for (X509 *certificate : certificates)
            Crypto::X509_free(certificate);
    };
    for (const QByteArray &der : chain) {
        // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a copy and not
        // the array's own pointer.
        const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
        X509 *certificate = Crypto::d2i_X509(nullptr, &bytes, long(der.size()));
        if (!certificate) {
            freeAll();
            refuse(Kind::Unreadable, QStringLiteral("het certificaat is onleesbaar"), fingerprint);
            return false;
        }
        certificates.push_back(certificate);
    }

    bool ok = true;
    if (!policy.trustServerCertificate) {
        const QString host = policy.hostName.isEmpty() ? server : policy.hostName;
        STACK_OF(X509) *untrusted = Crypto::newCertificateStack();
        // Certificate 0 is the one being verified and is passed separately. The others only help
        // to build the path to an authority; being sent by the server gives them no trust.
        for (size_t i = 1; i < certificates.size(); ++i)
            Crypto::pushCertificate(untrusted, certificates[i]);
        // A bundle file named by SSL_CERT_FILE costs tens of milliseconds to parse, so it is read only when the
        // chain does not verify without it.
        const char *bundle = std::getenv(Crypto::X509_get_default_cert_file_env());
        int error = X509_V_OK;
        bool authorityRead = true;
        // At most two rounds. If the first ends in "expired", it stops there, because more
        // authorities would not change that. If it ends in a missing issuer and a bundle is named,
        // the second round verifies again with a new store, and its outcome replaces the first.
        for (const bool withBundle : {false, true}) {
            if (withBundle && !(bundle && *bundle))
                break;
            X509_STORE *store = nullptr;
            if (!withBundle && preparedStore) {
                // Takes over the prepared store and clears the field, so the free at the end of
                // this round is the only one and the destructor finds nothing left to free.
                store = std::exchange(preparedStore, nullptr);
                authorityRead = preparedAuthorityRead;
            } else {
                store = trustStore(policy, withBundle, &authorityRead);
            }
            X509_STORE_CTX *context = Crypto::X509_STORE_CTX_new();
            if (authorityRead) {
                Crypto::X509_STORE_CTX_init(context, store, certificates.front(), untrusted);
                X509_VERIFY_PARAM *parameters = Crypto::X509_STORE_CTX_get0_param(context);
                Crypto::X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
                const QByteArray name = host.toUtf8();
                in6_addr numeric {};
                if (::inet_pton(AF_INET, name.constData(), &numeric) != 1
                    && ::inet_pton(AF_INET6, name.constData(), &numeric) != 1)
                    Crypto::X509_VERIFY_PARAM_set1_host(parameters, name.constData(), size_t(name.size()));
                else
                    Crypto::X509_VERIFY_PARAM_set1_ip_asc(parameters, name.constData());
                error = Crypto::X509_verify_cert(context) == 1 ? X509_V_OK : Crypto::X509_STORE_CTX_get_error(context);
            }
            Crypto::X509_STORE_CTX_free(context);
            Crypto::X509_STORE_free(store);
            // Only a chain without a known issuer can be helped by more authorities. A self-signed
            // certificate belongs here as well, since it may itself be in the bundle.
            const bool issuerMissing = error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
                || error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT || error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
                || error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT;
            if (!authorityRead || !issuerMissing)
                break;
        }
        Crypto::freeCertificateStack(untrusted);
        // Must come before the tests on error: when the authority file could not be read, no
        // verification ran and error still says X509_V_OK.
        if (!authorityRead) {
            ok = false;
            refuse(Kind::Untrusted,
                   QStringLiteral("het bestand met certificaatautoriteiten \"%1\" kan niet gelezen worden")
                       .arg(policy.authorityFile),
                   fingerprint);
        } else if (error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH) {
            ok = false;
            refuse(Kind::WrongHost, host, fingerprint);
        } else if (error != X509_V_OK) {
            ok = false;
            refuse(Kind::Untrusted, verifyProblem(error), fingerprint);
        }
        // Locked only here, after the refusals above, because refuse() takes the same mutex.
        std::lock_guard lock(mutex);
        report.hostName = host;
        report.authorityFile = policy.authorityFile;
    }
    // The pin check below needs only the fingerprint text, so the certificates can go now, before
    // the remaining returns.
    freeAll();
    if (!ok)
        return false;

    if (policy.pinned) {
        // The order matters when the digest failed and fingerprint is empty. An empty pin is
        // refused here first, so the comparison below cannot accept two empty texts as equal.
        if (policy.fingerprint.isEmpty()) {
            refuse(Kind::UnknownPin, {}, fingerprint);
            return false;
        }
        if (fingerprint != policy.fingerprint) {
            refuse(Kind::ChangedPin, {}, fingerprint);
            return false;
        }
    }
    std::lock_guard lock(mutex);
    report.check = policy.trustServerCertificate
        ? (policy.pinned ? TEncryptionReport::Check::Pin : TEncryptionReport::Check::None)
        : (policy.pinned ? TEncryptionReport::Check::AuthorityAndPin : TEncryptionReport::Check::Authority);
    passed = true;
    return true;
}

// Handles one complete handshake message, without its 4-byte header. Types other than ServerHello,
// Certificate and ServerHelloDone need no check and are let through. False means that a refusal
// has been stored.
bool TServerTlsGuard::State::readHandshake(int type, const QByteArray &body)
{
    using Kind = EServerCertificateError::Kind;
    if (type == 2) { // ServerHello: TLS 1.3 would hide the certificate
        // Skips the two version bytes and the 32 random bytes to reach the session id's length.
        qsizetype at = 2 + 32;
        if (body.size() < at + 1) {
            refuse(Kind::Unreadable, QStringLiteral("onleesbaar antwoord van de server"));
            return false;
        }
        // Skips the session id with its length byte, the cipher suite (2) and the compression
        // method (1). With a session id of 32 bytes, at goes from 34 to 70; the length of the
        // extensions is at 70 and the first extension at 72.
        at += 1 + quint8(body[at]) + 2 + 1;
        // A ServerHello may end without extensions. It then cannot have chosen TLS 1.3, which is
        // announced in an extension.
        if (body.size() >= at + 2) {
            const qsizetype end = qMin<qsizetype>(body.size(), at + 2 + be16(body, at));
            for (at += 2; at + 4 <= end;) {
                const int extension = be16(body, at);
                const int length = be16(body, at + 2);
                // Extension 43 is supported_versions, in which a server names the version it
                // chose; 0x0304 is TLS 1.3. The version field at the start of the message cannot
                // be used, as TLS 1.3 leaves it at the value for 1.2.
                if (extension == 43 && length >= 2 && at + 6 <= end && be16(body, at + 4) >= 0x0304) {
                    refuse(Kind::Unreadable,
                           QStringLiteral("de server koos TLS 1.3, waarin het certificaat niet "
                                          "vooraf te controleren is"));
                    return false;
                }
                at += 4 + length;
            }
        }
        return true;
    }
    if (type == 11) { // Certificate (TLS 1.2 and older)
        QList<QByteArray> chain;
        if (body.size() < 3) {
            refuse(Kind::Unreadable, QStringLiteral("onleesbaar certificaat"));
            return false;
        }
        // The body is a 3-byte total followed by certificates that each have a 3-byte length. For
        // certificates of 900 and 600 bytes the total is 1506 and end is 1509; at goes 3, 906,
        // 1509.
        const qsizetype end = qMin<qsizetype>(body.size(), 3 + be24(body, 0));
        for (qsizetype at = 3; at + 3 <= end;) {
            const int length = be24(body, at);
            // An entry that runs past the end stops the list. The certificates before it are still
            // checked, and an empty list is refused by checkCertificates.
            if (at + 3 + length > end)
                break;
            chain.append(body.mid(at + 3, length));
            at += 3 + length;
        }
        return checkCertificates(chain);
    }
    // The server has finished its part of the handshake without showing a certificate, as cipher
    // suites without server authentication do, so there is nothing left to wait for.
    if (type == 14 && !passed) { // ServerHelloDone without a certificate
        refuse(Kind::Unreadable, QStringLiteral("de server toonde geen certificaat"));
        return false;
    }
    return true;
}

// Rebuilds handshake messages from packet payloads. Packets, TLS records and handshake messages
// have borders that need not coincide: a Certificate message of 20000 bytes does not fit in one
// record of at most 16384, so its parts are collected in handshake until it is whole. Incomplete
// data stays buffered for the next call, and parsing stops as soon as passed is set.
bool TServerTlsGuard::State::readTls(const QByteArray &payload)
{
    tls += payload;
    while (!passed && tls.size() >= 5) {
        // A record starts with its type (1 byte), version (2) and length (2); the length does not
        // count these five bytes.
        const int length = be16(tls, 3);
        if (tls.size() < 5 + length)
            break;
        const int contentType = quint8(tls[0]);
        const QByteArray fragment = tls.mid(5, length);
        tls.remove(0, 5 + length);
        if (contentType == 20) { // ChangeCipherSpec before a certificate: a resumed session
            refuse(EServerCertificateError::Kind::Unreadable, QStringLiteral("de server toonde geen certificaat"));
            return false;
        }
        // Other records, such as alerts, are not judged here; they still reach the driver with the
        // packet they came in.
        if (contentType != 22)
            continue;
        handshake += fragment;
        while (!passed && handshake.size() >= 4) {
            // A handshake message starts with its type (1 byte) and a 3-byte length that leaves
            // out these four bytes.
            const int messageLength = be24(handshake, 1);
            if (messageLength > kBufferCap) { // no certificate chain of a server is that long
                refuse(EServerCertificateError::Kind::Unreadable, QStringLiteral("onleesbaar antwoord van de server"));
                return false;
            }
            if (handshake.size() < 4 + messageLength)
                break;
            const int type = quint8(handshake[0]);
            const QByteArray body = handshake.mid(4, messageLength);
            handshake.remove(0, 4 + messageLength);
            if (!readHandshake(type, body))
                return false;
        }
    }
    return true;
}

// Releases whole packets from fromClient to toServer. The type is tested before the packet is
// complete, so a login is refused as soon as its header is in, and none of it is released.
bool TServerTlsGuard::State::readClient()
{
    // Until the checks have passed, only PRELOGIN packets (the driver's first message and its TLS handshake) go
    // to the server: no LOGIN7, encrypted or not.
    while (fromClient.size() >= kHeader) {
        if (quint8(fromClient[0]) != kPrelogin) {
            refuse(EServerCertificateError::Kind::Unreadable,
                   QStringLiteral("het stuurprogramma wilde aanmelden voordat de controle klaar was"));
            return false;
        }
        const int length = be16(fromClient, 2);
        // The length includes the header, so a smaller value is impossible; a length of 0 would
        // also keep this loop from moving on.
        if (length < kHeader) {
            refuse(EServerCertificateError::Kind::Unreadable, QStringLiteral("onleesbaar pakket"));
            return false;
        }
        if (fromClient.size() < length)
            break;
        toServer += fromClient.left(length);
        fromClient.remove(0, length);
    }
    return true;
}

// Parses whole server packets and releases each one only after it has been judged. The packet that
// leads to a refusal therefore stays in fromServer and is not passed to the driver. False tells
// run() to end the connection.
bool TServerTlsGuard::State::readServer()
{
    while (fromServer.size() >= kHeader) {
        const int length = be16(fromServer, 2);
        if (length < kHeader) {
            if (policy.mode != TServerEncryption::Mode::Mandatory) {
                open(); // only watching: whatever this is, the driver has to make sense of it
                return true;
            }
            refuse(EServerCertificateError::Kind::Unreadable, QStringLiteral("onleesbaar antwoord van de server"));
            return false;
        }
        if (fromServer.size() < length)
            break;
        const QByteArray payload = fromServer.mid(kHeader, length - kHeader);
        // Bit 0 of the status byte marks the last packet of a message. The pre-login answer is
        // evaluated only then, as its options may be spread over several packets.
        const bool last = quint8(fromServer[1]) & 0x01;
        if (!answered) {
            answer += payload;
            if (last) {
                answered = true;
                if (!evaluateAnswer())
                    return false;
            }
        } else if (!readTls(payload)) {
            return false;
        }
        toClient += fromServer.left(length);
        fromServer.remove(0, length);
        // Comes after the current packet has been queued, so that open() puts the remaining bytes
        // behind it. fromServer is empty afterwards, so the loop has no more to do.
        if (passed) {
            open();
            return true;
        }
    }
    return true;
}

// The thread's whole life: wait for the driver, connect to the server, then relay until either
// side ends, a check refuses or the guard is stopped. Only one driver connection is served.
void TServerTlsGuard::State::run()
{
    const auto finish = [this] {
        for (int *fd : {&client, &upstream}) {
            if (*fd >= 0) {
                ::shutdown(*fd, SHUT_RDWR);
                ::close(*fd);
                *fd = -1;
            }
        }
    };

    // The driver's connection.
    for (;;) {
        pollfd fds[] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (fds[0].revents) {
            client = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client >= 0)
                break;
        }
    }
    ::close(listenFd);
    // Tells the destructor that the listening socket is already closed.
    listenFd = -1;
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!connectUpstream()) {
        finish();
        return;
    }

    char buffer[16384];
    bool prepared = false;
    for (;;) {
        // Each side is read only while the queue towards the other side has room, so a slow
        // receiver slows the sender down and memory stays bounded. POLLOUT is asked for only when
        // bytes are waiting; otherwise poll would return at once, over and over.
        pollfd fds[]
            = {{client, short((toServer.size() < kBufferCap ? POLLIN : 0) | (toClient.isEmpty() ? 0 : POLLOUT)), 0},
               {upstream, short((toClient.size() < kBufferCap ? POLLIN : 0) | (toServer.isEmpty() ? 0 : POLLOUT)), 0},
               {stopFd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[2].revents)
            break;
        bool ended = false;
        for (int side = 0; side < 2 && !ended; ++side) {
            const int fd = side == 0 ? client : upstream;
            if (fds[side].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    ended = true;
                    break;
                }
                if (got > 0) {
                    const QByteArray bytes(buffer, int(got));
                    if (!inspecting)
                        (side == 0 ? toServer : toClient) += bytes;
                    else if (side == 1) {
                        fromServer += bytes;
                        // A refusal skips the sending step below, so nothing more is sent to
                        // either side.
                        ended = !readServer();
                    } else if (policy.mode != TServerEncryption::Mode::Mandatory) {
                        toServer += bytes; // only watching: the driver's side is not held
                    } else {
                        fromClient += bytes;
                        ended = !readClient();
                    }
                }
            }
        }
        if (ended)
            break;
        for (int side = 0; side < 2 && !ended; ++side) {
            QByteArray &pending = side == 0 ? toClient : toServer;
            const int fd = side == 0 ? client : upstream;
            while (!pending.isEmpty()) {
                // Sends straight away without waiting for POLLOUT. When the socket is full, the
                // rest stays queued and the next poll asks for POLLOUT. MSG_NOSIGNAL turns a
                // closed peer into an error here, where SIGPIPE would end the whole process.
                const ssize_t sent = ::send(fd, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL);
                if (sent > 0) {
                    pending.remove(0, sent);
                    continue;
                }
                if (sent < 0 && (errno == EAGAIN || errno == EINTR))
                    break;
                ended = true;
                break;
            }
        }
        if (ended)
            break;
        // The driver's pre-login is on its way: the server's answer takes a while.
        if (!prepared && inspecting && (fds[0].revents & POLLIN) && toServer.isEmpty()) {
            // Runs at most once, and on this thread, so the relay stands still meanwhile. That is
            // why it waits until nothing is queued for the server.
            prepare();
            prepared = true;
        }
    }
    finish();
}

// Sets up everything the thread reads before starting it. When this returns, the port is already
// listening, so the driver can connect at once.
TServerTlsGuard::TServerTlsGuard(const Endpoint &endpoint, const TServerEncryption &policy, const QString &server)
    : m_state(std::make_shared<State>())
{
    State &state = *m_state;
    state.policy = policy;
    state.server = server;
    state.endpoint = endpoint;
    state.stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    // Loopback only, on a port of the system's choosing.
    for (const bool v6 : {false, true}) {
        sockaddr_storage address {};
        socklen_t length = 0;
        if (!v6) {
            auto &in = reinterpret_cast<sockaddr_in &>(address);
            in.sin_family = AF_INET;
            in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof in;
        } else {
            auto &in6 = reinterpret_cast<sockaddr_in6 &>(address);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            length = sizeof in6;
        }
        const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 && ::listen(fd, 1) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
            state.listenFd = fd;
            state.address = v6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
            state.port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 &>(address).sin6_port
                                  : reinterpret_cast<sockaddr_in &>(address).sin_port);
            break;
        }
        ::close(fd);
    }
    if (state.listenFd < 0 || state.stopFd < 0) {
        if (state.stopFd >= 0)
            ::close(state.stopFd);
        throw EDatabaseError(QStringLiteral("The encrypted connection cannot be prepared: no loopback port"),
                             {{QStringLiteral("08001"), 0, QStringLiteral("No loopback port for the relay")}});
    }
    // The thread uses the state by reference; that holds because the destructor joins the thread
    // before m_state is released.
    state.thread = std::thread([&state] { state.run(); });
}

// Wakes the thread through the eventfd and waits for it. The descriptors are closed only after the
// join, because the thread may still be polling them and a closed number could be reused elsewhere
// in the process.
TServerTlsGuard::~TServerTlsGuard()
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_state->stopFd, &one, sizeof one);
    m_state->thread.join();
    if (m_state->listenFd >= 0)
        ::close(m_state->listenFd);
    ::close(m_state->stopFd);
}

QString TServerTlsGuard::address() const
{
    return m_state->address;
}

int TServerTlsGuard::port() const
{
    return m_state->port;
}

// Builds a new exception from the stored refusal, adding the pinned fingerprint from the policy.
// Null means only that no check has refused so far; the connection may still be under inspection
// or have failed for another reason.
std::unique_ptr<EServerCertificateError> TServerTlsGuard::refusal() const
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->refusal)
        return nullptr;
    const Refusal &r = *m_state->refusal;
    return std::make_unique<EServerCertificateError>(r.kind, m_state->server, r.detail, r.fingerprint,
                                                     m_state->policy.fingerprint);
}

// Does the slow first use of the crypto library ahead of time, at most once per process and from
// whichever thread comes first. If loading fails nothing is reported here; checkCertificates loads
// again and gives the reason.
void PrepareServerChecks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The digest's tables are built at its first use.
        if (Crypto::load()) {
            [[maybe_unused]] const QString digest = hexFingerprint(QByteArray());
        }
    });
}

// Runs recorded bytes through the same parsing as a live connection, without sockets or a thread,
// and returns whether the checks passed, whether they refused, and what would have been sent to
// the server. No store is prepared, so a certificate check builds its own.
TGuardReplay ReplayGuard(const TServerEncryption &policy, const QString &server, const QByteArray &client,
                         const QByteArray &answer)
{
    TServerTlsGuard::State state;
    state.policy = policy;
    state.server = server;
    if (policy.mode == TServerEncryption::Mode::Mandatory) {
        state.fromClient = client;
        // All the client's bytes are judged before any of the answer. A login among them is thus
        // refused even if the answer would have passed.
        state.readClient();
    } else {
        state.toServer = client;
    }
    if (!state.refused()) {
        state.fromServer = answer;
        state.readServer();
    }
    return {state.passed, state.refused(), state.toServer};
}

// Returns a copy made under the lock, so it can be called while the thread is still working;
// fields that have not been reached yet keep their initial values.
TEncryptionReport TServerTlsGuard::report() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->report;
}

} // namespace molvar::odbc
