#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "PythonPeerProcess.h"

#include <memory>

// Starts the test HTTP server (tests/support/http_server.py) on a free port of 127.0.0.1, serving the files of a
// folder of its own; with https, it makes a self-signed certificate for 127.0.0.1 with openssl first. The process
// ends with this object, and on its own when the test process dies (it watches its stdin).
class HttpTestServer final
{
public:
    // With https and a `certificateName`, the certificate names that host instead of 127.0.0.1.
    explicit HttpTestServer(bool https = false, QString certificateName = {});
    ~HttpTestServer();

    HttpTestServer(const HttpTestServer &) = delete;
    HttpTestServer &operator=(const HttpTestServer &) = delete;

    // Starts the server and waits (at most 15 s) until it listens. False on failure; errorString() says why.
    bool start();
    void stop();

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" (or https), without a trailing "/".
    QString baseUrl() const;
    // baseUrl() + "/" + path.
    QString url(const QString &path) const;
    // The folder whose files are served.
    QString root() const;
    // Writes a file into the served folder; returns its full path.
    QString addFile(const QString &name, const QByteArray &content) const;
    // The certificate a client must trust (https only).
    QString certificateFile() const;
    // The requests received so far, one line each: method, path, version, then the headers separated by tabs.
    QStringList requests() const;
    QString errorString() const { return m_error; }

    static QString scriptPath();

private:
    bool makeCertificate();

    bool m_https;
    QString m_certificateName;
    std::unique_ptr<QTemporaryDir> m_dir;
    PythonPeerProcess m_process;
    int m_port = 0;
    QString m_error;
};
