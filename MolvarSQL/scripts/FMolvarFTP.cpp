#include "FMolvarFTP.h"

#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "Controls.h"
#include "Dialogs.h"
#include "FTPInstellingen.h"
#include "FileControls.h"
#include "FtpClient.h"
#include "HandlerGuard.h"
#include "Hoofdscherm.h"
#include "ListingRule.h"
#include "ScriptRun.h"
#include "ScriptSignature.h"
#include "SettingsStore.h"
#include "System.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kCaption = QStringLiteral("Zavik Molvar SQL script beheerder");
const QString kScriptFolder = QStringLiteral("SQLOnlineScripts");
const QString kAlreadyThere = QStringLiteral("Zavik Molvar SQL script bestaat al, toch downloaden?");
constexpr int kBatchTurns = 5;

void setHint(QWidget *control, const QString &hint)
{
    control->setToolTip(hint);
    control->setStatusTip(hint);
}

} // namespace

TFMolvarFTP::TFMolvarFTP(THoofdscherm &hoofdscherm)
    : QDialog(&hoofdscherm)
    , m_hoofdscherm(hoofdscherm)
{
    setObjectName(QStringLiteral("FMolvarFTP"));
    setWindowTitle(kCaption);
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

    FormCreate();
}

void TFMolvarFTP::buildDatabaseComponents()
{
    ADO = new TADOConnection(this);
    ADO->setObjectName(QStringLiteral("ADO"));
    ADO->setConnectionTimeout(30);
    ADO->setCommandTimeout(60);
    ADO->setLoginPrompt(false);
    connect(ADO, &TADOConnection::beforeConnect, this, &TFMolvarFTP::ADOBeforeConnect);

    ADOQ = new TADOQuery(this);
    ADOQ->setObjectName(QStringLiteral("ADOQ"));
    ADOQ->setConnection(ADO);
    DeclareVersionQuery(*ADOQ);

    ADOCommand = new TADOCommand(this);
    ADOCommand->setObjectName(QStringLiteral("ADOCommand"));
    ADOCommand->setConnection(ADO);
    ADOCommand->setCommandTimeout(60);
}

TFMolvarFTP::~TFMolvarFTP()
{
    // The client logs out as it goes; its events must no longer reach the controls.
    FTP->disconnect(this);
    Controller->stop();
}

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

void TFMolvarFTP::SetStatusText(const QString &text)
{
    StatusBar1->setSimpleText(text);
}

QString TFMolvarFTP::localFolder() const
{
    return SQLBestandenLokaal->Directory();
}

void TFMolvarFTP::FormCreate()
{
    VersieSleutel.clear();
}

void TFMolvarFTP::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        RunHandler([this] { FormShow(); });
}

void TFMolvarFTP::FormShow()
{
    StopOphalen = false;
    try {
        SQLBestandenLokaal->setDirectory(TSystem::ProgramFolder() + kScriptFolder);
        SQLBestandenFTP->clear();
        Openen();
    } catch (const EMolvarError &error) {
        SetStatusText(error.message());
    }
}

