#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The encryption asked for by an OLE DB connection string (Microsoft's keywords "Use Encryption for Data",
// "Trust Server Certificate" and "Host Name In Certificate", and this kit's "Certificate Authority File" and
// "Server Certificate SHA256").
struct TServerEncryption
{
    // Optional: the driver asks for TLS, the server decides (SQL Server then encrypts at least the login whenever
    // it has a certificate); nothing is checked. Mandatory: the whole session in TLS, or no connection at all.
    enum class Mode { Optional, Mandatory };
    Mode mode = Mode::Optional;
    // Whether Optional was asked for in so many words (the driver is then told to ask for TLS whatever its
    // configuration says).
    bool explicitOptional = false;
    // Mandatory: the certificate is checked against the system's authorities and authorityFile, and its name
    // against hostName, unless trustServerCertificate is set.
    bool trustServerCertificate = false;
    QString hostName; // "Host Name In Certificate"; empty: the host of the data source
    QString authorityFile; // a PEM file of further trusted authorities
    // Mandatory: the SHA-256 fingerprint the certificate must have (pinned). pinned with an empty fingerprint: the
    // certificate is read and refused, so that the person can be asked whether to trust it.
    bool pinned = false;
    QString fingerprint; // normalised: upper-case hex pairs joined by ":"

    // The fingerprint as written by hand (hex, with or without ":" or spaces, any case) in the normalised form;
    // empty when it is not 32 bytes of hex.
    static QString normalisedFingerprint(const QString &text);
};

// Settings of the ODBC layer.
struct TOdbcSettings
{
    // Name of the ODBC driver as registered with the driver manager. Defaults to the environment variable
    // MOLVAR_ODBC_DRIVER when set, otherwise "FreeTDS" (the name Debian's tdsodbc registers).
    QString driver = defaultDriver();

    // How the driver reads a "}" inside a braced value. The ODBC rule doubles it ("}}"); FreeTDS before 1.4 takes
    // the value up to the first "}" that a ";" or the end follows, with every other "}" as it is. Detect lets
    // TADOConnection ask the driver once per process; a pure translation treats it as Doubled.
    enum class Braces { Detect, Doubled, Undoubled };
    Braces braces = Braces::Detect;

    // UDP port of the SQL Server Browser, asked for the TCP port of a named instance ("host\instance").
    int browserPort = 1434;

    static QString defaultDriver();
};

// An OLE DB connection string: "Key=Value;" pairs. A value may be enclosed in double quotes (a doubled "" inside
// stands for one quote) or in single quotes (doubled ''); a bare value is trimmed. Keys are compared without
// regard to case, and the last occurrence of a key wins. Parsing a malformed string raises EDatabaseError.
class TOleDbConnectionString final
{
public:
    TOleDbConnectionString() = default;
    explicit TOleDbConnectionString(const QString &text);

    bool contains(const QString &key) const;
    QString value(const QString &key) const; // empty when absent
    QStringList keys() const; // in order of first appearance, as written

    // Where "Data Source" points: host (a name or an address; "", "." and "(local)" read as "localhost"), the
    // instance name of "host\instance", and the port of "host,port" (a port wins over an instance). port is 0
    // when none is given. Raises EDatabaseError for a port that is no number from 1 to 65535.
    struct DataSource
    {
        QString host;
        QString instance;
        int port = 0;
    };
    DataSource dataSource() const;

    // The ODBC connection string for SQLDriverConnect: Server/Port from "Data Source" (host, host\instance,
    // host,port), UID from "User ID", PWD from "Password", Database from "Initial Catalog", TDS_Version=7.4,
    // ClientCharset=UTF-8, Encryption=require for a mandatory encryption (request for an optional one asked for
    // in so many words) and, last, DRIVER. Every value is carried in ODBC braces, so no value can add or change a
    // key: the result is read back the way the driver and the driver manager read it, and a value that either would
    // read otherwise (possible only with Braces::Undoubled and a "}" in it) raises EDatabaseError instead.
    QString toOdbc(const TOdbcSettings &settings = {}) const;
    // The encryption the string asks for. Raises EDatabaseError for a value the kit cannot honour (an unknown word,
    // "Strict", a certificate check asked for without a mandatory encryption, ...): nothing is ever dropped.
    TServerEncryption encryption() const;

    // The same, for a server already found: Server is the given address and Port the given port.
    QString toOdbc(const TOdbcSettings &settings, const QString &address, int port) const;

private:
    QList<QPair<QString, QString>> m_pairs; // key as written (last spelling), value
};

// The ODBC value form: {value}, with every "}" doubled unless the driver reads them undoubled.
QString odbcBraced(const QString &value, TOdbcSettings::Braces braces = TOdbcSettings::Braces::Doubled);

// Shorthand for TOleDbConnectionString(oleDb).toOdbc(settings).
QString odbcConnectionString(const QString &oleDb, const TOdbcSettings &settings = {});
