#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Per-user protection of stored secrets (passwords and PIN codes in the settings file).
//
// A value is sealed with a random 32-byte key that belongs to the current user and lives in a key file only the
// user can read (mode 0600, in a folder of mode 0700). Another user, or the same file on another machine, cannot
// open the value. The protected text is the marker "MVP1:" followed by the base64 form of nonce + sealed bytes,
// so a reader can tell it apart from a plain value.
//
// Key file: the path given to the constructor, else the environment variable MOLVAR_PROTECTION_KEY, else
// $XDG_DATA_HOME/MolvarSQL/protection.key (XDG_DATA_HOME defaulting to ~/.local/share). It is created on the first
// protect() and never by unprotect(). Secrets never appear in any log, message or error text.
//
// Only a key that nobody else can have chosen, read or swapped is used: a regular file (never a symbolic link,
// pipe or device) owned by the current user, readable by that user alone, in a folder that only the user (or
// root) can change, whose own folders up to "/" are the user's or root's and writable by others only when sticky
// (as /tmp is). Any other key file is refused and left as it is; keyProblem() then says why.
class TDataProtection final
{
public:
    static constexpr const char *Marker = "MVP1:";

    explicit TDataProtection(QString keyFilePath = {});

    // The key file this object uses.
    QString keyFilePath() const { return m_keyFilePath; }

    // The default key file (environment override not included).
    static QString defaultKeyFilePath();

    // True when text has the protected form's marker (any version of it), i.e. it is no plain value.
    static bool looksProtected(const QString &text);

    // Seals plain. An empty value gives an empty text. Nothing when the key cannot be had or made.
    std::optional<QString> protect(const QString &plain) const;

    // Opens a protected text. Nothing when the key is missing or another one, the text is damaged, or its marker
    // names another version. An empty text gives an empty value.
    std::optional<QString> unprotect(const QString &text) const;

    // Why the key file could not be used the last time protect() or unprotect() needed it: a message for the
    // operator that names the file (or its folder), each path on a line of its own. Empty when the key was usable,
    // also when a text did not open with it (another user's or machine's value, damaged text).
    QString keyProblem() const { return m_keyProblem; }

private:
    std::optional<QByteArray> loadKey(bool create) const;

    QString m_keyFilePath;
    mutable QString m_keyProblem;
};
