#pragma once

#include "UpdateCommands.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>

class TAppUpdateNotifyBox;

// The backup copy that "UPDATE SOFTWARE" makes before a check: the running program file into the folder
// "Backups" of the program folder, under its own name, replacing an older copy. Only when that folder exists;
// a failed copy is reported nowhere and leaves an older copy whole.
void BackupProgramFile(const QString &programFolder, const QString &programFile);

// The section of the update manifest that lists this program: the running program's file name up to its first
// "." (set whenever a TAppUpdate is made).
extern QString UpdateSection;

// The update check: reads the update manifest from the update server, fetches the release note, compares the
// installed version with the listed one and, when a newer version is listed and the database has reached the
// SQL script version it demands, shows the notification window, from which the user downloads the update and
// hands it to the installer.
//
// UpdateFileURL, UpdatePageURL, ProxyAddress and ProxyPort are settings of the installation (the main window
// takes them from the settings file); nothing about the update server is built into the program.
class TAppUpdate final : public QObject
{
    Q_OBJECT
public:
    explicit TAppUpdate(QObject *parent = nullptr);

    TAppUpdateFileSizeUnit FileSizeUnit() const { return m_fileSizeUnit; }
    void setFileSizeUnit(TAppUpdateFileSizeUnit unit) { m_fileSizeUnit = unit; }
    // Font of the notification window, and of its release-note text; each with its text colour.
    QFont Font() const { return m_font; }
    QColor FontColor() const { return m_fontColor; }
    void setFont(const QFont &font, const QColor &color);
    QFont FontReadme() const { return m_fontReadme; }
    QColor FontReadmeColor() const { return m_fontReadmeColor; }
    void setFontReadme(const QFont &font, const QColor &color);
    THashType HashType() const { return m_config.hashType; }
    void setHashType(THashType type) { m_config.hashType = type; }
    QString ProxyAddress() const { return m_config.proxyAddress; }
    void setProxyAddress(const QString &host) { m_config.proxyAddress = host; }
    QString ProxyPort() const { return m_config.proxyPort; }
    void setProxyPort(const QString &port) { m_config.proxyPort = port; }
    // The publisher's Ed25519 public key (base64), a setting of the installation. When it is set, a download is
    // handed over only when the manifest's Ed25519Signature verifies with it and the file's own version is the
    // listed one; when it is empty, nothing but the digest is checked.
    QString UpdatePublicKey() const { return m_config.publicKey; }
    void setUpdatePublicKey(const QString &key) { m_config.publicKey = key; }
    QString UpdateFileURL() const { return m_config.updateFileURL; }
    void setUpdateFileURL(const QString &url) { m_config.updateFileURL = url; }
    QString UpdatePageURL() const { return m_config.updatePageURL; }
    void setUpdatePageURL(const QString &url) { m_config.updatePageURL = url; }
    // The installed version of the program (set by the main window each time it is shown).
    QString Version() const { return m_config.installedVersion; }
    void setVersion(const QString &version) { m_config.installedVersion = version; }
    // The SQL script version the site's database has reached (the main window hands it over whenever the tool
    // reads it). While it is empty, any manifest that demands an SQL script version refuses the update.
    QString SQLVersion() const { return m_config.sqlVersion; }
    void setSQLVersion(const QString &version) { m_config.sqlVersion = version; }

    // Runs the whole check (CheckForUpdate of UpdateCommands.h) and returns once the user has dismissed its
    // outcome. True when the manifest lists a newer version (whether or not the database condition then refused
    // it). With Silent, the outcome "no newer version" shows nothing. Errors other than the server's HTTP answers
    // reach the caller. While a check runs, a second call returns false at once.
    bool CheckForUpdate(bool Silent);
    bool Running() const { return m_running; }

signals:
    // A check started (true) or ended (false).
    void RunningChanged(bool running);

private:
    TAppUpdateFileSizeUnit m_fileSizeUnit = TAppUpdateFileSizeUnit::Auto;
    QFont m_font;
    QColor m_fontColor;
    QFont m_fontReadme;
    QColor m_fontReadmeColor;
    // The settings the check and the download run with; section and program folder are filled in per check.
    TUpdateConfig m_config;
    bool m_running = false;
};
