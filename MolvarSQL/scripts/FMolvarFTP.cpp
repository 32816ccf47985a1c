/*
 * Runs the script window: it logs in to the FTP server, lists the scripts offered, fetches them to
 * a local folder and runs them on the database. The work itself goes through m_commands, which is
 * built on this window's own FTP and ADO components and puts its questions and reports to THost.
 * Showing the window reads the database version; showVersion turns that into VersieSleutel, which
 * ChangeDir needs for every listing, so the version is read before the login. A one-second timer
 * sets the toolbar buttons from the connection and the selections, so handlers that can start in
 * between check their own conditions.
 */
#include "FMolvarFTP.h"

#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "Controls.h"
#include "DialogCommandHost.h"
#include "Dialogs.h"
#include "FTPInstellingen.h"
#include "FileControls.h"
#include "FtpClient.h"
#include "HandlerGuard.h"
#include "Hoofdscherm.h"
#include "ScriptCommands.h"
#include "SettingsStore.h"
#include "System.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kCaption = QStringLiteral("Zavik Molvar SQL script beheerder");
// The most turns one fetch batch makes; a batch that reaches it also logs out
// (OphalenBestandClick).
constexpr int kBatchTurns = 5;

void setHint(QWidget *control, const QString &hint)
{
    control->setToolTip(hint);
    control->setStatusTip(hint);
}

} // namespace

// The script commands' questions and reports as this window has always shown them.
class TFMolvarFTP::THost final : public TDialogCommandHost
{
public:
    explicit THost(TFMolvarFTP &window)
        : m_window(window)
    { }

    // No and a dialog closed without an answer both return false here. m_unanswered keeps the
    // difference for OphalenBestandClick, which stops after a No but goes on after a closed
    // dialog. Each question overwrites it, so it must be read before the next one is asked.
    bool Confirm(const TQuestion &question) override
    {
        const TMsgDlgBtn answer = Ask(question);
        m_unanswered = answer != TMsgDlgBtn::Yes && answer != TMsgDlgBtn::No;
        return answer == TMsgDlgBtn::Yes;
    }

    void LogFailure(const QStringList &lines) override
    {
        // The main window keeps the details; this window says where to find them.
        m_window.m_hoofdscherm.ReportOnLogboek(lines);
        m_window.SetStatusText(THoofdscherm::FailedSeeLogboek());
    }

    void LogLine(const QString &line) override { m_window.m_hoofdscherm.Logboek->AddLine(line); }

    void Status(const QString &text) override { m_window.SetStatusText(text); }

    // The last question's dialog was closed without Yes or No.
    bool Unanswered() const { return m_unanswered; }

private:
    TFMolvarFTP &m_window;
    bool m_unanswered = false;
};

// The order matters: the controls come first because the FTP handlers write to StatusBar1 and the
// timer reads the lists, and the components and the host come before the commands that are built
// from them.
TFMolvarFTP::TFMolvarFTP(THoofdscherm &hoofdscherm)
    : QDialog(&hoofdscherm)
    , m_hoofdscherm(hoofdscherm)
{
    setObjectName(QStringLiteral("FMolvarFTP"));
    setWindowTitle(kCaption);
    // CustomizeWindowHint drops the default title bar buttons, so only those named here remain:
    // there is no minimise, maximise or help button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    resize(820, 520);

    buildControls();

    FTP = new TFtpClient(this);
    FTP->setObjectName(QStringLiteral("FTP"));
    connect(FTP, &TFtpClient::OnConnected, this, &TFMolvarFTP::FTPConnected);
    connect(FTP, &TFtpClient::OnAfterClientLogin, this, &TFMolvarFTP::FTPAfterClientLogin);
    connect(FTP, &TFtpClient::OnNeedAccount, this, &TFMolvarFTP::FTPNeedAccount);
    connect(FTP, &TFtpClient::OnBannerWarning, this, &TFMolvarFTP::FTPBannerWarning);
    connect(FTP, &TFtpClient::OnRetrievedDir, this, &TFMolvarFTP::FTPRetrievedDir);
    connect(FTP, &TFtpClient::OnDisconnected, this, &TFMolvarFTP::FTPDisconnected);
    connect(FTP, &TFtpClient::OnStatus, this, &TFMolvarFTP::FTPStatus);

    Controller = new QTimer(this);
    Controller->setObjectName(QStringLiteral("Controller"));
    Controller->setInterval(1000);
    connectHandler(Controller, &QTimer::timeout, this, &TFMolvarFTP::ControllerTimer);
    Controller->start();

    buildDatabaseComponents();

    // The publisher key is taken from the settings once, here, whereas VerbindenClick asks for the
    // server's settings again at each login.
    m_host = std::make_unique<THost>(*this);
    m_commands = std::make_unique<TScriptCommands>(TScriptConnections {*FTP, *ADO, *ADOQ, *ADOCommand}, *m_host,
                                                   ScriptPublisherKey(m_hoofdscherm.SettingsStore()), QString());
    // A fetch or a run holds the site's lock, so a molvar-admin run cannot change the site at the same time.
    m_commands->setLockFolder(TSystem::DataFolder());
    // Connected before the window is first shown, so the folder that FormShow sets reaches
    // m_commands too, and fetched files go where the local list looks.
    connect(SQLBestandenLokaal, &TDirectoryListBox::directoryChanged, this,
            [this](const QString &folder) { m_commands->setLocalFolder(folder); });

    FormCreate();
}

