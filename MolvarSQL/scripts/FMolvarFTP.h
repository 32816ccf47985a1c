#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
class QToolButton;
class TADOCommand;
class TADOConnection;
class TADOQuery;
class TDirectoryListBox;
class TDriveComboBox;
class TFileListBox;
class TFtpClient;
class THoofdscherm;
class TSimpleStatusBar;

// The SQL script manager: logs in to the script server, offers the scripts that are newer than the site
// database's version and not yet in the local folder, fetches them in batches of at most five, and runs a chosen
// local script against the site database.
//
// Created by the main window's "CONTROLEREN SQL SCRIPTS", shown modally and freed when it closes, so every press
// opens a fresh window. The one-second Controller timer keeps the four top buttons' enabled states in step with
// the connection and the two selections.
class TFMolvarFTP final : public QDialog
{
    Q_OBJECT
public:
    explicit TFMolvarFTP(THoofdscherm &hoofdscherm);
    ~TFMolvarFTP() override;

    TFMolvarFTP(const TFMolvarFTP &) = delete;
    TFMolvarFTP &operator=(const TFMolvarFTP &) = delete;

    // Components
    TFtpClient *FTP;
    QTimer *Controller;
    // The site database: a connection of the window's own, the version record and the command that runs a
    // script and stamps the version.
    TADOConnection *ADO;
    TADOQuery *ADOQ;
    TADOCommand *ADOCommand;

    // Top row
    QToolButton *Verbinden;
    QToolButton *OphalenBestand;
    QToolButton *ScriptUitvoeren;
    QToolButton *Verbreken;
    QToolButton *FTPInstellingen;

    // The remote list and the local side
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QListWidget *SQLBestandenFTP;
    TDriveComboBox *DriveComboBox1;
    TDirectoryListBox *SQLBestandenLokaal;
    TFileListBox *OverzichtBestanden;

    // Bottom bar
    QCheckBox *Passive;
    QPushButton *BtnSluit;
    TSimpleStatusBar *StatusBar1;

    // Handlers
    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool &CanClose);
    void VerbindenClick();
    void VerbrekenClick();
    void OphalenBestandClick();
    void SQLBestandenFTPDblClick();
    void ScriptUitvoerenClick();
    void BtnSluitClick();
    void FTPInstellingenClick();
    void ControllerTimer();
    void ADOBeforeConnect();

    // Changes the remote directory and rebuilds the list of scripts on offer from its listing.
    void ChangeDir(const QString &directory);
    // Fetches one script into the local folder; true on every path that returns.
    bool IsFile(const QString &name);
    // Fetches the signature file of a script just fetched into the local folder, in place of any earlier one.
    void HandtekeningOphalen(const QString &name);
    // The site database's version record: read (caption and VersieSleutel) and closed.
    void Openen();
    void Sluiten();

    // Events of the FTP client
    void FTPConnected();
    void FTPAfterClientLogin();
    void FTPNeedAccount();
    void FTPBannerWarning(const QString &text);
    void FTPRetrievedDir();
    void FTPDisconnected();
    void FTPStatus(const QString &text);

    QString StatusText() const;
    void SetStatusText(const QString &text);

    // The site database's version in script-name form: the filter key of the remote listing.
    QString VersieSleutel;
    // Ends a download batch when set.
    bool StopOphalen = false;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    // Escape and the window system's close go through the close request like "Sluiten".
    void reject() override;

private:
    void buildControls();
    void buildDatabaseComponents();
    void setBatchControlsEnabled(bool enabled);
    QString localFolder() const;
    // Whether a script whose version is older than the database's may run: asked, or true when it is not older.
    bool confirmOlderScript(const QString &path);
    // The names of the files in the local folder (none when no folder is chosen).
    QStringList localFileNames() const;
    // The path of the local file of that name, compared without regard to case; empty when there is none.
    QString existingLocalFile(const QString &name) const;
    void logFetchFailure(const QString &name, const QString &message);

    // The publisher's public key: the settings' own, else the packager's; empty when scripts are not checked.
    QString publisherKey() const;
    // Whether a script's bytes, about to run, carry the publisher's signature (always, without a key). A refusal
    // is shown and added to Logboek.
    bool isTrusted(const QString &path, const QByteArray &bytes);

    THoofdscherm &m_hoofdscherm;
    bool m_batchRunning = false;
    bool m_scriptFetched = false; // IsFile transferred its script
    // The database's version as last read, in database form.
    QString m_databaseVersion;
};
