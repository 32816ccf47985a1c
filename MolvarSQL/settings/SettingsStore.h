#pragma once

#include "DataProtection.h"
#include "SettingsDocument.h"
#include "SettingsFields.h"

#include <QHash>
#include <QString>

#include <optional>

// The update component's installation settings: the update manifest's URL, the product's web page and the HTTP
// proxy. They have no field on the window; the settings file carries them (elements AppUpdate1_UpdateFileURL,
// AppUpdate1_UpdatePageURL, AppUpdate1_ProxyAddress, AppUpdate1_ProxyPort, AppUpdate1_UpdatePublicKey). A missing
// element takes the packager's default given at configure time (empty unless set; the proxy port "80").
// updatePublicKey is the element's own text: the publisher's Ed25519 public key (base64) that the administrator
// set, or empty. Empty or missing means the packager's key (none when the packager gave none), so an empty element
// written by a build without a key never switches off the key of a later build; see publicKey().
struct TUpdateSettings
{
    QString updateFileURL;
    QString updatePageURL;
    QString proxyAddress;
    QString proxyPort;
    QString updatePublicKey;

    // The key that updates must be signed with: the element's key when it holds one, else the packager's key.
    // When it is set, only an update whose signature verifies with it is installed. There is no value that turns
    // a packager's key off; an administrator can only name another key.
    QString publicKey() const;
    // The key given at configure time (empty when none).
    static QString PackagerPublicKey();
    // Test seam: a packager's key in place of the one built in (a null text restores the built-in one).
    static void setPackagerPublicKey(const QString &key);

    static TUpdateSettings Defaults();
    friend bool operator==(const TUpdateSettings &, const TUpdateSettings &) = default;
};

// The words of the SQL Server connection's encryption in the settings file ("Standaard", "Verplicht",
// "Vastgezet", in any case); nullopt for another word.
std::optional<TSqlEncryption> SqlEncryptionFromWord(const QString &word);
QString SqlEncryptionWord(TSqlEncryption value);

// Keeps the tool's settings in the file MolvarSQLServer.xml in the program folder, through one run:
//
//   read()     while the main window is created, before its creation handler sets the start-up defaults;
//   apply()    when the window is first shown: stored values win over the defaults (once per run);
//   collect()  when the window's close has been granted, or when it is freed without one (once, after apply);
//   write()    at program end.
//
// The file holds, under Configuration/Hoofdscherm, one element per value (FormVersion, P_UPDATES_Checked,
// P_DATABASE_Text, ...). Passwords and the PIN code are stored protected for the current user; a protected value
// that this run cannot open (another user's, a missing, damaged or refused key) reads as empty and is written back
// as it was unless a new value is given. Elements the tool does not know are kept in place. An unreadable (not
// well-formed) file is copied aside before anything can replace it; readProblem() then names the copy.
class TSettingsStore final
{
public:
    static constexpr const char *FileName = "MolvarSQLServer.xml";
    // A settings file holds a few kilobytes; a larger file is not read.
    static constexpr qint64 LargestFile = 4 * 1024 * 1024;

    // programFolder: the folder of the program, with or without a trailing '/'.
    explicit TSettingsStore(QString programFolder, TDataProtection protection = TDataProtection());
    // A settings file of another name or place (the command line's --settings).
    struct TFile
    {
        QString path;
    };
    explicit TSettingsStore(TFile file, TDataProtection protection = TDataProtection());

    TSettingsStore(const TSettingsStore &) = delete;
    TSettingsStore &operator=(const TSettingsStore &) = delete;

    // The settings file's full path.
    QString filePath() const { return m_filePath; }

    // The update settings as the settings file in `programFolder` holds them, the defaults for missing elements,
    // read without changing anything (for the update installer, which lies beside the tool). An unreadable or
    // missing file gives the defaults.
    static TUpdateSettings storedUpdateSettings(const QString &programFolder);

    // Reads the settings file when it exists; otherwise (and when it is unreadable) the store starts from an
    // empty document. Never throws. With keepUnreadable false an unreadable file is not copied aside: it is only
    // named by readProblem() and never written (for a reader that reports it and stops).
    void read(bool keepUnreadable = true);

    // Set by read() when the settings file could not be read: the path where the unreadable file is kept (a copy
    // beside it, "MolvarSQLServer.xml.onleesbaar" or with a number added). When no copy could be made it is the
    // settings file itself, and write() then leaves that file alone. Empty when the file was read or missing.
    std::optional<QString> readProblem() const { return m_readProblem; }
    // Why the file was not read at all (not a regular file, too large, no permission), or empty.
    QString readRefusal() const { return m_readRefusal; }

