/*
 * Signs update files, checks them before installation and compares their versions; it also holds
 * the Ed25519, hashing and parsing helpers that script signing uses. SignUpdateFile hashes the
 * file, builds the message from name, version and digest, and signs it. UpdateSignatureProblem
 * rebuilds that message, verifies it and then compares the file's own version with the listed one.
 * NotNewerProblem is a separate check that the caller has to make, since a valid signature says
 * nothing about which version is installed. Functions that call libsodium directly start it first,
 * so callers need no order of their own.
 */
#include "UpdateSignature.h"

#include "MolvarError.h"
#include "ReadFile.h"
#include "VerInfo.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <sodium.h>

namespace {

constexpr char kMessagePrefix[] = "MolvarSQL update signature v1";
const QString kSignatureSection = QStringLiteral("[MolvarUpdateSignature]");

void startSodium()
{
    // sodium_init() gives 0 the first time and 1 when the library already runs, so repeated calls
    // are fine; only a negative result is a failure.
    if (sodium_init() < 0)
        throw EMolvarError(QStringLiteral("De cryptografische bibliotheek (libsodium) kan niet starten."));
}

} // namespace

void StartSodium()
{
    startSodium();
}

void RequireSecretKey(const QByteArray &secretKey)
{
    // libsodium takes the key as a bare pointer and reads a fixed 64 bytes, so a shorter array
    // would be read past its end.
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES)
        throw EMolvarError(QStringLiteral("De geheime sleutel heeft niet de juiste lengte (%1 bytes verwacht).")
                               .arg(crypto_sign_SECRETKEYBYTES));
}

QString SignMessage(const QByteArray &secretKey, const QByteArray &message)
{
    startSodium();
    RequireSecretKey(secretKey);
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    // The length output is passed as null because a detached signature always fills the 64 bytes
    // reserved above.
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()),
                         static_cast<unsigned long long>(message.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return QString::fromLatin1(signature.toBase64());
}

bool MessageVerifies(const QByteArray &publicKey, const QByteArray &signature, const QByteArray &message)
{
    startSodium();
    // The sizes come first because && stops there: the verify call reads 32 and 64 bytes without
    // knowing the arrays' lengths. It returns 0 for a match.
    return publicKey.size() == crypto_sign_PUBLICKEYBYTES && signature.size() == crypto_sign_BYTES
        && crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}

TSigningKeys GenerateSigningKeys()
{
    startSodium();
    TSigningKeys keys;
    // Both arrays need their full size before the call, which writes through the pointers and
    // cannot grow them.
    keys.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    keys.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(keys.publicKey.data()),
                        reinterpret_cast<unsigned char *>(keys.secretKey.data()));
    return keys;
}

QByteArray FileSha512(const QString &path)
{
    startSodium();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EMolvarError(
            QStringLiteral("%1 kan niet gelezen worden: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    // One block of 1 MiB is reused for the whole file, so memory use does not grow with the file's
    // size.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        // A read error must not pass for the end of the file, or the digest would cover only the
        // part read so far.
        if (n < 0)
            throw EMolvarError(QStringLiteral("%1 kan niet gelezen worden: %2")
                                   .arg(QDir::toNativeSeparators(path), file.errorString()));
        if (n == 0)
            break;
        // Only the n bytes just read are hashed: a last read of 10 bytes leaves the rest of the
        // block filled with older data.
        crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char *>(block.constData()),
                                  static_cast<unsigned long long>(n));
    }
    QByteArray digest(crypto_hash_sha512_BYTES, Qt::Uninitialized);
    crypto_hash_sha512_final(&state, reinterpret_cast<unsigned char *>(digest.data()));
    return digest;
}

