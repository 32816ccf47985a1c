/*
 * Ties a script's name and SHA-512 to one Ed25519 signature, and gives a reason when a script does
 * not match its signature file. SignScriptFile builds the message and signs it, and
 * TScriptSignatureFile::write stores such a signature. ScriptSignatureProblem goes the other way:
 * it reads and parses the signature file, rebuilds the message from the script bytes in memory and
 * verifies it. Both directions use ScriptSignatureMessage, so a change to its layout makes all
 * earlier signatures fail.
 */
#include "ScriptSignature.h"

#include "MolvarError.h"
#include "ReadFile.h"
#include "UpdateSignature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sodium.h>

namespace {

constexpr char kMessagePrefix[] = "MolvarSQL script signature v1";
const QString kSection = QStringLiteral("[MolvarScriptSignature]");
// A signature file is about 150 bytes; anything far larger is not one.
constexpr qint64 kLargestSignatureFile = 4096;

} // namespace

QByteArray BytesSha512(QByteArrayView bytes)
{
    StartSodium();
    // Left uninitialized because the hash call fills all 64 bytes.
    QByteArray digest(crypto_hash_sha512_BYTES, Qt::Uninitialized);
    crypto_hash_sha512(reinterpret_cast<unsigned char *>(digest.data()),
                       reinterpret_cast<const unsigned char *>(bytes.data()),
                       static_cast<unsigned long long>(bytes.size()));
    return digest;
}

QByteArray ScriptSignatureMessage(const QString &fileName, const QByteArray &scriptSha512)
{
    // Built from a C string, so the array stops before the literal's closing NUL; the separator
    // has to be appended by hand. For "a.sql" the message is 29 + 1 + 5 + 1 + 64 = 100 bytes.
    QByteArray message(kMessagePrefix);
    message.append('\0');
    message.append(fileName.toUtf8());
    message.append('\0');
    // The raw digest may hold zero bytes itself. It comes last and has a fixed length, so that
    // leaves no doubt where the name ends.
    message.append(scriptSha512);
    return message;
}

QString SignScriptFile(const QByteArray &secretKey, const QString &fileName, const QString &path)
{
    // Checked first, so a wrong key fails before a large script is hashed.
    RequireSecretKey(secretKey);
    // A NUL inside the name would blur the border between name and digest in the message.
    if (fileName.contains(QChar(0)))
        throw EMolvarError(QStringLiteral("Een bestandsnaam mag geen NUL-teken bevatten."));
    return SignMessage(secretKey, ScriptSignatureMessage(fileName, FileSha512(path)));
}

bool IsScriptSignatureName(const QString &name)
{
    return name.endsWith(QLatin1String(".sig"), Qt::CaseInsensitive);
}

QString ScriptSignaturePath(const QString &script)
{
    return script + QStringLiteral(".sig");
}

void TScriptSignatureFile::write(const QString &path) const
{
    QSaveFile file(path);
    const QString text = kSection + QStringLiteral("\nName=") + name + QLatin1Char('\n') + QLatin1String(kSignatureKey)
        + QLatin1Char('=') + signature + QLatin1Char('\n');
    // The chain stops at the first failure. Without a successful commit() QSaveFile drops its
    // temporary file, and an existing signature file stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw EMolvarError(QStringLiteral("%1 kan niet geschreven worden: %2")
                               .arg(QDir::toNativeSeparators(path), file.errorString()));
}

std::optional<TScriptSignatureFile> TScriptSignatureFile::parse(QByteArrayView bytes)
{
    if (bytes.size() > kLargestSignatureFile)
        return std::nullopt;
    const QString name = QStringLiteral("Name");
    const QString signature = QLatin1String(kSignatureKey);
    const QHash<QString, QString> values = SignatureSectionValues(bytes, kSection, {name, signature});
    // Tests presence, not content: "Name=" with nothing after it gets through here and is left to
    // the caller's comparison.
    if (!values.contains(name) || !values.contains(signature))
        return std::nullopt;
    return TScriptSignatureFile {values.value(name), values.value(signature)};
}

std::optional<QString> ScriptSignatureProblem(const QString &publicKey, const QString &fileName,
                                              QByteArrayView scriptBytes, const QString &signaturePath)
{
    StartSodium();
    const auto key = DecodeBase64Exact(publicKey, crypto_sign_PUBLICKEYBYTES);
    if (!key)
        return QStringLiteral("de ingestelde publieke sleutel (UpdatePublicKey) is ongeldig");

    // The signature decides what runs: it is held to the same rule as the script (the user's own, no link, no pipe).
    QByteArray bytes;
    // A returned refusal means that bytes cannot be used; missing and too large get their own
    // wording, other causes pass on the reader's reason.
    if (const auto refusal = ReadRegularFile(signaturePath, kLargestSignatureFile, bytes, TFileTrust::Own)) {
        if (refusal->missing)
            return QStringLiteral("de handtekening ontbreekt (%1)").arg(QFileInfo(signaturePath).fileName());
        if (refusal->tooLarge)
            return QStringLiteral("de handtekening is beschadigd of geen handtekening van een script");
        return QStringLiteral("de handtekening kan niet gelezen worden: %1").arg(refusal->reason);
    }
    const auto signatureFile = TScriptSignatureFile::parse(bytes);
    if (!signatureFile)
        return QStringLiteral("de handtekening is beschadigd of geen handtekening van een script");
    // An exact, case-sensitive match. It only serves a clearer message: the verification below
    // uses fileName, never the name read from the file.
    if (signatureFile->name != fileName)
        return QStringLiteral("de handtekening hoort bij een ander script (%1)").arg(signatureFile->name);
    const auto signature = DecodeBase64Exact(signatureFile->signature, crypto_sign_BYTES);
    if (!signature || fileName.contains(QChar(0)))
        return QStringLiteral("de handtekening klopt niet");

    // Hashes the caller's bytes instead of reading the script again, so the verdict holds for
    // exactly the bytes passed in.
    if (!MessageVerifies(*key, *signature, ScriptSignatureMessage(fileName, BytesSha512(scriptBytes))))
        return QStringLiteral("de handtekening klopt niet");
    return std::nullopt;
}

QString ScriptRefusal(const QString &fileName, const QString &reason)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside a file name is not
    // replaced by the reason.
    return QStringLiteral("Het script %1 is niet betrouwbaar: %2.\n\nHet script is niet uitgevoerd. Verwijder het "
                          "bestand en haal het opnieuw op van de script server.")
        .arg(fileName, reason);
}
