#include "Hoofdscherm.h"

#include "Dialogs.h"
#include "HandlerGuard.h"
#include "InstallSteps.h"
#include "Pictures.h"
#include "SettingsStore.h"
#include "Shell.h"
#include "System.h"
#include "UpdateFiles.h"
#include "UpdateRules.h"
#include "VerInfo.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QShowEvent>

namespace {

const QString kApplicationTitle = QStringLiteral("Zavik Molvar® Zaruviziz");
const QString kCaption = QStringLiteral("Zavik Molvar® RiduRezizu");
const QString kEmptyValue = QStringLiteral("...");
const char *const kTag = "Tag";

// Sizes of the window and its parts, in pixels.
constexpr int kPictureWidth = 283;
constexpr int kClientHeight = 428;
constexpr int kPanelWidth = 440;
constexpr int kClientWidth = kPanelWidth + kPictureWidth;
constexpr int kMargin = 12;
constexpr int kFrameHeight = 56;
constexpr int kFrameGap = 8;
constexpr int kInnerMargin = 8;
constexpr int kLineHeight = 18;
constexpr int kProgressTop = kMargin + 5 * kFrameHeight + 4 * kFrameGap + 12;
constexpr int kProgressHeight = 20;
constexpr int kButtonTop = kProgressTop + kProgressHeight + 12;
constexpr int kButtonWidth = 205;
constexpr int kButtonHeight = 35;

const QString kBackupCaption = QStringLiteral("DOORGAAN");
const QString kInstallCaption = QStringLiteral("INSTALLEREN UPDATE");
const QString kRestartCaption = QStringLiteral("HERSTART SOFTWARE");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// A value label that shows a text too long for it with "…" in the middle, so that both the start of a path and
// its file name stay in sight; the text itself stays whole (tool tip, assistive tools).
class TValueLabel final : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(area, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};

} // namespace

void THoofdscherm::InitialiseApplication()
{
    TDialogs::setApplicationTitle(kApplicationTitle);
    QApplication::setWindowIcon(PngIcon(QStringLiteral(":/images/molvar.png")));
}

THoofdscherm::THoofdscherm(const QStringList &arguments, QWidget *parent)
    : QDialog(parent)
    , m_arguments(arguments)
{
    setObjectName(QStringLiteral("Hoofdscherm"));
    setWindowTitle(kCaption);
    setWindowIcon(PngIcon(QStringLiteral(":/images/molvar.png")));
    // The program's main window (its own task bar button) with a fixed dialog border.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(QFont(QStringLiteral("Calibri"), 10));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    auto rowTop = [](int row) {
        return kMargin + row * (kFrameHeight + kFrameGap);
    };
    BackupLocatie = addValue(Frame1, Label1, "Frame1", "Label1", "BackupLocatie",
                             QStringLiteral("Backup originele versie"), rowTop(0));
    HuidigeVersie = addValue(Frame2, Label2, "Frame2", "Label2", "HuidigeVersie",
                             QStringLiteral("Huidige versie software"), rowTop(1));
    BestandsnaamOrigineel = addValue(Frame3, Label3, "Frame3", "Label3", "BestandsnaamOrigineel",
                                     QStringLiteral("Huidige bestandsnaam"), rowTop(2));
    NieuweVersie = addValue(Frame4, Label4, "Frame4", "Label4", "NieuweVersie",
                            QStringLiteral("Update versie software"), rowTop(3));
    BestandsnaamNieuw = addValue(Frame5, Label5, "Frame5", "Label5", "BestandsnaamNieuw",
                                 QStringLiteral("Update bestandsnaam"), rowTop(4));

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(kMargin, kProgressTop, kPanelWidth - 2 * kMargin, kProgressHeight);
    ProgressBar1->setAccessibleName(QStringLiteral("Voortgang"));

    Button1 = new QPushButton(kBackupCaption, this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(kPanelWidth - kMargin - kButtonWidth, kButtonTop, kButtonWidth, kButtonHeight);
    // Enter acts only on the focused button (keyPressEvent); the window has no default button.
    Button1->setAutoDefault(false);
    Button1->setDefault(false);
    Button1->setProperty(kTag, 0);
    // Each step takes a press of its own: the second click of a double-click is no press of the next step.
    Button1->installEventFilter(this);
    connectHandler(Button1, &QPushButton::clicked, this, &THoofdscherm::Button1Click);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(kPanelWidth, 0, kPictureWidth, kClientHeight);
    Image1->setPixmap(PngPicture(QStringLiteral(":/images/branding.png")));
    Image1->setScaledContents(true);
    Image1->setAccessibleName(QStringLiteral("Zavik Molvar"));

    VerInfo1 = new TVerInfo(this);
    VerInfo1->setObjectName(QStringLiteral("VerInfo1"));

    Button1->setFocus();
    FormCreate();
}

