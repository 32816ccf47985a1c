// The encryption of the connection to SQL Server, seen from a recording relay between the kit and the stand-in:
// what crosses in clear by default and under a mandatory encryption, and that every refusal cuts the connection
// before the driver's login (LOGIN7) has crossed at all.
#include "ServerTestFixture.h"
#include "support/TcpProxy.h"
#include "support/TdsPackets.h"
#include "support/TestCertificates.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QSslCertificate>
#include <chrono>
#include <map>
#include <thread>

namespace {

using Kind = EServerCertificateError::Kind;
using TlsMode = SqlServerStandIn::TlsMode;

enum class Served { Offer, Force, None, OtherHost, SelfSigned };

// The password as the login packet carries it: UTF-16LE, and TDS's scrambled form of that (nibbles swapped, then
// XOR 0xA5).
QList<QByteArray> passwordForms(const QString &password)
{
    // QString holds two bytes per character, hence size() * 2. The bytes come in the machine's own
    // order, which is UTF-16LE on a little-endian host. The QByteArray takes a copy, so it does
    // not depend on the password's storage.
    QByteArray utf16(reinterpret_cast<const char *>(password.utf16()), password.size() * 2);
    QByteArray scrambled = utf16;
    for (char &c : scrambled) {
        // The value is made unsigned first, because a right shift of a negative char would drag
        // the sign bit in. For 'a', 0x61 swaps to 0x16 and the XOR makes it 0xb3; the zero high
        // byte of the same character becomes 0xa5.
        const auto b = quint8(c);
        c = char(quint8(((b << 4) | (b >> 4)) ^ 0xa5));
    }
    // Callers index this list: the plain form is at 0, the scrambled form at 1.
    return {utf16, scrambled};
}

// The unscrambled bytes of a text, used to look for a SQL statement in the recorded stream, since
// TDS carries statement text as UTF-16LE.
QByteArray utf16(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// Waits (at most 10 s) until the condition holds; the relay notices a closed connection on its own thread.
template<typename F> bool waitUntil(F &&condition)
{
    const QDeadlineTimer deadline(10000);
    // The condition is tested before the deadline, so one that already holds returns without
    // sleeping, and one that comes true during the last sleep still counts.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Gives the SHA-256 fingerprint of the first certificate in a PEM file, or an empty string when
// the file cannot be opened or holds no certificate. It goes through the same normalisation as the
// pins, so the two can be compared as plain text.
QString sha256Of(const QString &pemFile)
{
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty())
        return {};
    return TServerEncryption::normalisedFingerprint(
        QString::fromLatin1(certificates.first().digest(QCryptographicHash::Sha256).toHex()));
}

class EncryptionTest : public ::testing::Test
{
protected:
    static void TearDownTestSuite() { s_servers.clear(); }

    // One stand-in per setting, started on first use and kept for the suite.
    static SqlServerStandIn *server(Served served)
    {
        auto found = s_servers.find(served);
        if (found != s_servers.end())
            return found->second.get();
        auto standIn = std::make_unique<SqlServerStandIn>();
        QString error;
        const TestCertificates *certificates = SqlServerStandIn::sharedCertificates(&error);
        if (!certificates)
            return nullptr;
        switch (served) {
        case Served::Offer:
            break;
        case Served::Force:
            standIn->setTlsMode(TlsMode::Force);
            break;
        case Served::None:
            standIn->setTlsMode(TlsMode::None);
            break;
        case Served::OtherHost:
            // This certificate is passed with the same "ca" that authorityFile() returns, so with
            // that authority trusted the host name is what is left to refuse.
            standIn->setCertificate(certificates->certificate(QStringLiteral("other-host")),
                                    certificates->key(QStringLiteral("other-host")),
                                    certificates->certificate(QStringLiteral("ca")));
            break;
        case Served::SelfSigned:
            // The certificate is passed as its own authority, so trusting the tests' "ca" does not
            // make it acceptable; only a pin does.
            standIn->setCertificate(certificates->certificate(QStringLiteral("self-signed")),
                                    certificates->key(QStringLiteral("self-signed")),
                                    certificates->certificate(QStringLiteral("self-signed")));
            break;
        }
        if (!standIn->start())
            return nullptr;
        // The map takes ownership; the returned pointer is valid until TearDownTestSuite() clears
        // the map.
        return (s_servers[served] = std::move(standIn)).get();
    }

    // The path of the "ca" certificate, or an empty string when the shared certificates are not
    // available.
    static QString authorityFile()
    {
        const TestCertificates *certificates = SqlServerStandIn::sharedCertificates();
        return certificates ? certificates->certificate(QStringLiteral("ca")) : QString();
    }

    static inline std::map<Served, std::unique_ptr<SqlServerStandIn>> s_servers;
};

// Right and Wrong set a fingerprint beforehand. AskYes and AskNo leave it empty, so that the
// certificate question is asked, and decide its answer. None sets no fingerprint and expects no
// question.
enum class Pin { None, Right, Wrong, AskYes, AskNo };

// One row of the table: the server's side, the client's settings, what the relay changes on the
// way, and the outcome expected from these together.
struct Case
{
    const char *name;
    Served served;
    TSqlEncryption mode;
    bool withAuthority; // the tests' authority as the further authority file
    Pin pin;
    int manInTheMiddle; // the PRELOGIN answer's encryption as the relay rewrites it (-1: unchanged)
    std::optional<Kind> refused; // empty: the connection is made
    bool passwordCrosses; // a server without TLS under the default: the relay must see it
};

// An empty optional, so that a table row can say "made" where the others name the kind of refusal.
const std::optional<Kind> made;
const auto Standaard = TSqlEncryption::Standaard;
const auto Verplicht = TSqlEncryption::Verplicht;
const auto Vastgezet = TSqlEncryption::Vastgezet;

class EncryptionCases : public EncryptionTest, public ::testing::WithParamInterface<Case>
{
};

// Each row opens a connection through a relay that records the client's bytes. The test first
// checks the outcome the caller sees, then the certificate question, and last the recorded
// streams, where it looks for the password, the statement text and anything beyond PRELOGIN.
TEST_P(EncryptionCases, WhatCrossesTheWire)
{
    const Case &c = GetParam();
    SqlServerStandIn *standIn = server(c.served);
    ASSERT_NE(standIn, nullptr) << "the stand-in did not start";
    TcpProxy relay(standIn->port());
    ASSERT_TRUE(relay.start());
    // Has to be set before Open(), because the PRELOGIN answer is among the first things to cross.
    relay.setPreloginEncryption(c.manInTheMiddle);

    const TConnectionSettings settings {standIn->password(), standIn->user(), QStringLiteral("master"),
                                        relay.dataSource()};
    TConnectionEncryption encryption;
    encryption.mode = c.mode;
    if (c.withAuthority)
        encryption.authorityFile = authorityFile();
    const QString served = c.served == Served::None ? QString() : sha256Of(standIn->certificateFile());
    // Without this check, a certificate file that could not be read would leave a Right pin empty,
    // and the case would turn into a first-contact question instead of a comparison.
    ASSERT_FALSE(served.isEmpty() && c.mode == TSqlEncryption::Vastgezet);
    if (c.pin == Pin::Right)
        encryption.fingerprint = served;
    else if (c.pin == Pin::Wrong)
        encryption.fingerprint = TServerEncryption::normalisedFingerprint(QStringLiteral("01").repeated(32));

    TADOConnection connection;
    connection.setConnectionString(BuildConnectionString(settings, encryption));
    QStringList asked;
    // Records each question and accepts the certificate for AskYes alone. It captures the locals
    // by reference, so it must not be called after this test body ends.
    connection.setCertificateQuestion([&](const QString &server, const QString &fingerprint) {
        asked += server + u' ' + fingerprint;
        return c.pin == Pin::AskYes;
    });

    // An unusual text, so that finding its bytes in a stream cannot be a coincidence.
    const QString statement = QStringLiteral("SELECT 'vertrouwelijke-opdrachttekst-4711'");
    if (!c.refused) {
        ASSERT_NO_THROW(connection.Open());
        TADOCommand command;
        command.setConnection(&connection);
        command.setCommandText(statement);
        ASSERT_NO_THROW(command.Execute());
        connection.Close();
    } else {
        // The certificate error is caught first, to tell it apart from other database errors: a
        // refusal for a different reason, such as a failed login, lands in the second handler and
        // fails the test.
        try {
            connection.Open();
            ADD_FAILURE() << "the connection was made";
        } catch (const EServerCertificateError &error) {
            EXPECT_EQ(error.kind(), *c.refused) << qPrintable(error.message());
            EXPECT_TRUE(error.message().contains(QLatin1String("het wachtwoord is niet verzonden")))
                << qPrintable(error.message());
            // After a changed pin, the message has to show both the stored fingerprint and the one
            // the server presented.
            if (error.kind() == Kind::ChangedPin) {
                EXPECT_TRUE(error.message().contains(encryption.fingerprint)) << qPrintable(error.message());
                EXPECT_TRUE(error.message().contains(served)) << qPrintable(error.message());
            }
        } catch (const EDatabaseError &error) {
            ADD_FAILURE() << "refused otherwise: " << qPrintable(error.message());
        }
        EXPECT_FALSE(connection.Connected());
    }
    const bool askedFirst = c.pin == Pin::AskYes || c.pin == Pin::AskNo;
    // The whole list is compared, so the question must come exactly once in the Ask cases and not
    // at all in the others. The host appears without the relay's port.
    EXPECT_EQ(asked, askedFirst ? QStringList {QStringLiteral("127.0.0.1 ") + served} : QStringList());

    // What the relay saw.
    const QList<QByteArray> streams = relay.clientStreams();
    // With no streams recorded, the searches below would find nothing and seem to pass, and last()
    // would have no element to return.
    ASSERT_FALSE(streams.isEmpty());
    // Looks in every recorded stream, because one test may make more than one connection through
    // the relay.
    const auto crossed = [&streams](const QByteArray &bytes) {
        return std::any_of(streams.cbegin(), streams.cend(),
                           [&bytes](const QByteArray &stream) { return stream.contains(bytes); });
    };
    const QList<QByteArray> forms = passwordForms(standIn->password());
    // Compared for equality, so it works both ways: DefaultAgainstNoTls must show the password,
    // which proves that the search can find it when it does cross.
    EXPECT_EQ(crossed(forms[0]) || crossed(forms[1]), c.passwordCrosses) << "the password crossed in clear";
    // Under the default the statements cross in clear (only the login is encrypted), under the others never.
    EXPECT_EQ(crossed(utf16(statement)), c.mode == TSqlEncryption::Standaard && !c.refused);
    if (c.refused) {
        // The refused connection (the last one) carried nothing but PRELOGIN, and it is cut.
        EXPECT_TRUE(OnlyPreloginPackets(streams.last())) << streams.last().toHex().left(200).constData();
        EXPECT_TRUE(waitUntil([&relay] { return relay.open() == 0; })) << "the connection was not cut";
    }
}

// Neighbouring rows often differ in one setting. RequiredWithTheSiteAuthority and
// RequiredUntrustedAuthority differ only in the authority file, which turns "made" into Untrusted.
// In RequiredLoginOnlyDowngrade the relay rewrites the answer to 0, and the same server is then
// refused as LoginOnly. The lambda makes each row's name part of the test name, so names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, EncryptionCases,
    ::testing::Values(
        // name, stand-in, setting, authority file, pin, man in the middle, refusal, password in clear
        Case {"DefaultAgainstOffer", Served::Offer, Standaard, false, Pin::None, -1, made, false},
        Case {"DefaultAgainstNoTls", Served::None, Standaard, false, Pin::None, -1, made, true},
        Case {"RequiredWithTheSiteAuthority", Served::Offer, Verplicht, true, Pin::None, -1, made, false},
        Case {"RequiredAgainstForce", Served::Force, Verplicht, true, Pin::None, -1, made, false},
        Case {"RequiredAgainstNoTls", Served::None, Verplicht, true, Pin::None, -1, Kind::NoEncryption, false},
        Case {"RequiredLoginOnlyDowngrade", Served::Offer, Verplicht, true, Pin::None, 0, Kind::LoginOnly, false},
        Case {"RequiredNotSupportedByAManInTheMiddle", Served::Force, Verplicht, true, Pin::None, 2, Kind::NoEncryption,
              false},
        Case {"RequiredUntrustedAuthority", Served::Offer, Verplicht, false, Pin::None, -1, Kind::Untrusted, false},
        Case {"RequiredSelfSigned", Served::SelfSigned, Verplicht, true, Pin::None, -1, Kind::Untrusted, false},
        Case {"RequiredWrongHost", Served::OtherHost, Verplicht, true, Pin::None, -1, Kind::WrongHost, false},
        Case {"PinnedRight", Served::SelfSigned, Vastgezet, false, Pin::Right, -1, made, false},
        Case {"PinnedChanged", Served::Offer, Vastgezet, false, Pin::Wrong, -1, Kind::ChangedPin, false},
        Case {"PinnedFirstTrusted", Served::SelfSigned, Vastgezet, false, Pin::AskYes, -1, made, false},
        Case {"PinnedFirstDeclined", Served::SelfSigned, Vastgezet, false, Pin::AskNo, -1, Kind::UnknownPin, false},
        Case {"PinnedAgainstLoginOnlyDowngrade", Served::SelfSigned, Vastgezet, false, Pin::Right, 0, Kind::LoginOnly,
              false}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The guard's report of an open connection.
TEST_F(EncryptionTest, ReportSaysWhatTheServerAgreedTo)
{
    SqlServerStandIn *standIn = server(Served::Offer);
    ASSERT_NE(standIn, nullptr);
    const TConnectionSettings settings {standIn->password(), standIn->user(), QStringLiteral("master"),
                                        standIn->dataSource()};
    TADOConnection connection;
    connection.setWatchEncryption(true);
    connection.setConnectionString(BuildConnectionString(settings));
    connection.Open();
    // By default the login is encrypted but the rest of the session is not, and the certificate is
    // not checked.
    TEncryptionReport report = connection.Encryption();
    EXPECT_TRUE(report.observed);
    EXPECT_TRUE(report.loginOnly);
    EXPECT_FALSE(report.wholeSession);
    EXPECT_EQ(report.check, TEncryptionReport::Check::None);
    connection.Close();
    // The report belongs to the open connection: after Close() it reads as not observed, so it has
    // to be fetched before closing.
    EXPECT_FALSE(connection.Encryption().observed);

    TConnectionEncryption encryption;
    encryption.mode = TSqlEncryption::Verplicht;
    encryption.authorityFile = authorityFile();
    // The same object is opened again under the stricter setting, and its report must now describe
    // the new connection, with nothing left over from the first.
    connection.setConnectionString(BuildConnectionString(settings, encryption));
    connection.Open();
    report = connection.Encryption();
    EXPECT_TRUE(report.wholeSession);
    EXPECT_EQ(report.check, TEncryptionReport::Check::Authority);
    EXPECT_EQ(report.hostName, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(report.authorityFile, encryption.authorityFile);
    EXPECT_EQ(report.fingerprint, sha256Of(standIn->certificateFile()));
}

} // namespace