void TFMolvarFTP::closeEvent(QCloseEvent *event)
{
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

void TFMolvarFTP::reject()
{
    close();
}

void TFMolvarFTP::FormCloseQuery(bool &CanClose)
{
    if (FTP->Connected())
        FTP->Disconnect();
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
        FTP->setPassive(Passive->isChecked());
        const TSettingsStore &settings = m_hoofdscherm.SettingsStore();
        QString host;
        int port = 21;
        TFtpClient::ParseServer(settings.ftpServer(), host, port);
        FTP->setUsername(settings.ftpInlognaam());
        FTP->setPassword(settings.ftpPaswoord());
        FTP->setHost(host);
        FTP->setPort(port);
        FTP->setRequireTls(settings.ftpTls());
        FTP->Connect();
        ChangeDir(QStringLiteral("/"));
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

void TFMolvarFTP::ChangeDir(const QString &directory)
{
    try {
        SQLBestandenFTP->clear();
        FTP->ChangeDir(directory);
        FTP->setTransferType(TFtpTransferType::ASCII);
        const QStringList lines = FTP->List();

        // The local folder as it is now: a file of the same name there hides the remote entry. Names are compared
        // without regard to case, as the local list's "*.SQL" matches them: 4-2-8.SQL here hides 4-2-8.sql there.
        const ListingRule::LocalNames local(localFileNames());
        QStringList offered = ListingRule::ScriptsOnOffer(lines, VersieSleutel,
                                                          [&](const QString &name) { return local.contains(name); });
        if (!publisherKey().isEmpty())
            offered.removeIf(IsScriptSignatureName); // fetched beside their scripts, never on their own
        std::sort(offered.begin(), offered.end(), ListingRule::ListOrderLess);
        SQLBestandenFTP->setUpdatesEnabled(false);
        SQLBestandenFTP->addItems(offered);
        SQLBestandenFTP->setUpdatesEnabled(true);
        SQLBestandenFTP->setCurrentRow(-1);
        SQLBestandenFTP->clearSelection();
    } catch (const EMolvarError &error) {
        SetStatusText(error.message());
    }
}

void TFMolvarFTP::ControllerTimer()
{
    const bool connected = FTP->Connected();
    Verbinden->setEnabled(!connected);
    Verbreken->setEnabled(connected);
    OphalenBestand->setEnabled(connected && !SQLBestandenFTP->selectedItems().isEmpty());
    ScriptUitvoeren->setEnabled(!OverzichtBestanden->FileName().isEmpty());
}

void TFMolvarFTP::setBatchControlsEnabled(bool enabled)
{
    for (QWidget *control : std::initializer_list<QWidget *> {SQLBestandenFTP, OphalenBestand, DriveComboBox1,
                                                              OverzichtBestanden, SQLBestandenLokaal})
        control->setEnabled(enabled);
}

void TFMolvarFTP::OphalenBestandClick()
{
    if (m_batchRunning)
        return; // a batch is already under way (its pauses let window events through)
    m_batchRunning = true;
    StopOphalen = false;
    int turns = 0;
    setBatchControlsEnabled(false);
    const auto restore = qScopeGuard([this] {
        setBatchControlsEnabled(true);
        m_batchRunning = false;
    });

    while (SQLBestandenFTP->count() > 0 && !StopOphalen && turns < kBatchTurns) {
        try {
            ++turns;
            QCoreApplication::processEvents();
            if (!FTP->Connected())
                return;
            const QString name = SQLBestandenFTP->item(0)->text();
            IsFile(name);
            if (m_scriptFetched && !publisherKey().isEmpty())
                HandtekeningOphalen(name);
            OverzichtBestanden->Update();
            if (!FTP->Connected())
                return;
            ChangeDir(QStringLiteral("/"));
        } catch (const EMolvarError &error) {
            SetStatusText(error.message());
        }
    }
    if (turns >= kBatchTurns && FTP->Connected())
        FTP->Disconnect();
    if (OverzichtBestanden->count() > 0)
        OverzichtBestanden->setCurrentRow(0);
}

void TFMolvarFTP::SQLBestandenFTPDblClick()
{
    OphalenBestandClick();
}

QStringList TFMolvarFTP::localFileNames() const
{
    if (localFolder().isEmpty())
        return {};
    return QDir(localFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

QString TFMolvarFTP::existingLocalFile(const QString &name) const
{
    const QDir folder(localFolder());
    if (QFileInfo(folder.filePath(name)).isFile())
        return folder.filePath(name);
    for (const QString &present : localFileNames())
        if (QString::compare(present, name, Qt::CaseInsensitive) == 0)
            return folder.filePath(present);
    return {};
}

void TFMolvarFTP::logFetchFailure(const QString &name, const QString &message)
{
    // The status bar's text does not last: the listing that follows in the same turn replaces it.
    m_hoofdscherm.Logboek->AddLine(QStringLiteral("Script %1 kon niet opgehaald worden: %2").arg(name, message));
}

bool TFMolvarFTP::IsFile(const QString &name)
{
    m_scriptFetched = false;
    FTP->setTransferType(TFtpTransferType::Binary);
    if (localFolder().isEmpty())
        throw EMolvarError(QStringLiteral("Er is geen lokale map gekozen"));
    // A file of the same name, whatever its case, is the one the fetch would meet on a file system that ignores
    // case; it is continued under its own name.
    const QString existing = existingLocalFile(name);
    if (!existing.isEmpty()) {
        const TMsgDlgBtn answer
            = TDialogs::MessageDlg(kAlreadyThere, TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
        if (answer == TMsgDlgBtn::Yes) {
            StopOphalen = true;
            try {
                FTP->Get(name, existing, false, true);
                m_scriptFetched = true;
            } catch (const EMolvarError &error) {
                logFetchFailure(name, error.message());
                throw;
            }
        } else if (answer == TMsgDlgBtn::No) {
            StopOphalen = true;
        }
        // Closed without an answer: nothing is fetched and the batch goes on as it was.
        return true;
    }
    try {
        FTP->Get(name, QDir(localFolder()).filePath(name), true, true);
        m_scriptFetched = true;
        StopOphalen = false;
    } catch (const EMolvarError &error) {
        StopOphalen = true;
        SetStatusText(error.message());
        logFetchFailure(name, error.message());
    }
    return true;
}

void TFMolvarFTP::HandtekeningOphalen(const QString &name)
{
    const QString remote = ScriptSignaturePath(name);
    const QString local = QDir(localFolder()).filePath(remote);
    // The signature of an earlier copy never stays beside a script fetched anew.
    QFile::remove(local);
    try {
        FTP->setTransferType(TFtpTransferType::Binary);
        FTP->Get(remote, local, true, false);
    } catch (const EMolvarError &error) {
        StopOphalen = true;
        SetStatusText(QStringLiteral("De handtekening %1 kon niet opgehaald worden: %2").arg(remote, error.message()));
    }
}

QString TFMolvarFTP::publisherKey() const
{
    return m_hoofdscherm.SettingsStore().updateSettings().publicKey().trimmed();
}

bool TFMolvarFTP::isTrusted(const QString &path, const QByteArray &bytes)
{
    const QString key = publisherKey();
    if (key.isEmpty())
        return true;
    const QString name = QFileInfo(path).fileName();
    const auto problem = ScriptSignatureProblem(key, name, bytes, ScriptSignaturePath(path));
    if (!problem)
        return true;
    const QString refusal = ScriptRefusal(name, *problem);
    m_hoofdscherm.Logboek->AddLine(refusal.section(QLatin1Char('\n'), 0, 0));
    TDialogs::MessageDlg(refusal, TMsgDlgType::Error, TMsgDlgBtn::OK);
    return false;
}

void TFMolvarFTP::ScriptUitvoerenClick()
{
    try {
        const QString path = OverzichtBestanden->FileName();
        if (path.isEmpty())
            return; // nothing selected (the button follows the selection only once a second)
        // What is checked is what runs: the bytes are read once.
        const QByteArray bytes = ReadScriptBytes(path);
        if (!isTrusted(path, bytes)) {
            if (OverzichtBestanden->count() > 0)
                OverzichtBestanden->setCurrentRow(0);
            return;
        }
        const QString text = ScriptText(bytes);
        const bool run = confirmOlderScript(path)
            && TDialogs::MessageBox(RunQuestion(QFileInfo(path).fileName()), RunQuestionTitle(), TMsgBoxIcon::Question,
                                    TMsgDlgBtn::Yes | TMsgDlgBtn::No, false, TMsgDlgBtn::No)
                == TMsgDlgBtn::Yes;
        if (run) {
            try {
                Sluiten();
                ADOCommand->setCommandText(text);
                ADOCommand->Execute();
                ADOCommand->setCommandText(StampStatement(ScriptVersion(path)));
                ADOCommand->Execute();
                QFile::remove(path); // a failure to delete is ignored: the file stays in the list
                if (!publisherKey().isEmpty())
                    QFile::remove(ScriptSignaturePath(path));
                OverzichtBestanden->Update();
                Openen();
            } catch (const EMolvarError &error) {
                // The error, then the command that was under way: the script, or the stamp when a later step
                // failed. This window says where to find them.
                m_hoofdscherm.ReportOnLogboek({error.message(), LogLines(ADOCommand->CommandText()).join(u'\n')});
                SetStatusText(THoofdscherm::FailedSeeLogboek());
            }
        }
        if (OverzichtBestanden->count() > 0)
            OverzichtBestanden->setCurrentRow(0);
    } catch (const EMolvarError &error) {
        SetStatusText(error.message());
    }
}

// Any script may run, but one that would take the database back to an older version is asked about first, with
// No as the answer Enter gives: the listing would offer the newer scripts again, to run twice.
bool TFMolvarFTP::confirmOlderScript(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    if (!ListingRule::IsOlder(name, VersieSleutel))
        return true;
    return TDialogs::MessageBox(OlderScriptQuestion(name, ScriptVersion(path), m_databaseVersion), RunQuestionTitle(),
                                TMsgBoxIcon::Exclamation, TMsgDlgBtn::Yes | TMsgDlgBtn::No, false, TMsgDlgBtn::No)
        == TMsgDlgBtn::Yes;
}

void TFMolvarFTP::Openen()
{
    try {
        if (!ADOQ->Active())
            ADOQ->Open();
        const TVersionRecord record = VersionRecordOf(*ADOQ);
        setWindowTitle(ScriptManagerCaption(record.versie, record.datum));
        VersieSleutel = VersionKey(record.versie);
        m_databaseVersion = record.versie;
        m_hoofdscherm.DatabaseVersionRead(record.versie);
    } catch (const EMolvarError &) {
        m_hoofdscherm.DatabaseVersionRead(QString());
        throw;
    }
}

void TFMolvarFTP::Sluiten()
{
    if (ADOQ->Active())
        ADOQ->Close();
}

void TFMolvarFTP::ADOBeforeConnect()
{
    // The same rule as the main window's site connection, from its fields as they are now.
    ADO->setConnectionString(m_hoofdscherm.ADO2ConnectionString());
}

void TFMolvarFTP::FTPInstellingenClick()
{
    TFTPInstellingen dialog(m_hoofdscherm.SettingsStore(), this);
    dialog.exec();
}

bool TFMolvarFTP::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == SQLBestandenFTP->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        RunHandler([this] { SQLBestandenFTPDblClick(); });
        return true;
    }
    if (watched == SQLBestandenFTP && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            RunHandler([this] { SQLBestandenFTPDblClick(); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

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

void TFMolvarFTP::FTPStatus(const QString &) { }
