#pragma once

#include "MolvarError.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QFileDevice;

// A failure of the FTP client: the server's own reply text, the transport's message, or a local file error.
class EFtpError : public EMolvarError
{
public:
    using EMolvarError::EMolvarError;
};

enum class TFtpTransferType { ASCII, Binary };

// An FTP client with one control connection for the whole session: Connect logs in once, and every directory
// change, listing and transfer after it runs on that same connection until Disconnect or until the server
// closes it. IPv4 only; passive or active data connections.
//
// Every call blocks until it is done, but never longer than the set time-outs: ConnectTimeout for setting up a
// connection, ResponseTimeout for a server reply, and LowSpeedTime for a transfer that moves no data.
//
// Connected() follows reality: it looks at the control socket and, when the server has closed it (an idle
// time-out, a restart), reports false and raises OnDisconnected once.
//
// The password never appears in an error message or an event text: a server reply that repeats it, in any case or
// quoting, is left out whole.
class TFtpClient final : public QObject
{
    Q_OBJECT
public:
    // The largest directory listing that is read (a listing is held in memory whole).
    static constexpr qint64 LargestListing = 8 * 1024 * 1024;

    explicit TFtpClient(QObject *parent = nullptr);
    ~TFtpClient() override;

    TFtpClient(const TFtpClient &) = delete;
    TFtpClient &operator=(const TFtpClient &) = delete;

    // The server: a host name or IPv4 address. Port 21 unless set otherwise.
    QString Host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    int Port() const { return m_port; }
    void setPort(int port) { m_port = port; }
    QString Username() const { return m_username; }
    void setUsername(const QString &username) { m_username = username; }
    void setPassword(const QString &password) { m_password = password; }
    // Passive data connections (the client connects to the server) instead of active ones.
    bool Passive() const { return m_passive; }
    void setPassive(bool passive) { m_passive = passive; }
    // FTP over TLS, asked for explicitly (AUTH TLS) on the control connection, with every data connection
    // protected too. The server's certificate and host name are verified against the system's certificates (and
    // those of ExtraCertificatesFile). Where the libcurl in use cannot protect an active data connection
    // (activeTlsBroken), data connections are passive whatever Passive says. There is no fall-back to plain FTP: a
    // server without TLS, or whose certificate does not verify, fails Connect before the user name and password are
    // sent. Takes effect at the next Connect.
    bool RequireTls() const { return m_requireTls; }
    void setRequireTls(bool required) { m_requireTls = required; }
    // A PEM file of certificate authorities trusted for TLS beside the system's certificate folder, in place of the
    // system's bundle file (empty: the system's alone). Starts as the environment variable MOLVAR_FTPS_CA_FILE
    // names it. An absolute path: a relative one is refused at Connect.
    QString ExtraCertificatesFile() const { return m_extraCertificatesFile; }
    void setExtraCertificatesFile(const QString &path) { m_extraCertificatesFile = path; }
    TFtpTransferType TransferType() const { return m_transferType; }
    void setTransferType(TFtpTransferType type) { m_transferType = type; }

    // Time-outs in seconds.
    int ConnectTimeout() const { return m_connectTimeout; }
    void setConnectTimeout(int seconds) { m_connectTimeout = seconds; }
    int ResponseTimeout() const { return m_responseTimeout; }
    void setResponseTimeout(int seconds) { m_responseTimeout = seconds; }
    int LowSpeedTime() const { return m_lowSpeedTime; }
    void setLowSpeedTime(int seconds) { m_lowSpeedTime = seconds; }

    // Whether the libcurl in use leaves active data connections without TLS (7.87 and 7.88).
    static bool activeTlsBroken();

    // Splits "host" or "host:port" as the settings hold it. Throws EFtpError for an empty host, a host that is no
    // host name or IPv4 address, or a port outside 1..65535.
    static void ParseServer(const QString &server, QString &host, int &port);

    // Whether the control connection is open. When the server has closed it, the connection is dropped here and
    // OnDisconnected raised.
    bool Connected();

    // Opens the control connection and logs in. Throws EFtpError when the server cannot be reached or refuses
    // the login; the client is then not connected.
    void Connect();
    // Changes the current remote directory ("/" is the server's root). Throws EFtpError when refused.
    void ChangeDir(const QString &directory);
    // The detailed listing (LIST) of the current remote directory: the server's lines as they come, without
    // line ends.
    QStringList List();
    // Fetches a file of the current remote directory into a local file.
    //  - The local file exists and canResume: the transfer restarts at the local file's length and continues it
    //    (a server without restart support refuses, and nothing is written).
    //  - The local file exists, no resume and not canOverwrite: refused, nothing written.
    //  - Otherwise the file is written whole.
    // Either way the result is written under a temporary name in the same folder (a resumed transfer into a copy
    // of the local file) that takes the final name only when the transfer has ended without error: a failed or
    // short transfer leaves the local file as it was, and no file where there was none. A transfer shorter than
    // the size the server announced (its SIZE reply or the "(N bytes)" of its opening reply) is a failure.
    void Get(const QString &remoteName, const QString &localPath, bool canOverwrite, bool canResume);
    // Logs out (QUIT) and closes the control connection; does nothing when not connected.
    void Disconnect();

    // How many control connections the client has opened so far (one per login when all is well).
    int ConnectionsOpened() const { return m_connectionsOpened; }

signals:
    void OnConnected();
    void OnAfterClientLogin();
    void OnNeedAccount();
    void OnBannerWarning(const QString &text);
    void OnRetrievedDir();
    void OnDisconnected();
    void OnStatus(const QString &text);

private:
    struct Session;

    QByteArray urlFor(const QString &name) const;
    QByteArray encodeName(const QString &name) const;
    void requireConnected();
    void requireRestart();
    static qint64 copyInto(const QString &path, QFileDevice &target);
    void perform(const QByteArray &url);
    void applyTransportSecurity(const QByteArray &trustedCertificates);
    QByteArray trustedCertificates() const;
    QString tlsFailureText(int code) const;
    [[noreturn]] void fail(int code);
    void dropConnection();
    void serverLine(const QByteArray &line);
    QString mask(QString text) const;
    bool socketAlive() const;

    QString m_host;
    int m_port = 21;
    QString m_username;
    QString m_password;
    bool m_passive = false;
    bool m_requireTls = false;
    QString m_extraCertificatesFile;
    TFtpTransferType m_transferType = TFtpTransferType::ASCII;
    int m_connectTimeout = 15;
    int m_responseTimeout = 30;
    int m_lowSpeedTime = 30;

    std::unique_ptr<Session> m_session;
    bool m_connected = false;
    bool m_loggingIn = false;
    bool m_latin1Names = false;
    QString m_directory; // the current remote directory
    int m_connectionsOpened = 0;
};