// Needs FTP to exist already, as it is handed over with the three ADO components. No connection
// string is set here: ADOBeforeConnect fills it in at each connect.
void TFMolvarFTP::buildDatabaseComponents()
{
    ADO = new TADOConnection(this);
    ADO->setObjectName(QStringLiteral("ADO"));
    connect(ADO, &TADOConnection::beforeConnect, this, &TFMolvarFTP::ADOBeforeConnect);
    // A pinned server's first certificate is asked about as on the main window's site connection.
    ADO->setCertificateQuestion(m_hoofdscherm.ADO2->certificateQuestion());
    ADOQ = new TADOQuery(this);
    ADOQ->setObjectName(QStringLiteral("ADOQ"));
    ADOCommand = new TADOCommand(this);
    ADOCommand->setObjectName(QStringLiteral("ADOCommand"));
    ConfigureScriptComponents({*FTP, *ADO, *ADOQ, *ADOCommand});
}

// The lower-case disconnect is QObject's and only cuts the signals to this window; Disconnect with
// a capital ends the FTP session.
TFMolvarFTP::~TFMolvarFTP()
{
    // The client logs out as it goes; its events must no longer reach the controls.
    FTP->disconnect(this);
    Controller->stop();
}

// Fetch, run and log out start disabled, which fits a window without a session or a selection;
// from then on ControllerTimer decides.
void TFMolvarFTP::buildControls()
{
    auto toolButton = [this](const char *name, const QString &caption, const QString &hint, QStyle::StandardPixmap icon,
                             bool enabled) {
        auto *button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setText(caption);
        button->setIcon(style()->standardIcon(icon));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setMinimumWidth(96);
        button->setFocusPolicy(Qt::StrongFocus);
        // The "&" only marks the shortcut letter, so it is taken out of the name a screen reader
        // gets: "Ser&ver" becomes "Server".
        button->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
        setHint(button, hint);
        button->setEnabled(enabled);
        return button;
    };
    Verbinden = toolButton("Verbinden", QStringLiteral("&Inloggen"),
                           QStringLiteral("Inloggen in de Zavik Molvar script server"), QStyle::SP_DriveNetIcon, true);
    OphalenBestand = toolButton("OphalenBestand", QStringLiteral("&Ophalen"), QStringLiteral("Ophalen scriptbestand"),
                                QStyle::SP_ArrowDown, false);
    ScriptUitvoeren = toolButton("ScriptUitvoeren", QStringLiteral("&Script uitvoeren"),
                                 QStringLiteral("Uitvoeren scriptbestand"), QStyle::SP_MediaPlay, false);
    Verbreken = toolButton("Verbreken", QStringLiteral("&Uitloggen"),
                           QStringLiteral("Uitloggen in de Zavik Molvar script server"), QStyle::SP_BrowserStop, false);
    FTPInstellingen = toolButton("FTPInstellingen", QStringLiteral("Ser&ver"),
                                 QStringLiteral("Instellingen van de Zavik Molvar script server"),
                                 QStyle::SP_FileDialogDetailedView, true);

    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(2);
    for (QToolButton *b : {Verbinden, OphalenBestand, ScriptUitvoeren, Verbreken})
        toolbar->addWidget(b);
    toolbar->addStretch();
    toolbar->addWidget(FTPInstellingen);

    // The buddy is what lets the label's shortcut letter move the focus to the list, so the list
    // must be made before its label.
    auto caption = [this](const char *name, const QString &text, QWidget *buddy) {
        auto *label = new QLabel(text, this);
        label->setObjectName(QLatin1String(name));
        label->setBuddy(buddy);
        buddy->setAccessibleName(QString(text).remove(QLatin1Char('&')));
        return label;
    };

    SQLBestandenFTP = new QListWidget(this);
    SQLBestandenFTP->setObjectName(QStringLiteral("SQLBestandenFTP"));
    SQLBestandenFTP->setSelectionMode(QAbstractItemView::SingleSelection);
    // Every entry is one line of text in the list's font: the view measures one row instead of laying out each of
    // a listing of thousands of names (text shaping included) when the first entry is selected.
    SQLBestandenFTP->setUniformItemSizes(true);
    // Mouse events arrive at the list's viewport and key presses at the list itself, so
    // eventFilter has to watch both.
    SQLBestandenFTP->viewport()->installEventFilter(this);
    SQLBestandenFTP->installEventFilter(this);
    Label1 = caption("Label1", QStringLiteral("&Beschikbare SQL scripts online"), SQLBestandenFTP);

    DriveComboBox1 = new TDriveComboBox(this);
    DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
    DriveComboBox1->setAccessibleName(QStringLiteral("Station"));
    setHint(DriveComboBox1, QStringLiteral("Station"));
    SQLBestandenLokaal = new TDirectoryListBox(this);
    SQLBestandenLokaal->setObjectName(QStringLiteral("SQLBestandenLokaal"));
    Label2 = caption("Label2", QStringLiteral("&Locatie (lokale computer)"), SQLBestandenLokaal);
    OverzichtBestanden = new TFileListBox(this);
    OverzichtBestanden->setObjectName(QStringLiteral("OverzichtBestanden"));
    OverzichtBestanden->setMask(QStringLiteral("*.SQL"));
    Label3 = caption("Label3", QStringLiteral("&Nog uit te voeren scripts"), OverzichtBestanden);
    DriveComboBox1->setDirList(SQLBestandenLokaal);
    SQLBestandenLokaal->setDriveCombo(DriveComboBox1);
    SQLBestandenLokaal->setFileList(OverzichtBestanden);

    auto *lists = new QGridLayout;
    lists->addWidget(Label1, 0, 0);
    // The outer lists span rows 1 and 2, level with the drive box and the folder list together.
    // Only row 2 stretches, so the drive box keeps its height when the window grows.
    lists->addWidget(SQLBestandenFTP, 1, 0, 2, 1);
    lists->addWidget(Label2, 0, 1);
    lists->addWidget(DriveComboBox1, 1, 1);
    lists->addWidget(SQLBestandenLokaal, 2, 1);
    lists->addWidget(Label3, 0, 2);
    lists->addWidget(OverzichtBestanden, 1, 2, 2, 1);
    lists->setRowStretch(2, 1);

    Passive = new QCheckBox(QStringLiteral("&PASSIVE MODE INSCHAKELEN"), this);
    Passive->setObjectName(QStringLiteral("Passive"));
    Passive->setChecked(false);
    BtnSluit = new QPushButton(QStringLiteral("Slui&ten"), this);
    BtnSluit->setObjectName(QStringLiteral("BtnSluit"));
    BtnSluit->setAccessibleName(QStringLiteral("Sluiten"));
    setHint(BtnSluit, QStringLiteral("Sluit venster"));
    // A push button in a QDialog is an auto-default button unless told otherwise, and Enter in
    // another control could then press it and close the window.
    BtnSluit->setAutoDefault(false);
    BtnSluit->setDefault(false);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(Passive);
    bottom->addStretch();
    bottom->addWidget(BtnSluit);

    StatusBar1 = new TSimpleStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setAccessibleName(QStringLiteral("Statusbalk"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->addLayout(toolbar);
    layout->addLayout(lists, 1);
    layout->addLayout(bottom);
    layout->addWidget(StatusBar1);

    // Each call places its second control right after its first, so the chain must be built from
    // front to back.
    QWidget::setTabOrder(Verbinden, OphalenBestand);
    QWidget::setTabOrder(OphalenBestand, ScriptUitvoeren);
    QWidget::setTabOrder(ScriptUitvoeren, Verbreken);
    QWidget::setTabOrder(Verbreken, FTPInstellingen);
    QWidget::setTabOrder(FTPInstellingen, SQLBestandenFTP);
    QWidget::setTabOrder(SQLBestandenFTP, DriveComboBox1);
    QWidget::setTabOrder(DriveComboBox1, SQLBestandenLokaal);
    QWidget::setTabOrder(SQLBestandenLokaal, OverzichtBestanden);
    QWidget::setTabOrder(OverzichtBestanden, Passive);
    QWidget::setTabOrder(Passive, BtnSluit);

    connectHandler(Verbinden, &QToolButton::clicked, this, &TFMolvarFTP::VerbindenClick);
    connectHandler(OphalenBestand, &QToolButton::clicked, this, &TFMolvarFTP::OphalenBestandClick);
    connectHandler(ScriptUitvoeren, &QToolButton::clicked, this, &TFMolvarFTP::ScriptUitvoerenClick);
    connectHandler(Verbreken, &QToolButton::clicked, this, &TFMolvarFTP::VerbrekenClick);
    connectHandler(FTPInstellingen, &QToolButton::clicked, this, &TFMolvarFTP::FTPInstellingenClick);
    connectHandler(BtnSluit, &QPushButton::clicked, this, &TFMolvarFTP::BtnSluitClick);
}

QString TFMolvarFTP::StatusText() const
{
    return StatusBar1->SimpleText();
}

// The commands, the FTP events and the caught errors all write here; the latest text replaces the
// one before.
void TFMolvarFTP::SetStatusText(const QString &text)
{
    StatusBar1->setSimpleText(text);
}

void TFMolvarFTP::FormCreate()
{
    VersieSleutel.clear();
}

void TFMolvarFTP::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for instance after the window was
    // minimised. Running FormShow then would reset the local folder, empty the remote list and
    // read the version again.
    if (!event->spontaneous())
        RunHandler([this] { FormShow(); });
}

// The folder is set before the version is read, so the local list is usable even when the database
// cannot be reached. In that case the error stands in the status bar and the window stays open.
void TFMolvarFTP::FormShow()
{
    StopOphalen = false;
    try {
        SQLBestandenLokaal->setDirectory(DefaultScriptFolder(TSystem::DataFolder()));
        SQLBestandenFTP->clear();
        Openen();
    } catch (const EMolvarError &error) {
        SetStatusText(error.message());
    }
}

void TFMolvarFTP::closeEvent(QCloseEvent *event)
{
    // Starts as true, so if FormCloseQuery is cut short by an error and RunHandler returns, the
    // window can still close.
    bool canClose = true;
    RunHandler([&] { FormCloseQuery(canClose); });
    if (!canClose) {
        event->ignore();
        return;
    }
    // Ends the modal run and hides the window; the main window then frees it.
    QDialog::done(QDialog::Rejected);
    event->accept();
}

// Escape calls reject, which in QDialog hides the window without a close event. Going through
// close makes Escape log out and close the version query like the other ways out. closeEvent must
// therefore not call reject or QDialog::closeEvent, which would lead back here; it calls
// QDialog::done.
void TFMolvarFTP::reject()
{
    close();
}

void TFMolvarFTP::FormCloseQuery(bool &CanClose)
{
    if (FTP->Connected())
        FTP->Disconnect();
    // FormShow does not start the timer again; this relies on the window being freed after it
    // closes.
    Controller->stop();
    Sluiten();
    CanClose = true;
}

void TFMolvarFTP::BtnSluitClick()
{
    close();
}

void TFMolvarFTP::VerbindenClick()
{
    try {
        SQLBestandenFTP->clear();
        // A failed login throws past ChangeDir, so the list stays empty and the message goes to
        // the status bar.
        m_commands->Login(ScriptServerOf(m_hoofdscherm.SettingsStore(), Passive->isChecked()));
        ChangeDir(QStringLiteral("/"));
        // ChangeDir leaves nothing selected. Selecting the first entry lets the next timer tick
        // enable OphalenBestand.
        if (SQLBestandenFTP->count() > 0)
            SQLBestandenFTP->setCurrentRow(0);
    } catch (const EMolvarError &error) {
        SetStatusText(error.message());
    }
}

void TFMolvarFTP::VerbrekenClick()
{
    SQLBestandenFTP->clear();
    if (FTP->Connected())
        FTP->Disconnect();
}

// Handles its own errors, so callers see a failure only as an empty list. In a batch that ends the
// loop, because its count is then 0.
void TFMolvarFTP::ChangeDir(const QString &directory)
{
    try {
        SQLBestandenFTP->clear();
        const QStringList offered = m_commands->Listing(VersieSleutel, directory);
        // Holds back repainting until all names are in, as a listing can be long.
        SQLBestandenFTP->setUpdatesEnabled(false);
        SQLBestandenFTP->addItems(offered);
        SQLBestandenFTP->setUpdatesEnabled(true);
        SQLBestandenFTP->setCurrentRow(-1);
        SQLBestandenFTP->clearSelection();
    } catch (const EMolvarError &error) {
        SetStatusText(error.message());
    }
}

// Also runs during a batch, whose processEvents lets the tick through. It can then enable
// OphalenBestand again while an entry is selected, which is why m_batchRunning and not the
// disabled button keeps a second batch out.
void TFMolvarFTP::ControllerTimer()
{
    const bool connected = FTP->Connected();
    Verbinden->setEnabled(!connected);
    Verbreken->setEnabled(connected);
    OphalenBestand->setEnabled(connected && !SQLBestandenFTP->selectedItems().isEmpty());
    ScriptUitvoeren->setEnabled(!OverzichtBestanden->FileName().isEmpty());
}

// Verbreken is not among these controls, so the user can end a batch by logging out.
void TFMolvarFTP::setBatchControlsEnabled(bool enabled)
{
    for (QWidget *control : std::initializer_list<QWidget *> {SQLBestandenFTP, OphalenBestand, DriveComboBox1,
                                                              OverzichtBestanden, SQLBestandenLokaal})
        control->setEnabled(enabled);
}

// Works from the top of the list, whichever entry is selected. Each turn fetches the first entry
// and, when the fetch asks for it, lists the server again, until the list is empty, a fetch says
// stop, the session ends or the turns run out.
void TFMolvarFTP::OphalenBestandClick()
{
    if (m_batchRunning)
        return; // a batch is already under way (its pauses let window events through)
    m_batchRunning = true;
    StopOphalen = false;
    int turns = 0;
    setBatchControlsEnabled(false);
    // Runs on every way out, the early returns and exceptions included; without it the controls
    // would stay disabled and m_batchRunning would refuse every later batch.
    const auto restore = qScopeGuard([this] {
        setBatchControlsEnabled(true);
        m_batchRunning = false;
    });

    while (SQLBestandenFTP->count() > 0 && !StopOphalen && turns < kBatchTurns) {
        // Counted before anything can leave the turn early. Without a new listing the same entry
        // comes first again, so the count is what bounds repeated tries.
        ++turns;
        QCoreApplication::processEvents();
        // The pause may have handled a click on Verbreken or the closing of the window; both
        // disconnect, and the list may be empty by now, so item(0) must not be read before this
        // check.
        if (!FTP->Connected())
            return;
        const TScriptFetch fetch = m_commands->Fetch(SQLBestandenFTP->item(0)->text());
        // The question about a file already there, closed without an answer: nothing for this entry, and the
        // batch goes on with the rest.
        StopOphalen = fetch.stop && !(fetch.result == TCommandResult::Declined && m_host->Unanswered());
        if (!fetch.relist)
            continue;
        // Done before the connection is checked, so a fetched file appears in the local list even
        // when the session has ended meanwhile.
        OverzichtBestanden->Update();
        if (!FTP->Connected())
            return;
        ChangeDir(QStringLiteral("/"));
    }
    // A list that is empty after three turns keeps the session open. The fifth turn logs out even
    // when entries are left, and fetching those takes a new login.
    if (turns >= kBatchTurns && FTP->Connected())
        FTP->Disconnect();
    selectFirstLocal();
}

// The selected file is what ScriptUitvoerenClick runs, so this makes the first script ready to
// run; an empty list is left alone.
void TFMolvarFTP::selectFirstLocal()
{
    if (OverzichtBestanden->count() > 0)
        OverzichtBestanden->setCurrentRow(0);
}

// Starts the same batch as the button, so it begins with the first entry and not with the one that
// was clicked.
void TFMolvarFTP::SQLBestandenFTPDblClick()
{
    OphalenBestandClick();
}

void TFMolvarFTP::ScriptUitvoerenClick()
{
    const QString path = OverzichtBestanden->FileName();
    if (path.isEmpty())
        return; // nothing selected (the button follows the selection only once a second)
    // Passes the version last shown; showVersion replaces it when the run brings back a new one,
    // so the next script is given the new version.
    const TScriptRun run = m_commands->Run(path, m_databaseVersion);
    // An executed script without a version record gives the main window an empty version, as a
    // failed read in Openen does.
    if (run.executed) {
        OverzichtBestanden->Update();
        if (run.version)
            showVersion(*run.version);
        else
            m_hoofdscherm.DatabaseVersionRead(QString());
    }
    // Tested apart from executed: a script that was read but not executed also moves the selection
    // back to the first file.
    if (run.read)
        selectFirstLocal();
}

// On failure the main window gets an empty version, and the error is thrown on so that FormShow
// can show its message.
void TFMolvarFTP::Openen()
{
    try {
        showVersion(m_commands->ReadVersion());
    } catch (const EMolvarError &) {
        m_hoofdscherm.DatabaseVersionRead(QString());
        throw;
    }
}

// Sets the caption, the listing key and the version for the next run together, so they describe
// the same record. The remote list is not refreshed here; the new key counts from the next
// ChangeDir.
void TFMolvarFTP::showVersion(const TVersionRecord &record)
{
    setWindowTitle(ScriptManagerCaption(record.versie, record.datum));
    VersieSleutel = VersionKey(record.versie);
    m_databaseVersion = record.versie;
    m_hoofdscherm.DatabaseVersionRead(record.versie);
}

// The counterpart of Openen, run when the window closes.
void TFMolvarFTP::Sluiten()
{
    m_commands->CloseVersion();
}

void TFMolvarFTP::ADOBeforeConnect()
{
    // The same rule as the main window's site connection, from its fields as they are now.
    ADO->setConnectionString(m_hoofdscherm.ADO2ConnectionString());
}

void TFMolvarFTP::FTPInstellingenClick()
{
    // The dialog's result is not needed: the next login asks for the server settings anew, and a
    // session already open is left as it is.
    TFTPInstellingen dialog(m_hoofdscherm.SettingsStore(), this);
    dialog.exec();
}

bool TFMolvarFTP::eventFilter(QObject *watched, QEvent *event)
{
    // The position is not looked at, so a double click on the empty part of the list starts a
    // batch too. Returning true keeps the event from the view.
    if (watched == SQLBestandenFTP->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        RunHandler([this] { SQLBestandenFTPDblClick(); });
        return true;
    }
    if (watched == SQLBestandenFTP && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Return is the main key and Enter the one on the keypad. Both are consumed here, so the
        // dialog does not act on them as well.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            RunHandler([this] { SQLBestandenFTPDblClick(); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// This and the handlers below only report; the state of the buttons follows from Connected at the
// next timer tick. The "FTP->" prefix sets these texts apart from those of the commands.
void TFMolvarFTP::FTPConnected()
{
    SetStatusText(QStringLiteral("FTP->Verbinding opgebouwd"));
}

void TFMolvarFTP::FTPAfterClientLogin()
{
    SetStatusText(QStringLiteral("FTP->Account ingelogd"));
}

void TFMolvarFTP::FTPNeedAccount()
{
    SetStatusText(QStringLiteral("FTP->Accountgegevens verzenden"));
}

void TFMolvarFTP::FTPBannerWarning(const QString &text)
{
    SetStatusText(QStringLiteral("FTP->") + text);
}

void TFMolvarFTP::FTPRetrievedDir()
{
    SetStatusText(QStringLiteral("FTP->Directory opgehaald"));
}

void TFMolvarFTP::FTPDisconnected()
{
    SetStatusText(QStringLiteral("FTP->Verbinding verbroken"));
}

// Drops the client's running status texts, so they do not overwrite the messages above or those of
// the commands.
void TFMolvarFTP::FTPStatus(const QString &) { }
