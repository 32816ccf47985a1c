#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "PythonPeerProcess.h"

#include <memory>

// Starts a real FTP server (tests/support/ftp_server.py, pyftpdlib under /usr/bin/python3) on a free port of
// 127.0.0.1, serving a fresh temporary folder as its root "/". The process ends with this object, and on its own
// when the test process dies (it watches its stdin).
//
// Set MOLVAR_FTP_VERBOSE=1 to see the server's log on stderr.
class FtpServer final
{
public:
    // Faults the server is asked to show; see ftp_server.py.
    struct Options
    {
        QString user = QStringLiteral("scripts");
        QString password = QStringLiteral("Ftp-Geheim-7");
        double idleTimeout = 0; // seconds; 0: the server's own default (300)
        QStringList refuse; // RETR answered 550
        QStringList dropOn; // RETR drops the session part-way
        bool dropListing = false; // LIST of the root drops the session after its first line
        bool noRest = false;
        QStringList extraLines; // raw lines at the start of every root listing
        bool echoPassword = false;
        QStringList unknown; // commands the server lacks ("EPSV", "EPRT", "SIZE"): answered 500
        QStringList shortOn; // RETR sends half the file and reports it complete (226)
        QStringList stallOn; // RETR sends 64 KiB, then nothing while the data connection stays open
        bool announceSize = false; // the opening reply of a RETR names its bytes: "(N bytes)"
        bool refuseRoot = false; // "CWD /" answered 550
        // A failed login is answered "530 " and this text, "%P" replaced by the password given, "%U" by it in capitals
        // (a server that echoes it, or sends escape sequences).
        QString loginReply;
        qint64 listingBytes = 0; // LIST of the root sends this many bytes of entries (0: the folder's)
        // FTP over TLS with this certificate and key (PEM files), required on every connection; none: plain FTP.
        QString tlsCertificate;
        QString tlsKey;
        QString tlsMaxVersion; // "1.0" or "1.1": TLS up to that old version only, as an old server offers it
    };

    FtpServer();
    explicit FtpServer(Options options);
    ~FtpServer();

    FtpServer(const FtpServer &) = delete;
    FtpServer &operator=(const FtpServer &) = delete;

    // Starts the server and waits (at most 15 s) until it listens. False on failure; errorString() says why.
    bool start();
    void stop();

    int port() const { return m_port; }
    // "127.0.0.1:<port>", as the setting P_FTPSERVER holds it.
    QString server() const;
    QString user() const { return m_options.user; }
    QString password() const { return m_options.password; }
    // The folder served as "/".
    QString root() const;
    // The words of the commands the server has received so far (USER, PASS, AUTH, ...), in order.
    QStringList receivedCommands() const;
    // Writes a file into the root.
    bool putFile(const QString &name, const QByteArray &content) const;
    QString errorString() const { return m_error; }

    static QString scriptPath();

private:
    Options m_options;
    std::unique_ptr<QTemporaryDir> m_dir;
    QTemporaryDir m_logDir;
    PythonPeerProcess m_process;
    int m_port = 0;
    QString m_error;
};
