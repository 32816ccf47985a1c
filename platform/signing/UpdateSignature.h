#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// Ed25519 signatures of update files.
//
// The publisher signs, with a secret key that never leaves the publisher, this message (bytes):
//
//   "MolvarSQL update signature v1" NUL  file name (UTF-8) NUL  version (UTF-8) NUL  SHA-512 of the file (64 bytes)
//
// The file name is the name without folder under which the file is installed (the last path segment of
// DownloadFileURL), the version is the Version the manifest lists, which must equal the file's own
// "InternalFileVersion". The prefix keeps these signatures apart from anything else the key might sign; the NUL
// bytes keep name and version apart (neither may hold a NUL). Binding name and version means that a signature
// cannot be moved to another file or to another version of the same file. Keys and signatures are written as
// standard base64: the public key 32 bytes, the secret key 64 bytes (libsodium's form), a signature 64 bytes.

// The key of the manifest (and of the signature file) that carries the signature.
inline constexpr const char *kSignatureKey = "Ed25519Signature";

struct TSigningKeys
{
    QByteArray publicKey; // 32 bytes
    QByteArray secretKey; // 64 bytes
};

// A new key pair. Raises EMolvarError when the cryptography library cannot start.
// Starts libsodium once; throws when it cannot start.
void StartSodium();
// Throws unless the secret key has the length of an Ed25519 secret key.
void RequireSecretKey(const QByteArray &secretKey);
// The Ed25519 signature (base64) of a message with a secret key; throws for a key of the wrong length.
QString SignMessage(const QByteArray &secretKey, const QByteArray &message);
// Whether a detached Ed25519 signature of the message verifies with the public key (raw bytes, either of a wrong
// length never verifies).
bool MessageVerifies(const QByteArray &publicKey, const QByteArray &signature, const QByteArray &message);

TSigningKeys GenerateSigningKeys();

// SHA-512 of a whole file, read in blocks. Raises EMolvarError with the file system's message.
QByteArray FileSha512(const QString &path);

// The message that is signed (see above).
QByteArray UpdateSignatureMessage(const QString &fileName, const QString &version, const QByteArray &fileSha512);

// The base64 signature of the file at `path`, installed as `fileName`, with `version`. Raises EMolvarError for a
// secret key of the wrong size, a name or version holding a NUL, or a file that cannot be read.
QString SignUpdateFile(const QByteArray &secretKey, const QString &fileName, const QString &version,
                       const QString &path);

// The values of `keys` in the INI section `section` ("[...]") of a signature file's text. Section and keys match
// without regard to case, values are trimmed, the first value of a key counts; a missing key is absent.
QHash<QString, QString> SignatureSectionValues(QByteArrayView bytes, const QString &section, const QStringList &keys);

// A base64 key or signature of exactly `size` bytes; nothing when the text is no such thing.
std::optional<QByteArray> DecodeBase64Exact(const QString &text, int size);

// Checks a downloaded file before it may be installed: the public key (base64, as the setting holds it) must be
// valid, the signature (base64) must verify over the message for `fileName`, `listedVersion` and the file's bytes,
// and the file's own version information must give `listedVersion`. Returns nothing when all holds, else a short
// Dutch reason (without a full stop) for the message shown to the user.
std::optional<QString> UpdateSignatureProblem(const QString &publicKey, const QString &signature,
                                              const QString &fileName, const QString &listedVersion,
                                              const QString &path);

// The "InternalFileVersion" that a program file's own version information gives (empty when it has none).
QString ProgramFileVersion(const QString &path);

// Compares two versions as numbers, part by part ("9.0.1.20" is above "9.0.1.3"; a missing part counts as 0).
// Negative, 0 or positive as `a` is below, equal to or above `b`; nothing when either is not a version of decimal
// parts joined by ".".
std::optional<int> CompareVersionNumbers(const QString &a, const QString &b);

// With the publisher's key set, a signed file may only replace a program of a lower version: an older release,
// though genuinely signed, must not come back as an "update". Returns the reason (without full stop) when
// `fileVersion` is not numerically above `installedVersion`, nothing when it is or when no version is installed
// (`installedVersion` empty).
std::optional<QString> NotNewerProblem(const QString &fileVersion, const QString &installedVersion);

// The signature file that travels beside a verified download ("<file>.sig"), so that the installer can check the
// same before it replaces anything. An INI text:
//
//   [MolvarUpdateSignature]
//   Name=<file name>
//   Version=<listed version>
//   Ed25519Signature=<base64>
struct TSignatureFile
{
    QString name;
    QString version;
    QString signature;

    static QString PathFor(const QString &file) { return file + QStringLiteral(".sig"); }
    // Writes the file (replacing one that is there). Raises EMolvarError with the file system's message.
    void write(const QString &path) const;
    // Reads the file; nothing when it is missing or unreadable. Keys that are missing read as empty texts.
    static std::optional<TSignatureFile> read(const QString &path);
};
