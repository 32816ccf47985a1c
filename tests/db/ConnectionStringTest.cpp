/*
 * Checks how OLE DB connection strings are parsed and turned into ODBC strings for a SQL Server
 * driver; no connection is opened. Plain translations and encryption keywords run as tables of
 * cases, each compared with the complete ODBC string, so key order and punctuation count. Separate
 * tests cover the brace rules of older FreeTDS, the parser itself, and the refusal of input that
 * is malformed or asks for something that cannot be honoured. The way back is covered too:
 * ConnectionStringValue and BuildConnectionString write text from which TOleDbConnectionString
 * must read the same values.
 */
#include "ConnectionString.h"
#include "DatabaseError.h"
#include "OleDbConnectionString.h"

#include <gtest/gtest.h>

namespace {

const TOdbcSettings freeTds {QStringLiteral("FreeTDS")};

struct Translation
{
    // Becomes the name of the test case, so it must be unique within the table and hold only
    // characters GoogleTest allows in a name.
    const char *name;
    QString oleDb;
    QString odbc;
};

class Translate : public ::testing::TestWithParam<Translation>
{
};

TEST_P(Translate, GivesTheOdbcString)
{
    EXPECT_EQ(odbcConnectionString(GetParam().oleDb, freeTds), GetParam().odbc);
}

// The settings and driver that end an ordinary ODBC string. The driver comes last, except where
// that would let a value ending in "}" swallow it.
const QString tail = QStringLiteral(";TDS_Version=7.4;ClientCharset=UTF-8;DRIVER={FreeTDS}");

// What the less obvious rows pin down: a plain host gets Port=1433, a named instance gets no Port,
// and an explicit port drops the instance, so "db.example\INST, 2000" becomes
// Server={db.example};Port=2000. "(local)" becomes localhost and a "tcp:" prefix goes. An empty
// password is still written as PWD={}, but an empty catalog is left out. Only a closing brace is
// doubled: x}y{z is written {x}}y{z}. When a key is repeated, the last one counts. Values that
// contain ";Server=" or "};DRIVER=" must stay inside their own braces.
INSTANTIATE_TEST_SUITE_P(
    Table, Translate,
    ::testing::Values(
        Translation {"ToolDefaults",
                     "Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=sa;Initial Catalog=master;"
                     "Data Source=localhost",
                     "Server={localhost};Port=1433;UID={sa};PWD={};Database={master}" + tail},
        Translation {"NamedInstance", "User ID=sa;Password=pw;Initial Catalog=master;Data Source=PC01\\SQLEXPRESS",
                     "Server={PC01\\SQLEXPRESS};UID={sa};PWD={pw};Database={master}" + tail},
        Translation {"HostAndPort", "User ID=sa;Password=pw;Data Source=127.0.0.1,14330",
                     "Server={127.0.0.1};Port=14330;UID={sa};PWD={pw}" + tail},
        Translation {"PortWinsOverInstance", "Data Source=db.example\\INST, 2000",
                     "Server={db.example};Port=2000" + tail},
        Translation {"LocalServer", "Data Source=(local);User ID=sa", "Server={localhost};Port=1433;UID={sa}" + tail},
        Translation {"TcpPrefix", "Data Source=tcp:server7,1500", "Server={server7};Port=1500" + tail},
        Translation {"DoubleQuotedWithSemicolon", "Password=\"a;b\";Data Source=h",
                     "Server={h};Port=1433;PWD={a;b}" + tail},
        Translation {"DoubledDoubleQuotes", "Password=\"say \"\"hi\"\"\";Data Source=h",
                     "Server={h};Port=1433;PWD={say \"hi\"}" + tail},
        Translation {"SingleQuotedWithDoubledQuote", "Password='it''s';Data Source=h",
                     "Server={h};Port=1433;PWD={it's}" + tail},
        Translation {"QuotedBlanksKept", "Password=\"  pw \";Data Source=h", "Server={h};Port=1433;PWD={  pw }" + tail},
        Translation {"BareValuesTrimmed", "  User ID =  sa  ; Data Source = h ",
                     "Server={h};Port=1433;UID={sa}" + tail},
        Translation {"ClosingBraceDoubled", "Password=x}y{z;Initial Catalog=MOLVAR_{1};Data Source=h",
                     "Server={h};Port=1433;PWD={x}}y{z};Database={MOLVAR_{1}}}" + tail},
        Translation {"HostilePasswordStaysThePassword", "Password=\"x;Server=evil\";User ID=sa;Data Source=good",
                     "Server={good};Port=1433;UID={sa};PWD={x;Server=evil}" + tail},
        Translation {"HostileBracedPassword", "Password=\"};DRIVER={evil\";Data Source=good",
                     "Server={good};Port=1433;PWD={}};DRIVER={evil}" + tail},
        Translation {"KeysIgnoreCaseAndLastWins", "user id=first;USER ID=second;Data Source=a;data source=b",
                     "Server={b};Port=1433;UID={second}" + tail},
        Translation {"EmptyCatalogLeftOut", "Initial Catalog=;Data Source=h", "Server={h};Port=1433" + tail},
        Translation {"NonAsciiKept", "Password=\"wachtwoord€é\";Data Source=h",
                     "Server={h};Port=1433;PWD={wachtwoord€é}" + tail}),
    [](const ::testing::TestParamInfo<Translation> &info) { return std::string(info.param.name); });

// FreeTDS before 1.4 takes "}" inside braces as it is, while the driver manager still reads "}}" as one "}".
TEST(ConnectionString, UndoubledBracesForOlderFreeTds)
{
    TOdbcSettings older {QStringLiteral("FreeTDS")};
    older.braces = TOdbcSettings::Braces::Undoubled;
    // The password goes in as OLE DB text, so the caller adds any quotes it needs; the expected
    // strings hold the unquoted value.
    const auto translate = [&](const QString &password) {
        return odbcConnectionString(QStringLiteral("Data Source=h;Password=") + password, older);
    };
    // The quoted text reads as p;w'"}x{ because a doubled quote stands for one; in braces that
    // becomes {p;w'"}x{}, with the inner "}" left single.
    EXPECT_EQ(translate(QStringLiteral("\"p;w'\"\"}x{\"")),
              QStringLiteral("Server={h};Port=1433;PWD={p;w'\"}x{}") + tail);
    EXPECT_EQ(translate(QStringLiteral("a}b")), QStringLiteral("Server={h};Port=1433;PWD={a}b}") + tail);
    // Last, the driver would vanish into a value that ends in "}" as the driver manager reads it: it goes first.
    EXPECT_EQ(translate(QStringLiteral("a}")),
              QStringLiteral("DRIVER={FreeTDS};Server={h};Port=1433;PWD={a}};TDS_Version=7.4;ClientCharset=UTF-8"));
    EXPECT_EQ(translate(QStringLiteral("\"x;Server=evil\"")),
              QStringLiteral("Server={h};Port=1433;PWD={x;Server=evil}") + tail);

    // Values that one of the two readers would split into other keys are refused, never sent.
    const QStringList refused = {QStringLiteral("\"} ;DRIVER={nothing}\""), QStringLiteral("\"a};DSN=x\""),
                                 QStringLiteral("\"x}};DRIVER={/tmp/lib.so}\"")};
    // Each password has a "}" followed by a semicolon and another key, with nothing, a blank or a
    // second "}" in between. Written as {a};DSN=x}, the value could end after the a, which would
    // turn DSN into a key of its own.
    for (const QString &password : refused) {
        try {
            const QString odbc = translate(password);
            ADD_FAILURE() << "accepted " << qPrintable(password) << " as " << qPrintable(odbc);
        } catch (const EDatabaseError &error) {
            EXPECT_TRUE(error.message().contains(QLatin1String("cannot be passed safely")))
                << qPrintable(error.message());
        }
    }
}

TEST(ConnectionString, DriverComesFromTheSettings)
{
    const TOdbcSettings other {QStringLiteral("ODBC Driver 18 for SQL Server")};
    EXPECT_EQ(odbcConnectionString(QStringLiteral("Data Source=h"), other),
              QStringLiteral(
                  "Server={h};Port=1433;TDS_Version=7.4;ClientCharset=UTF-8;DRIVER={ODBC Driver 18 for SQL Server}"));
}

TEST(ConnectionString, EnvironmentOverridesTheDefaultDriver)
{
    qputenv("MOLVAR_ODBC_DRIVER", "TDS test driver");
    EXPECT_EQ(TOdbcSettings().driver, QStringLiteral("TDS test driver"));
    // The second construction has to see the change, so the variable must be read each time and
    // not cached. It belongs to the whole process, so leaving it set would change the default
    // driver for later tests.
    qunsetenv("MOLVAR_ODBC_DRIVER");
    EXPECT_EQ(TOdbcSettings().driver, QStringLiteral("FreeTDS"));
}

TEST(ConnectionString, ValuesReadBackAsWritten)
{
    const TOleDbConnectionString parsed(
        QStringLiteral("Provider=SQLOLEDB.1;Password=\"p;w\"\"d\";Persist Security Info=True;User ID=sa"));
    EXPECT_EQ(parsed.value(QStringLiteral("password")), QStringLiteral("p;w\"d"));
    EXPECT_EQ(parsed.value(QStringLiteral("PROVIDER")), QStringLiteral("SQLOLEDB.1"));
    EXPECT_TRUE(parsed.contains(QStringLiteral("persist security info")));
    EXPECT_FALSE(parsed.contains(QStringLiteral("Initial Catalog")));
    // A doubled "=" in a key stands for one "=" of its name, and the first single one ends the
    // key: Pass==word=x is the key Pass=word with the value x.
    EXPECT_EQ(TOleDbConnectionString(QStringLiteral("Pass==word=x")).value(QStringLiteral("Pass=word")),
              QStringLiteral("x"));
    EXPECT_EQ(parsed.keys(),
              QStringList({QStringLiteral("Provider"), QStringLiteral("Password"),
                           QStringLiteral("Persist Security Info"), QStringLiteral("User ID")}));
}

TEST(ConnectionString, ToolQuotingRoundTrips)
{
    // Chosen to break naive quoting: separators, both kinds of quote, alone and together, blanks
    // at either end that a bare value would lose, text that looks like further keys, and nothing
    // at all.
    const QStringList values = {QStringLiteral("plain"),          QStringLiteral("a;b"),
                                QStringLiteral("\"quoted\""),     QStringLiteral("it's"),
                                QStringLiteral(" lead"),          QStringLiteral("trail "),
                                QStringLiteral("x;Server=evil"),  QStringLiteral("}{;'\"=="),
                                QStringLiteral("';Password=\"x"), QString()};
    for (const QString &value : values) {
        // User ID and Data Source follow the password, so a value that ended too early or too late
        // would show up as a wrong result for one of them.
        const QString text = QStringLiteral("Provider=SQLOLEDB.1;Password=") + ConnectionStringValue(value)
            + QStringLiteral(";User ID=sa;Data Source=h");
        const TOleDbConnectionString parsed(text);
        EXPECT_EQ(parsed.value(QStringLiteral("Password")), value) << qPrintable(text);
        EXPECT_EQ(parsed.value(QStringLiteral("User ID")), QStringLiteral("sa")) << qPrintable(text);
        EXPECT_EQ(parsed.value(QStringLiteral("Data Source")), QStringLiteral("h")) << qPrintable(text);
    }
}

TEST(ConnectionString, MalformedStringsAreRejected)
{
    // In order: a quote never closed, text after a closing quote, a key without "=", an empty key,
    // a port that is no number, and a port above 65535.
    const QStringList bad = {QStringLiteral("Password=\"never closed;Data Source=h"),
                             QStringLiteral("Password='x'y;Data Source=h"),
                             QStringLiteral("Data Source"),
                             QStringLiteral("=value"),
                             QStringLiteral("Data Source=h,notaport"),
                             QStringLiteral("Data Source=h,70000")};
    for (const QString &text : bad) {
        try {
            odbcConnectionString(text, freeTds);
            ADD_FAILURE() << "accepted: " << qPrintable(text);
        } catch (const EDatabaseError &error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Invalid connection string")))
                << qPrintable(error.message());
        }
    }
}

// The encryption keywords with Microsoft's values, and what the driver is told.
struct EncryptionCase
{
    const char *name;
    QString keys;
    QString odbcEncryption; // empty: no Encryption key
    // What encryption() reports. An absent keyword and an explicit Optional give the same mode,
    // though only the latter writes an Encryption key.
    TServerEncryption::Mode mode;
    bool trust;
    // Set as soon as the fingerprint key is present, even when its value is empty, as in
    // PinToBeAsked.
    bool pinned;
};

class EncryptionKeywords : public ::testing::TestWithParam<EncryptionCase>
{
};

TEST_P(EncryptionKeywords, MapOntoTheDriver)
{
    const EncryptionCase &c = GetParam();
    const TOleDbConnectionString parsed(QStringLiteral("Data Source=h;") + c.keys);
    // The Encryption key belongs between the server and the tail: "Encrypt=yes" gives
    // Server={h};Port=1433;Encryption=require and then the tail.
    const QString expected = QStringLiteral("Server={h};Port=1433")
        + (c.odbcEncryption.isEmpty() ? QString() : QStringLiteral(";Encryption=") + c.odbcEncryption) + tail;
    EXPECT_EQ(parsed.toOdbc(freeTds), expected);
    const TServerEncryption encryption = parsed.encryption();
    EXPECT_EQ(encryption.mode, c.mode);
    EXPECT_EQ(encryption.trustServerCertificate, c.trust);
    EXPECT_EQ(encryption.pinned, c.pinned);
}

// Optional, no and false become request; Mandatory, yes and true become require; case does not
// matter. Trust and the pin change only what encryption() reports, not the ODBC string. A host
// name is accepted where encryption is mandatory and the certificate is not simply trusted, but it
// leaves no trace in the ODBC string either.
INSTANTIATE_TEST_SUITE_P(
    Table, EncryptionKeywords,
    ::testing::Values(
        EncryptionCase {"NoneGiven", "", "", TServerEncryption::Mode::Optional, false, false},
        EncryptionCase {"Optional", "Use Encryption for Data=Optional", "request", TServerEncryption::Mode::Optional,
                        false, false},
        EncryptionCase {"No", "Encrypt=no", "request", TServerEncryption::Mode::Optional, false, false},
        EncryptionCase {"FalseWithTrust", "Use Encryption for Data=false;Trust Server Certificate=true", "request",
                        TServerEncryption::Mode::Optional, true, false},
        EncryptionCase {"Mandatory", "Use Encryption for Data=Mandatory", "require", TServerEncryption::Mode::Mandatory,
                        false, false},
        EncryptionCase {"YesChecked", "Encrypt=yes;TrustServerCertificate=no;HostNameInCertificate=db.example",
                        "require", TServerEncryption::Mode::Mandatory, false, false},
        EncryptionCase {"TrueTrusted", "Use Encryption for Data=TRUE;Trust Server Certificate=Yes", "require",
                        TServerEncryption::Mode::Mandatory, true, false},
        EncryptionCase {
            "Pinned",
            "Use Encryption for Data=Mandatory;Trust Server Certificate=True;Server Certificate SHA256="
            "ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89",
            "require", TServerEncryption::Mode::Mandatory, true, true},
        EncryptionCase {"PinToBeAsked", "Use Encryption for Data=Mandatory;Server Certificate SHA256=", "require",
                        TServerEncryption::Mode::Mandatory, false, true}),
    [](const ::testing::TestParamInfo<EncryptionCase> &info) { return std::string(info.param.name); });

TEST(ConnectionString, EncryptionThatCannotBeHonouredIsRefused)
{
    // Refused are modes that are not supported or not known; a trust value that is neither yes nor
    // no; demands on the certificate while encryption is not mandatory; a host name to check
    // combined with trusting the certificate; text that is no fingerprint; and a server
    // certificate given as a file. The combination often decides: trust with encryption off and a
    // host name with trust off are both accepted in the table above.
    const QStringList refused = {
        QStringLiteral("Use Encryption for Data=Strict"),
        QStringLiteral("Use Encryption for Data=sometimes"),
        QStringLiteral("Use Encryption for Data=Mandatory;Trust Server Certificate=maybe"),
        QStringLiteral("Use Encryption for Data=Optional;Trust Server Certificate=False"),
        QStringLiteral("Host Name In Certificate=db.example"),
        QStringLiteral("Use Encryption for Data=Mandatory;Trust Server Certificate=True;Host Name In Certificate=x"),
        QStringLiteral("Certificate Authority File=/etc/ca.pem"),
        QStringLiteral("Server Certificate SHA256=AB"),
        QStringLiteral("Use Encryption for Data=Mandatory;Server Certificate SHA256=not-a-fingerprint"),
        QStringLiteral("Use Encryption for Data=Mandatory;Server Certificate=/etc/server.cer"),
    };
    for (const QString &keys : refused) {
        try {
            const QString odbc = odbcConnectionString(QStringLiteral("Data Source=h;") + keys, freeTds);
            ADD_FAILURE() << "accepted " << qPrintable(keys) << " as " << qPrintable(odbc);
        } catch (const EDatabaseError &error) {
            EXPECT_TRUE(error.message().contains(QLatin1String("cannot be honoured"))) << qPrintable(error.message());
        }
    }
}

TEST(ConnectionString, FingerprintsAreNormalised)
{
    // The normal form: 32 bytes as upper-case hex pairs with a colon between them, 95 characters.
    const QString normal = QStringLiteral("AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
                                          "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");
    EXPECT_EQ(TServerEncryption::normalisedFingerprint(normal.toLower()), normal);
    EXPECT_EQ(TServerEncryption::normalisedFingerprint(QString(normal).remove(u':')), normal);
    EXPECT_EQ(TServerEncryption::normalisedFingerprint(QString(normal).replace(u':', u' ')), normal);
    // 60 characters are 20 pairs with their colons, too few for SHA-256; an empty result means the
    // text is no fingerprint.
    EXPECT_TRUE(TServerEncryption::normalisedFingerprint(normal.left(60)).isEmpty());
    EXPECT_TRUE(TServerEncryption::normalisedFingerprint(QString(normal).replace(0, 1, u'G')).isEmpty());
}

// What the tool's settings add to its connection string.
TEST(ConnectionString, SettingsGiveTheEncryptionKeys)
{
    const TConnectionSettings settings {QStringLiteral("pw"), QStringLiteral("sa"), QStringLiteral("master"),
                                        QStringLiteral("db.example")};
    const QString base = BuildConnectionString(settings);
    EXPECT_FALSE(base.contains(QLatin1String("Encryption")));

    TConnectionEncryption encryption;
    encryption.mode = TSqlEncryption::Verplicht;
    // The blank and the semicolon test the quoting of the path; written bare, the value would end
    // at "ca".
    encryption.authorityFile = QStringLiteral("/etc/molvar/site ca;1.pem");
    TServerEncryption asked = TOleDbConnectionString(BuildConnectionString(settings, encryption)).encryption();
    EXPECT_EQ(asked.mode, TServerEncryption::Mode::Mandatory);
    EXPECT_FALSE(asked.trustServerCertificate);
    EXPECT_EQ(asked.authorityFile, encryption.authorityFile);
    EXPECT_FALSE(asked.pinned);

    // The same object goes on with authorityFile still filled in; in this mode the path has to
    // stay out of the string, as the last check shows.
    encryption.mode = TSqlEncryption::Vastgezet;
    encryption.fingerprint = QStringLiteral("ab").repeated(32);
    asked = TOleDbConnectionString(BuildConnectionString(settings, encryption)).encryption();
    EXPECT_EQ(asked.mode, TServerEncryption::Mode::Mandatory);
    EXPECT_TRUE(asked.trustServerCertificate);
    EXPECT_TRUE(asked.pinned);
    EXPECT_EQ(asked.fingerprint, TServerEncryption::normalisedFingerprint(encryption.fingerprint));
    EXPECT_TRUE(asked.authorityFile.isEmpty());
}

} // namespace