QHash<QString, QString> SignatureSectionValues(QByteArrayView bytes, const QString &section, const QStringList &keys)
{
    QHash<QString, QString> values;
    bool inSection = false;
    for (const QString &raw : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        // Trimming also removes the carriage return of files with Windows line ends.
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Every line that starts with "[" opens or closes the wanted section, so a key counts
            // only below its own heading.
            inSection = line.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        // Splits at the first "=" only; the padding at the end of a base64 value, as in
        // "Ed25519Signature=AAA=", stays part of the value.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inSection || eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        // Values are stored under the caller's spelling of the key, so "name=x" in the file is
        // found as "Name".
        for (const QString &wanted : keys) {
            // The first value of a key counts.
            if (key.compare(wanted, Qt::CaseInsensitive) == 0 && !values.contains(wanted))
                values.insert(wanted, line.mid(eq + 1).trimmed());
        }
    }
    return values;
}

QByteArray UpdateSignatureMessage(const QString &fileName, const QString &version, const QByteArray &fileSha512)
{
    // The same order and separators must be used for signing and checking. With "a.exe" and "1.2"
    // this gives 29 + 1 + 5 + 1 + 3 + 1 + 64 = 104 bytes.
    QByteArray message(kMessagePrefix);
    message.append('\0');
    message.append(fileName.toUtf8());
    message.append('\0');
    message.append(version.toUtf8());
    message.append('\0');
    message.append(fileSha512);
    return message;
}

QString SignUpdateFile(const QByteArray &secretKey, const QString &fileName, const QString &version,
                       const QString &path)
{
    RequireSecretKey(secretKey);
    // Without this, a NUL could move the border between name and version, and two different pairs
    // could give the same message.
    if (fileName.contains(QChar(0)) || version.contains(QChar(0)))
        throw EMolvarError(QStringLiteral("Een bestandsnaam of versie mag geen NUL-teken bevatten."));
    return SignMessage(secretKey, UpdateSignatureMessage(fileName, version, FileSha512(path)));
}

std::optional<QByteArray> DecodeBase64Exact(const QString &text, int size)
{
    // Strict decoding: a character outside the base64 alphabet makes the whole text invalid
    // instead of being skipped. Only white space around it is forgiven.
    const auto decoded
        = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}

std::optional<QString> UpdateSignatureProblem(const QString &publicKey, const QString &signature,
                                              const QString &fileName, const QString &listedVersion,
                                              const QString &path)
{
    startSodium();
    const auto key = DecodeBase64Exact(publicKey, crypto_sign_PUBLICKEYBYTES);
    if (!key)
        return QStringLiteral("de ingestelde publieke sleutel (UpdatePublicKey) is ongeldig");
    // Tested before decoding, so that an absent signature gets its own message instead of being
    // reported as a wrong one.
    if (signature.trimmed().isEmpty())
        return QStringLiteral("de handtekening ontbreekt");
    const auto sig = DecodeBase64Exact(signature, crypto_sign_BYTES);
    if (!sig || fileName.contains(QChar(0)) || listedVersion.contains(QChar(0)))
        return QStringLiteral("de handtekening klopt niet");

    QByteArray digest;
    // This function reports by its return value, so a file that cannot be read becomes a reason
    // like the others.
    try {
        digest = FileSha512(path);
    } catch (const EMolvarError &e) {
        return e.message();
    }
    if (!MessageVerifies(*key, *sig, UpdateSignatureMessage(fileName, listedVersion, digest)))
        return QStringLiteral("de handtekening klopt niet");

    // The version information is parsed only once the signature has verified.
    const QString own = ProgramFileVersion(path);
    // Compared as text, not as numbers: "1.2" and "1.2.0" differ here, though
    // CompareVersionNumbers calls them equal.
    if (own != listedVersion)
        return QStringLiteral("het bestand heeft versie \"%1\", niet de vermelde versie \"%2\"")
            .arg(own, listedVersion);
    return std::nullopt;
}

QString ProgramFileVersion(const QString &path)
{
    TVerInfo info;
    info.setFileName(path);
    info.ReadInfo();
    return info.Values(QStringLiteral("InternalFileVersion"));
}

