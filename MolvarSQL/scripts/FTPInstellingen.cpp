/*
 * Builds the settings window in code, fills it once from the settings store and writes back to
 * that store only through the OK handler. The constructor makes the edits before the labels,
 * because each label takes its edit as buddy, and loads the stored values last. BtnOKClick checks
 * the server text first, so a rejected text leaves the store untouched and the window open.
 * Annuleren is wired straight to reject and never reaches the store.
 */
#include "FTPInstellingen.h"

#include "Dialogs.h"
#include "FtpClient.h"
#include "HandlerGuard.h"
#include "SettingsStore.h"
#include "WindowBehaviour.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFTPInstellingen::TFTPInstellingen(TSettingsStore &settings, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("FTPInstellingen"));
    setWindowTitle(QStringLiteral("Instellingen script server"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    auto field = [this](const char *name, const QString &hint) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        edit->setToolTip(hint);
        edit->setMinimumWidth(260);
        return edit;
    };
    P_FTPSERVER = field("P_FTPSERVER",
                        QStringLiteral("Naam of IP adres van de script server, eventueel gevolgd door "
                                       "\":\" en het poortnummer"));
    P_FTPINLOGNAAM = field("P_FTPINLOGNAAM", QStringLiteral("Inlognaam op de script server"));
    P_FTPPASWOORD = field("P_FTPPASWOORD", QStringLiteral("Paswoord op de script server"));
    // Shown as "*", as the main window shows its password.
    ShowPasswordAsStars(P_FTPPASWOORD);

    // Ties a caption to its edit: the "&" marks the letter that moves the focus to the buddy, and
    // the accessible name is the caption with that mark removed, so "&Script server" is announced
    // as "Script server".
    auto label = [this](const char *name, const QString &caption, QLineEdit *buddy) {
        auto *l = new QLabel(caption, this);
        l->setObjectName(QLatin1String(name));
        l->setBuddy(buddy);
        buddy->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
        return l;
    };
    Label1 = label("Label1", QStringLiteral("&Script server"), P_FTPSERVER);
    Label2 = label("Label2", QStringLiteral("&Inlognaam"), P_FTPINLOGNAAM);
    Label3 = label("Label3", QStringLiteral("&Paswoord"), P_FTPPASWOORD);

    P_FTPTLS = new QCheckBox(QStringLiteral("&Versleutelde verbinding (FTPS) vereisen"), this);
    P_FTPTLS->setObjectName(QStringLiteral("P_FTPTLS"));
    P_FTPTLS->setToolTip(QStringLiteral("Inloggen alleen over een versleutelde verbinding (FTP met TLS) met een "
                                        "geldig certificaat van de script server; anders wordt er niet ingelogd"));

    auto *form = new QFormLayout;
    form->addRow(Label1, P_FTPSERVER);
    form->addRow(Label2, P_FTPINLOGNAAM);
    form->addRow(Label3, P_FTPPASWOORD);
    form->addRow(QString(), P_FTPTLS);

    BtnOK = new QPushButton(QStringLiteral("OK"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    BtnAnnuleren = new QPushButton(QStringLiteral("Annuleren"), this);
    BtnAnnuleren->setObjectName(QStringLiteral("BtnAnnuleren"));
    // Without this, Annuleren would take over the default role from OK as soon as it got the
    // focus.
    BtnAnnuleren->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnAnnuleren);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    P_FTPSERVER->setText(settings.ftpServer());
    P_FTPINLOGNAAM->setText(settings.ftpInlognaam());
    P_FTPPASWOORD->setText(settings.ftpPaswoord());
    P_FTPTLS->setChecked(settings.ftpTls());

    connectHandler(BtnOK, &QPushButton::clicked, this, &TFTPInstellingen::BtnOKClick);
    connect(BtnAnnuleren, &QPushButton::clicked, this, &QDialog::reject);
}

void TFTPInstellingen::BtnOKClick()
{
    // Only the server text is trimmed; login name and password are stored exactly as typed, since
    // a blank may belong to them. An empty server skips the check and is stored as empty.
    const QString server = P_FTPSERVER->text().trimmed();
    if (!server.isEmpty()) {
        try {
            QString host;
            int port = 0;
            // Called only for the EFtpError it throws on a text it cannot split. The host and port
            // it yields are dropped, and the store receives the text as one piece.
            TFtpClient::ParseServer(server, host, port);
        } catch (const EFtpError &error) {
            TDialogs::MessageDlg(error.message(), TMsgDlgType::Warning, TMsgDlgBtn::OK);
            P_FTPSERVER->setFocus();
            // Returning before the setters keeps the dialog open with everything the user typed,
            // the focus on the field to correct.
            return;
        }
    }
    m_settings.setFtpSettings(server, P_FTPINLOGNAAM->text(), P_FTPPASWOORD->text());
    m_settings.setFtpTls(P_FTPTLS->isChecked());
    accept();
}
