#pragma once

// The encryption of the connection to SQL Server: what the connection string asks for, and the guard that holds
// the driver's connection to it.
//
// The ODBC driver (FreeTDS 1.3) can only be told to require TLS; it then still accepts a server that encrypts only
// the login, and it checks a certificate only through a freetds.conf section. So where the whole session must be
// encrypted, the driver connects through a relay of this process on loopback that reads the server's side of the
// driver's own connection: the PRELOGIN answer must promise encryption (ON or REQ), and the server's certificate,
// which TLS 1.2 and older send in clear, must pass the checks asked for (the authorities and the host name, or a
// kept fingerprint). Until both have passed, only PRELOGIN packets of the driver reach the server, so the login
// (LOGIN7) is never sent to a server that failed them. Once they have passed, the relay forwards the bytes
// unchanged; the driver's own TLS handshake proves that the server holds the certificate's key.

#include "DatabaseError.h"
#include "OleDbConnectionString.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace molvar::odbc {
struct Endpoint;
}

// Why the guard cut a connection before the login. The driver's connection failed; the password was not sent.
class EServerCertificateError final : public EDatabaseError
{
public:
    enum class Kind {
        NoEncryption, // the server does not do TLS
        LoginOnly, // the server encrypts only the login
        Unreadable, // no certificate could be read (TLS 1.3, resumption, malformed packets)
        Untrusted, // no trusted authority vouches for the certificate (or it is expired, ...)
        WrongHost, // the certificate is for another name
        UnknownPin, // pinned without a fingerprint yet: the person must decide
        ChangedPin, // another certificate than the pinned one
    };

    EServerCertificateError(Kind kind, const QString &server, const QString &detail, const QString &fingerprint,
                            const QString &expected);

    Kind kind() const { return m_kind; }
    QString server() const { return m_server; }
    QString fingerprint() const { return m_fingerprint; } // of the certificate the server showed, when read
    QString expected() const { return m_expected; } // the pinned one

    // The question put at the first connection of a pinned server (No is the default answer).
    static QString TrustQuestion(const QString &server, const QString &fingerprint);

private:
    Kind m_kind;
    QString m_server;
    QString m_fingerprint;
    QString m_expected;
};

// What an open connection's encryption is, as far as the guard saw it (see TADOConnection::Encryption()).
struct TEncryptionReport
{
    bool observed = false; // false: the connection did not go through the guard, nothing is known
    bool wholeSession = false; // the server agreed to encrypt the whole session
    bool loginOnly = false; // the server encrypts only the login
    enum class Check { None, Authority, Pin, AuthorityAndPin };
    Check check = Check::None;
    QString fingerprint; // the server certificate's SHA-256, when one was read
    QString authorityFile; // the further authorities used, when any
    QString hostName; // the name checked
};

namespace molvar::odbc {

// The relay in front of one end point of the server, for one connection of the driver. It listens on 127.0.0.1
// (or ::1 for an IPv6 server) on a port of its own, takes the first connection, and relays it to the server for
// as long as both sides keep it open. A policy that is not Mandatory only watches (for the report).
class TServerTlsGuard final
{
public:
    // server: the host as the person wrote it (for messages and the host-name check).
    TServerTlsGuard(const Endpoint &endpoint, const TServerEncryption &policy, const QString &server);
    ~TServerTlsGuard(); // cuts both sides and ends the thread
    TServerTlsGuard(const TServerTlsGuard &) = delete;
    TServerTlsGuard &operator=(const TServerTlsGuard &) = delete;

    QString address() const; // numeric, for the driver
    int port() const;

    // After the driver's connect returned: the refusal, when the guard cut the connection (nullptr otherwise).
    std::unique_ptr<EServerCertificateError> refusal() const;
    TEncryptionReport report() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Readies what every check of a server certificate needs once per process (OpenSSL's configuration, its digest
// and certificate tables), which costs milliseconds at its first use. Safe to call from any thread, any number of
// times; the guard calls it itself.
void PrepareServerChecks();

// The guard's reading of one conversation without sockets (for the fuzz target): the driver's bytes, then the
// server's. toServer is what would have reached the server; passed: the checks passed, refused: the guard cut it.
struct TGuardReplay
{
    bool passed = false;
    bool refused = false;
    QByteArray toServer;
};
TGuardReplay ReplayGuard(const TServerEncryption &policy, const QString &server, const QByteArray &client,
                         const QByteArray &answer);

} // namespace molvar::odbc