std::optional<int> CompareVersionNumbers(const QString &a, const QString &b)
{
    // Each part as its digits without leading zeros, so that parts of any length compare without overflow.
    const auto parts = [](const QString &version) -> std::optional<QStringList> {
        QStringList result;
        for (const QString &part : version.trimmed().split(QLatin1Char('.'))) {
            // Refuses "1..2" and "1.", and also an empty version, which splits into one empty
            // part.
            if (part.isEmpty())
                return std::nullopt;
            for (const QChar c : part) {
                // Accepts the ASCII digits only; signs, letters and digits of other scripts make
                // the version unusable.
                if (c < u'0' || c > u'9')
                    return std::nullopt;
            }
            qsizetype first = 0;
            // Stops before the last digit, so "007" becomes "7" and "000" becomes "0" instead of
            // nothing.
            while (first + 1 < part.size() && part.at(first) == u'0')
                ++first;
            result.append(part.mid(first));
        }
        return result;
    };
    const std::optional<QStringList> x = parts(a);
    const std::optional<QStringList> y = parts(b);
    if (!x || !y)
        return std::nullopt;
    for (qsizetype i = 0; i < qMax(x->size(), y->size()); ++i) {
        const QString p = x->value(i, QStringLiteral("0"));
        const QString q = y->value(i, QStringLiteral("0"));
        // Without leading zeros the longer number is the larger: "20" is above "3", where text
        // order would say otherwise.
        if (p.size() != q.size())
            return p.size() < q.size() ? -1 : 1;
        // With equal lengths, text order and numeric order agree.
        if (const int c = p.compare(q); c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

std::optional<QString> NotNewerProblem(const QString &fileVersion, const QString &installedVersion)
{
    if (installedVersion.trimmed().isEmpty())
        return std::nullopt;
    const std::optional<int> order = CompareVersionNumbers(fileVersion, installedVersion);
    // Only a proven higher version passes. An equal version, or one that cannot be compared, such
    // as "9.1b", falls through to the refusal.
    if (order && *order > 0)
        return std::nullopt;
    return QStringLiteral("versie %1 is niet nieuwer dan de geïnstalleerde versie %2")
        .arg(fileVersion, installedVersion);
}

void TSignatureFile::write(const QString &path) const
{
    QSaveFile file(path);
    // Text mode may write the platform's own line ends; the reader trims each line, so both forms
    // read the same.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        throw EMolvarError(QStringLiteral("%1 kan niet geschreven worden: %2")
                               .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    const QString text = kSignatureSection + QLatin1Char('\n') + QStringLiteral("Name=") + name + QLatin1Char('\n')
        + QStringLiteral("Version=") + version + QLatin1Char('\n') + QLatin1String(kSignatureKey) + QLatin1Char('=')
        + signature + QLatin1Char('\n');
    file.write(text.toUtf8());
    // The write's result is not tested separately because QSaveFile remembers a failed write and
    // then makes commit() fail. The old file is replaced only when commit() succeeds.
    if (!file.commit())
        throw EMolvarError(QStringLiteral("%1 kan niet geschreven worden: %2")
                               .arg(QDir::toNativeSeparators(path), file.errorString()));
}

std::optional<TSignatureFile> TSignatureFile::read(const QString &path)
{
    // A signature file is a few hundred bytes; anything far larger is not one, and a pipe is never waited on.
    QByteArray bytes;
    // A result here is a refusal, so true means that the file could not be read or was over 64
    // KiB.
    if (ReadRegularFile(path, 64 * 1024, bytes))
        return std::nullopt;
    const QHash<QString, QString> values = SignatureSectionValues(
        bytes, kSignatureSection, {QStringLiteral("Name"), QStringLiteral("Version"), QLatin1String(kSignatureKey)});
    // A file without the expected section still gives a result, with three empty texts, unlike
    // TScriptSignatureFile::parse; callers have to handle empty values.
    TSignatureFile result;
    result.name = values.value(QStringLiteral("Name"));
    result.version = values.value(QStringLiteral("Version"));
    result.signature = values.value(QLatin1String(kSignatureKey));
    return result;
}
