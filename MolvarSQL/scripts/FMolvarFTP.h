#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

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
class TScriptCommands;
class TSimpleStatusBar;
struct TVersionRecord;

// The SQL script manager: logs in to the script server, offers the scripts that are newer than the site
// database's version and not yet in the local folder, fetches them in batches of at most five, and runs a chosen
// local script against the site database. The work is done by the script commands (ScriptCommands.h); the window
// shows their results and puts their questions as its dialogs.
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
    class THost;

    void buildControls();
    void buildDatabaseComponents();
    void setBatchControlsEnabled(bool enabled);
    // Shows a version record just read: caption, VersieSleutel, and the main window's update check.
    void showVersion(const TVersionRecord &record);
    void selectFirstLocal();

    THoofdscherm &m_hoofdscherm;
    std::unique_ptr<THost> m_host;
    std::unique_ptr<TScriptCommands> m_commands;
    bool m_batchRunning = false;
    // The database's version as last read, in database form.
    QString m_databaseVersion;
};