THoofdscherm::~THoofdscherm() = default;

QLabel *THoofdscherm::addValue(QFrame *&frame, QLabel *&caption, const char *frameName, const char *captionName,
                               const char *valueName, const QString &text, int top)
{
    frame = new QFrame(this);
    frame->setObjectName(QLatin1String(frameName));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setGeometry(kMargin, top, kPanelWidth - 2 * kMargin, kFrameHeight);

    caption = new QLabel(text, frame);
    caption->setObjectName(QLatin1String(captionName));
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    caption->setGeometry(kInnerMargin, kInnerMargin, frame->width() - 2 * kInnerMargin, kLineHeight);

    auto *value = new TValueLabel(kEmptyValue, frame);
    value->setObjectName(QLatin1String(valueName));
    value->setGeometry(kInnerMargin, kInnerMargin + kLineHeight + 4, frame->width() - 2 * kInnerMargin, kLineHeight);
    value->setTextFormat(Qt::PlainText);
    value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Assistive tools read the caption as the value's name and the value as its description.
    value->setAccessibleName(text);
    value->setAccessibleDescription(kEmptyValue);
    caption->setBuddy(value);
    return value;
}

void THoofdscherm::setValue(QLabel *label, const QString &value)
{
    label->setText(value);
    // A long path does not fit the frame: the whole text shows as the tool tip.
    label->setToolTip(value);
    label->setAccessibleDescription(value);
    QAccessibleEvent event(label, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

int THoofdscherm::Step() const
{
    return Button1->property(kTag).toInt();
}

void THoofdscherm::setStep(int step)
{
    Button1->setProperty(kTag, step);
}

void THoofdscherm::FormCreate()
{
    const QString folder = TSystem::ProgramFolder();
    // A folder that cannot be made here is reported by the backup step, which tries again. A package's folder
    // gets none: the update is refused there.
    if (!TSystem::PackageInstall() && !QFileInfo(folder + QStringLiteral("Backups")).isDir())
        MakeFolder(folder + QStringLiteral("Backups"));
    BackupFolder = folder + QStringLiteral("Backups");
    setValue(BackupLocatie, native(BackupFolder));
    ProgressBar1->setMinimum(0);
    ProgressBar1->setValue(0);
    ProgressBar1->setMaximum(100);
}

void THoofdscherm::FormShow()
{
    const TUpdatePaths paths = UpdatePaths(TSystem::ProgramFolder(), m_arguments.value(0));
    TargetFile = paths.TargetFile;
    SourceFile = paths.SourceFile;
    setValue(BestandsnaamOrigineel, native(TargetFile));
    setValue(HuidigeVersie, VersionOf(TargetFile));
    setValue(BestandsnaamNieuw, native(SourceFile));
    setValue(NieuweVersie, VersionOf(SourceFile));
}

QString THoofdscherm::VersionOf(const QString &file)
{
    VerInfo1->setFileName(file);
    VerInfo1->ReadInfo();
    return VerInfo1->Values(QStringLiteral("InternalFileVersion"));
}

void THoofdscherm::Button1Click()
{
    if (m_busy)
        return;
    m_busy = true;
    const auto idle = qScopeGuard([this] { m_busy = false; });
    switch (Step()) {
    case 0:
        BackupStep();
        break;
    case 1:
        InstallStep();
        break;
    case 2:
        RestartStep();
        break;
    default:
        break;
    }
}

void THoofdscherm::ProcessMessages()
{
    QCoreApplication::processEvents();
}

void THoofdscherm::ShowButton()
{
    Button1->show();
    Button1->setFocus();
}

void THoofdscherm::CopyProgress(int from, int to, qint64 written, qint64 total)
{
    if (total <= 0)
        return;
    ProgressBar1->setValue(from + int((to - from) * written / total));
    // Repaint only: the button is hidden and a close request waits until the step is over.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void THoofdscherm::BackupStep()
{
    Button1->hide();
    setStep(1);
    ProgressBar1->setValue(25);
    ProcessMessages();
    if (const std::optional<QString> failure = MakeBackup()) {
        // Nothing was changed: the step can be tried again.
        setStep(0);
        ProgressBar1->setValue(0);
        ShowButton();
        TDialogs::MessageDlg(*failure, TMsgDlgType::Error, TMsgDlgBtn::OK);
        Button1->setFocus();
        return;
    }
    ProgressBar1->setValue(50);
    ProcessMessages();
    Button1->setText(kInstallCaption);
    ShowButton();
}

std::optional<QString> THoofdscherm::MakeBackup()
{
    if (TSystem::PackageInstall())
        return PackageRefusalText();
    return ::MakeBackup({BackupFolder, TargetFile, SourceFile},
                        [this](qint64 written, qint64 total) { CopyProgress(25, 50, written, total); });
}

void THoofdscherm::InstallStep()
{
    Button1->hide();
    setStep(2);
    ProgressBar1->setValue(75);
    ProcessMessages();
    if (const std::optional<QString> failure = InstallUpdate()) {
        // The installed program file is as it was: the step can be tried again.
        setStep(1);
        ProgressBar1->setValue(50);
        ShowButton();
        TDialogs::MessageDlg(*failure, TMsgDlgType::Error, TMsgDlgBtn::OK);
        Button1->setFocus();
        return;
    }
    ProgressBar1->setValue(100);
    ProcessMessages();
    Button1->setText(kRestartCaption);
    ShowButton();
}

std::optional<QString> THoofdscherm::InstallUpdate()
{
    // Started without an argument: there is nothing to install.
    if (SourceFile.isEmpty())
        return std::nullopt;
    if (TSystem::PackageInstall())
        return PackageRefusalText();
    // When the configuration tool's settings hold the publisher's key, only a signed, newer file is installed.
    const QString publicKey = TSettingsStore::storedUpdateSettings(TSystem::DataFolder()).publicKey();
    return ::InstallUpdate({BackupFolder, TargetFile, SourceFile}, publicKey,
                           [this](qint64 written, qint64 total) { CopyProgress(75, 100, written, total); });
}

QString THoofdscherm::PackageRefusalText()
{
    return QStringLiteral("De update werd niet geïnstalleerd. ") + PackageManagedText();
}

void THoofdscherm::RestartStep()
{
    if (QFileInfo(TargetFile).isDir()) {
        // Started without an argument: the program's folder opens in the file manager.
        if (!TShell::Open(TargetFile)) {
            TDialogs::MessageDlg(QStringLiteral("De map %1 kon niet geopend worden.").arg(native(TargetFile)),
                                 TMsgDlgType::Error, TMsgDlgBtn::OK);
            return;
        }
    } else {
        QString error;
        if (!TShell::StartDetached(TargetFile, {}, TSystem::ProgramFolder(), &error)) {
            TDialogs::MessageDlg(QStringLiteral("%1 kon niet gestart worden: %2").arg(native(TargetFile), error),
                                 TMsgDlgType::Error, TMsgDlgBtn::OK);
            return;
        }
    }
    // The installer ends once this click has been handled.
    m_busy = false;
    m_ending = true;
    TShell::RequestEnd();
    close();
}

void THoofdscherm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    if (!m_centred) {
        m_centred = true;
        if (const QScreen *s = screen())
            move(s->availableGeometry().center() - rect().center());
    }
    RunHandler([this] { FormShow(); });
}

QString THoofdscherm::StopUpdateQuestion()
{
    return QStringLiteral("De update is nog niet geïnstalleerd; de huidige versie blijft in gebruik.\r"
                          "Wilt u de update stoppen?");
}

void THoofdscherm::EndWithoutAsking()
{
    m_ending = true;
}

bool THoofdscherm::eventFilter(QObject *watched, QEvent *event)
{
    // A press within the double-click time of the press before it belongs to the same double-click: it is not
    // passed on, so its release clicks nothing.
    if (watched == Button1
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        const quint64 at = static_cast<QMouseEvent *>(event)->timestamp();
        const bool sameDoubleClick = event->type() == QEvent::MouseButtonDblClick
            || (m_lastPress && at - *m_lastPress < quint64(QApplication::doubleClickInterval()));
        if (sameDoubleClick)
            return true;
        m_lastPress = at;
    }
    return QDialog::eventFilter(watched, event);
}

void THoofdscherm::closeEvent(QCloseEvent *event)
{
    // A step runs to its end before the window can close.
    if (m_busy) {
        event->ignore();
        return;
    }
    // Closed before the update is installed, the old version stays: that is asked first. A close for the restart or
    // for a signal to end is not asked.
    if (!m_ending && Step() < 2) {
        m_busy = true;
        const auto idle = qScopeGuard([this] { m_busy = false; });
        if (TDialogs::MessageDlg(StopUpdateQuestion(), TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No)
            != TMsgDlgBtn::Yes) {
            event->ignore();
            return;
        }
    }
    event->accept();
}

void THoofdscherm::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // The installer does not close on Escape.
        event->accept();
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && focusWidget() == Button1 && Button1->isVisible()
        && Button1->isEnabled()) {
        event->accept();
        Button1->animateClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

void THoofdscherm::reject()
{
    close();
}