    // Puts the stored values into fields (and keeps the script server settings). Fields whose element is missing
    // keep the values they hold, so fill them with the start-up defaults first. A FormVersion below 0 applies
    // nothing; a FormVersion that is no number counts as 0. Runs once: later calls return false and change
    // nothing.
    bool apply(TSettingsFields &fields);
    bool applied() const { return m_applied; }

    // Set by apply() when stored protected values could not be opened because the key file could not be used
    // (missing, damaged, refused): the protection's message naming the file. Those values read as empty and stay
    // in the file as they are. Empty when they opened, or did not open with a usable key (another user's value).
    QString secretsProblem() const { return m_secretsProblem; }

    // Puts every value into the document: FormVersion "0", the fields as they are, the script server settings
    // unchanged, protected values protected (an unchanged one as it was read). Runs once and only after apply();
    // otherwise returns false.
    bool collect(const TSettingsFields &fields);
    bool collected() const { return m_collected; }

    // Set by collect() when a password or PIN code (typed in this run, or in the file by hand) could not be sealed
    // because no key could be had or made: the protection's message naming the key file. That value is not stored,
    // never in plain text; what the file held for it, when protected, is kept. Empty when every value was stored.
    QString unsealedProblem() const { return m_unsealedProblem; }

    // The warnings about those two problems, as the tool and the command line say them.
    static QString UnopenedSecretsText(const QString &problem);
    static QString UnsealedSecretText(const QString &problem);

    // Writes the document to the settings file, replacing it atomically (a failed write leaves the old file
    // whole) and creating the folder path first. A settings file without write permission for its owner (the
    // read-only attribute) is not written. Returns false when nothing was written; never throws, never reports.
    bool write();

    // The update settings, as read by apply() (the defaults before it). They are read whatever FormVersion holds,
    // since they belong to the installation, not to the window's fields; collect() writes them back unchanged.
    TUpdateSettings updateSettings() const { return m_update; }

    // The script server settings, as read by apply() (empty before it, or when the file has none).
    QString ftpServer() const { return m_ftpServer; }
    QString ftpInlognaam() const { return m_ftpInlognaam; }
    QString ftpPaswoord() const { return m_ftpPaswoord; }
    // New script server settings from the administrator, stored with the others when they are collected. A
    // stored password that could not be opened is kept unless a different password is given.
    void setFtpSettings(const QString &server, const QString &inlognaam, const QString &paswoord);
    // Whether the script server must be reached over FTP with TLS (element P_FTPTLS_Checked; off when missing).
    bool ftpTls() const { return m_ftpTls; }
    void setFtpTls(bool required) { m_ftpTls = required; }
    // A PEM file of certificate authorities trusted for the script server's TLS beside the system's (element
    // P_FTPCABESTAND_Text, written only once set): a site whose script server has a certificate of its own
    // authority. Read by the tool and by molvar-admin alike; MOLVAR_FTPS_CA_FILE wins when set.
    QString ftpCaFile() const { return m_ftpCaFile; }
    void setFtpCaFile(const QString &path) { m_ftpCaFile = path; }

    // Puts the trusted SQL Server certificate's fingerprint into the document and writes the file at once (the
    // answer to the question of a pinned server's first certificate is kept even when the run ends badly). Every
    // other element stays as it is. False when nothing was written.
    bool keepSqlFingerprint(const QString &fingerprint);

    const TSettingsDocument &document() const { return m_document; }

private:
    TXmlNode *formElement(bool create);
    QString storedText(const TXmlNode &element, bool isProtected);
    void setStored(TXmlNode &form, const char *name, const QString &value, bool isProtected);

    // A protected value as it was read: its sealed text and the value it gave (empty when it did not open).
    struct TSealedValue
    {
        QString text;
        QString applied;
    };

    QString m_filePath;
    TDataProtection m_protection;
    TSettingsDocument m_document;
    std::optional<QString> m_readProblem;
    QString m_readRefusal;
    bool m_writeBlocked = false;
    bool m_applied = false;
    bool m_collected = false;
    QString m_ftpServer;
    QString m_ftpInlognaam;
    QString m_ftpPaswoord;
    QHash<QString, TSealedValue> m_sealed; // by element name
    QString m_secretsProblem;
    QString m_unsealedProblem;
    bool m_ftpTls = false;
    QString m_ftpCaFile;
    TUpdateSettings m_update = TUpdateSettings::Defaults();
};
