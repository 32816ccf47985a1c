#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TSettingsStore;

// The administrator's dialog for the script server settings: server ("host" or "host:port"), login name,
// password, and whether the server must be reached over FTP with TLS. OK checks the server text and hands the
// values to the settings store, which keeps them with the tool's other settings (the password protected).
// Annuleren changes nothing.
class TFTPInstellingen final : public QDialog
{
    Q_OBJECT
public:
    explicit TFTPInstellingen(TSettingsStore &settings, QWidget *parent = nullptr);

    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLineEdit *P_FTPSERVER;
    QLineEdit *P_FTPINLOGNAAM;
    QLineEdit *P_FTPPASWOORD;
    QCheckBox *P_FTPTLS;
    QPushButton *BtnOK;
    QPushButton *BtnAnnuleren;

    void BtnOKClick();

private:
    TSettingsStore &m_settings;
};
