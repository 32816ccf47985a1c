// The SQL Server connection's guard reading what a server sends (its pre-login answer, its TLS handshake and
// certificate chain, under every policy) after what a driver sent: whatever the bytes, a mandatory encryption lets
// nothing but whole pre-login packets through before its checks have passed, and a connection is never both passed
// and refused.

#include "FuzzSupport.h"

#include "ServerTls.h"
#include "support/TdsPackets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    // The first byte picks the policy, the next two how many of the rest the driver sent.
    TServerEncryption policy;
    const uint8_t choice = data[0];
    policy.mode = choice & 1 ? TServerEncryption::Mode::Mandatory : TServerEncryption::Mode::Optional;
    policy.trustServerCertificate = choice & 2;
    policy.pinned = choice & 4;
    if (choice & 8)
        policy.fingerprint = TServerEncryption::normalisedFingerprint(QStringLiteral("ab").repeated(32));
    const size_t split = qMin(size - 3, size_t((data[1] << 8) | data[2]));
    const QByteArray client(reinterpret_cast<const char *>(data + 3), qsizetype(split));
    const QByteArray answer(reinterpret_cast<const char *>(data + 3 + split), qsizetype(size - 3 - split));

    const molvar::odbc::TGuardReplay replay
        = molvar::odbc::ReplayGuard(policy, QStringLiteral("127.0.0.1"), client, answer);
    FUZZ_CHECK(!(replay.passed && replay.refused));
    if (policy.mode == TServerEncryption::Mode::Mandatory)
        FUZZ_CHECK(OnlyPreloginPackets(replay.toServer));
    else
        FUZZ_CHECK(!replay.refused && replay.toServer == client);
    return 0;
}
