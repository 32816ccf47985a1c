#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// Ed25519 signatures of upgrade scripts, made by the same publisher key as the program updates.
//
// The publisher signs this message (bytes):
//
//   "MolvarSQL script signature v1" NUL  file name (UTF-8) NUL  SHA-512 of the script's bytes (64 bytes)
//
// Its prefix differs from the update message's, so a signature of one kind never passes for the other; the file
// name binds the signature to the one version the script's name brings the database to. The signature travels
// beside the script on the script server as "<script>.sig", a small INI text:
//
//   [MolvarScriptSignature]
//   Name=<file name>
//   Ed25519Signature=<base64, 64 bytes>

// The SHA-512 of bytes in memory.
QByteArray BytesSha512(QByteArrayView bytes);

// The message that is signed (see above).
QByteArray ScriptSignatureMessage(const QString &fileName, const QByteArray &scriptSha512);

// The base64 signature of the script file at `path`, published as `fileName`. Raises EMolvarError for a secret key
// of the wrong size, a name holding a NUL, or a file that cannot be read.
QString SignScriptFile(const QByteArray &secretKey, const QString &fileName, const QString &path);

// Whether a name is a script signature's ("….sig", without regard to case): with a publisher key such names are
// fetched beside their script, never offered as scripts of their own.
bool IsScriptSignatureName(const QString &name);
// The signature file that belongs beside a script: the script's path or name followed by ".sig".
QString ScriptSignaturePath(const QString &script);

struct TScriptSignatureFile
{
    QString name;
    QString signature;

    // Writes the file, replacing one that is there only once the new one is whole. Raises EMolvarError with the
    // file system's message.
    void write(const QString &path) const;
    // The file's values; nothing when it holds no script signature section with both keys (an update's signature
    // file, a damaged or cut-off file, anything far larger than a signature file).
    static std::optional<TScriptSignatureFile> parse(QByteArrayView bytes);
};

// Checks a script's bytes, about to run under `fileName`, against the signature file at `signaturePath` with the
// publisher's public key (base64, as the setting holds it). Nothing when the signature verifies; else a short
// Dutch reason without a full stop ("de handtekening ontbreekt", "de handtekening klopt niet", ...).
std::optional<QString> ScriptSignatureProblem(const QString &publicKey, const QString &fileName,
                                              QByteArrayView scriptBytes, const QString &signaturePath);

// The refusal shown to the operator: "Het script <name> is niet betrouwbaar: <reason>." and what to do about it.
QString ScriptRefusal(const QString &fileName, const QString &reason);
