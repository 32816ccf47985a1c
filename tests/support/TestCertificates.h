#pragma once

#include <QString>
#include <QTemporaryDir>

// The certificates of a test FTP server over TLS, made by tests/support/make_certificates.py in a temporary
// folder: "ca" (an authority of its own, trusted through an extra certificate file), "server" (127.0.0.1 and
// localhost, issued by ca), "other-host" (other.example, issued by ca), "self-signed" (127.0.0.1, issued by
// itself) and "expired" (as server, but its time ended yesterday).
class TestCertificates final
{
public:
    // Makes them; false on failure, errorString() then says why.
    bool make();
    QString certificate(const QString &name) const { return m_dir.filePath(name + QStringLiteral(".pem")); }
    QString key(const QString &name) const { return m_dir.filePath(name + QStringLiteral(".key")); }
    QString errorString() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QString m_error;
};
