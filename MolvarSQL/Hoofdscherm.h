#pragma once

#include <QDialog>
#include <QPoint>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

class TADOCommand;
class TADOConnection;
class TADOQuery;
class TAppUpdate;
class TApplicationEvents;
class TDirectoryEdit;
class TLogMemo;
class TOpenDialog;
class TSaveDialog;
class TSettingsStore;
class TSiteCommands;
class THoofdschermCommands;
class TSimpleStatusBar;
class TVerInfo;
struct TSettingsFields;

// The configuration tool's main window: four pages with the action buttons, the settings fields, the log and
// the business-type buttons; the update and close buttons below them; the status bar as the window's help line.
//
// Life of the window: the constructor builds the controls, reads the settings file and runs FormCreate (start-up
// defaults, working folders). The first show applies the stored settings, then runs FormShow. A granted close
// request (FormCloseQuery) collects the settings; a window freed without one collects them then. The settings
// file is written when the window is freed.
class THoofdscherm final : public QDialog
{
    Q_OBJECT
public:
    explicit THoofdscherm(QWidget *parent = nullptr);
    ~THoofdscherm() override;

    THoofdscherm(const THoofdscherm &) = delete;
    THoofdscherm &operator=(const THoofdscherm &) = delete;

    // Pages
    QTabWidget *PageControl1;
    QWidget *TabActies;
    QWidget *TabInstellingen;
    QWidget *TabLogboek;
    QWidget *TabType;

    // Page "Acties"
    QPushButton *Button4;
    QPushButton *Button5;
    QPushButton *Button6;
    QPushButton *Button7;
    QPushButton *Button8;
    QPushButton *Button10;
    QPushButton *Button11;
    QPushButton *Button9;
    QPushButton *Button12;

    // Page "Instellingen"
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Label5;
    QLabel *Label6;
    QLabel *Label7;
    QLabel *Label8;
    QLineEdit *P_SQLSERVER;
    QLineEdit *P_INLOGNAAM;
    QLineEdit *P_PASWOORD;
    QLineEdit *P_DATABASE;
    QLineEdit *P_ZOSID;
    QLineEdit *P_PINCODE;
    TDirectoryEdit *LocatieDatabase;
    QLabel *Image2;
    QPushButton *Button3;
    QLineEdit *BTWnummer;
    QCheckBox *P_UPDATES;
    // The SQL Server connection's encryption, beside the server fields.
    QLabel *Label9;
    QComboBox *P_SQLVERSLEUTELING;
    QLabel *Label10;
    QLineEdit *P_SQLCABESTAND;
    QLabel *Label11;
    QLineEdit *P_SQLVINGERAFDRUK;

    // Page "Logboek"
    TLogMemo *Logboek;

    // Page "Type"
    QPushButton *Button13;
    QPushButton *Button14;

    // Below the pages, and the picture on the right
    QWidget *Panel1;
    QPushButton *Button2;
    QPushButton *Button1;
    TSimpleStatusBar *StatusBar1;
    QLabel *Image1;

    // Components
    TADOConnection *ADO;
    TADOConnection *ADO2;
    TADOCommand *ADOCommand;
    TADOQuery *ADOBDR;
    TOpenDialog *OpenDialog1;
    TSaveDialog *SaveDialog1;
    TAppUpdate *AppUpdate1;
    TVerInfo *VerInfo1;
    TApplicationEvents *apEvents;

    // Program start, before the window is made: the application's title (the error box) and icon.
    static void InitialiseApplication();

    // Handlers
    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool &CanClose);
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button8Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button9Click();
    void Button12Click();
    void Button10Click();
    void Button11Click();
    void Button13Click();
    void Button14Click();
    void ADOBeforeConnect();
    void ADOAfterConnect();
    void ADOAfterDisconnect();
    void ADO2BeforeConnect();
    void apEventsHint();
    void ZavikPlay(const QString &name);
    // The company summary: company 1 with its portal account of group 500, read through ADOBDR on ADO2, written
    // on the "Logboek" page; copies the company's pincode into P_PINCODE. Errors go to the caller.
    void ToonBedrijfsgegevens();
    // The site database's version (DatabaseInstellingen.dat_versie) as the tool has just read it, empty when it
    // could not be read: the update check's SQL script gate compares against it.
    void DatabaseVersionRead(const QString &versie);
    // Reads the site database's version on a connection of its own; empty when no ZOS ID is set or the database
    // cannot be read.
    QString SiteDatabaseVersion() const;

    // The connection string of each connection, built from the settings fields as they are now.
    QString ADOConnectionString() const;
    QString ADO2ConnectionString() const;

    // The status bar's text. A text set here stays until the pointer moves onto a control with another hint.
    QString StatusText() const;
    void SetStatusText(const QString &text);

    // A command's failure whose details go to "Logboek": the lines are added there, and the status bar says that
    // the command failed and where to read why.
    void ReportOnLogboek(const QStringList &lines);
    // That status bar text, the same in every window.
    static QString FailedSeeLogboek();

    // The settings fields as the settings store sees them.
    TSettingsFields SettingsFields() const;
    void SetSettingsFields(const TSettingsFields &fields);
    TSettingsStore &SettingsStore() const { return *m_settings; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

public slots:
    // A dialog's reject (Escape, the window system) is a close request like any other.
    void reject() override;

private:
    void buildActies();
    void buildInstellingen();
    void buildLogboek();
    void buildType();
    void buildComponents();
    void buildTabOrder();
    void applySettings();
    void collectSettings();
    void warnUnreadableSettings();
    void warnUnopenedSecrets();

    std::unique_ptr<TSettingsStore> m_settings;
    // The commands of the pages, on this window's components, fields and dialogs.
    std::unique_ptr<THoofdschermCommands> m_host;
    std::unique_ptr<TSiteCommands> m_commands;
    bool m_shown = false;
    // The status bar holds a text of the tool's own, set while the pointer stood here (unknown until it is seen).
    bool m_statusHeld = false;
    std::optional<QPoint> m_statusHeldAt;
};
