#include "AppUpdateNotify.h"

#include "AppUpdateDownload.h"
#include "DialogCommandHost.h"
#include "Dialogs.h"
#include "HandlerGuard.h"
#include "HttpClient.h"
#include "Pictures.h"
#include "Shell.h"
#include "System.h"

#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

TAppUpdateNotifyBox *AppUpdateNotifyBox = nullptr;

namespace {

void makeWhite(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// What the download reports, as the download window and the tool's message dialogs show it. The download asks
// nothing and logs nothing; its progress the window follows on its own client.
class TDownloadWindowHost final : public TDialogCommandHost
{
public:
    explicit TDownloadWindowHost(TAppUpdateDownloadBox &box)
        : m_box(box)
    { }

    void LogFailure(const QStringList &) override { }
    void LogLine(const QString &) override { }
    void Status(const QString &text) override { m_box.StatusLabel->setText(text); }

private:
    TAppUpdateDownloadBox &m_box;
};

} // namespace

TAppUpdateNotifyBox::TAppUpdateNotifyBox(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AppUpdateNotifyBox"));
    setWindowTitle(QStringLiteral("Er is een nieuwe versie van de software beschikbaar"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    makeWhite(this);
    setFixedSize(640, 360);

    ReadmeMemo = new QPlainTextEdit(this);
    ReadmeMemo->setObjectName(QStringLiteral("ReadmeMemo"));
    ReadmeMemo->setReadOnly(true);
    ReadmeMemo->setFrameShape(QFrame::NoFrame);
    ReadmeMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    ReadmeMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ReadmeMemo->setAccessibleName(QStringLiteral("Informatie over de nieuwe versie"));

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(PngPicture(QStringLiteral(":/images/branding.png")));
    Image1->setScaledContents(true);
    Image1->setFixedWidth(200);
    Image1->setAccessibleName(QStringLiteral("Zavik Molvar"));

    ToolBar1 = new QWidget(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    auto makeButton = [this](const char *name, const QString &caption) {
        auto *button = new QPushButton(caption, ToolBar1);
        button->setObjectName(QLatin1String(name));
        button->setAutoDefault(false);
        button->setDefault(false);
        return button;
    };
    DownloadButton = makeButton("DownloadButton", QStringLiteral("&Download en installeer de update"));
    OpenWebPageButton = makeButton("OpenWebPageButton", QStringLiteral("&Extra download informatie"));
    ButtonSluiten = makeButton("ButtonSluiten", QStringLiteral("&Sluiten"));
    PackageLabel = new QLabel(ToolBar1);
    PackageLabel->setObjectName(QStringLiteral("PackageLabel"));
    PackageLabel->hide();
    auto *tools = new QHBoxLayout(ToolBar1);
    tools->setContentsMargins(6, 6, 6, 6);
    tools->addWidget(DownloadButton);
    tools->addWidget(PackageLabel);
    tools->addWidget(OpenWebPageButton);
    tools->addStretch();
    tools->addWidget(ButtonSluiten);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(ReadmeMemo, 1);
    top->addWidget(Image1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(top, 1);
    layout->addWidget(ToolBar1);

    HttpCli1 = new THttpCli(this);
    HttpCli1->setObjectName(QStringLiteral("HttpCli1"));

    connectHandler(DownloadButton, &QPushButton::clicked, this, &TAppUpdateNotifyBox::DownloadButtonClick);
    connectHandler(OpenWebPageButton, &QPushButton::clicked, this, &TAppUpdateNotifyBox::OpenWebPageButtonClick);
    connectHandler(ButtonSluiten, &QPushButton::clicked, this, &TAppUpdateNotifyBox::ButtonSluitenClick);
}

TAppUpdateNotifyBox::~TAppUpdateNotifyBox() = default;

void TAppUpdateNotifyBox::SetFonts(const QFont &font, const QColor &color, const QFont &readmeFont,
                                   const QColor &readmeColor)
{
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    setPalette(palette);
    ReadmeMemo->setFont(readmeFont);
    QPalette memo = ReadmeMemo->palette();
    memo.setColor(QPalette::Text, readmeColor);
    memo.setColor(QPalette::Base, Qt::white);
    ReadmeMemo->setPalette(memo);
}

QString TAppUpdateNotifyBox::NoWebPageText()
{
    return QStringLiteral("Er is geen webpagina met extra download informatie bekend.");
}

QString TAppUpdateNotifyBox::WebPageRefusedText(const QString &url)
{
    return QStringLiteral("De webpagina \"%1\" wordt niet geopend: alleen http- en https-adressen kunnen geopend "
                          "worden.")
        .arg(url);
}

void TAppUpdateNotifyBox::OpenWebPage(const QString &url)
{
    if (url.trimmed().isEmpty()) {
        TDialogs::MessageDlg(NoWebPageText(), TMsgDlgType::Information, TMsgDlgBtn::OK);
        return;
    }
    // The address comes unsigned from the update server: only a web page is opened, never a file, a share or a
    // handler of another kind.
    const std::optional<QUrl> page = WebPageUrl(url);
    if (!page) {
        TDialogs::MessageDlg(WebPageRefusedText(url), TMsgDlgType::Error, TMsgDlgBtn::OK);
        return;
    }
    TShell::Open(page->toString(QUrl::FullyEncoded));
}

QString TAppUpdateNotifyBox::FormatFileSize(qint64 bytes) const
{
    return ::FormatFileSize(bytes, FileSizeUnit);
}

QString TAppUpdateNotifyBox::TransferText(qint64 count, qint64 maximum) const
{
    return FormatFileSize(count) + QStringLiteral(" of ") + FormatFileSize(maximum) + QStringLiteral(" (")
        + QString::number(maximum > 0 ? count * 100 / maximum : 0) + QStringLiteral("%)");
}

QString TAppUpdateNotifyBox::UpdaterProgram()
{
    return TSystem::ProgramFolder() + QStringLiteral("MolvarUpdater");
}

QString TAppUpdateNotifyBox::UpdaterArgument(const QString &downloadedFile)
{
    return QLatin1Char('\'') + downloadedFile + QLatin1Char('\'');
}

void TAppUpdateNotifyBox::OpenWebPageButtonClick()
{
    OpenWebPage(Offer.updatePageURL);
}

void TAppUpdateNotifyBox::closeEvent(QCloseEvent *event)
{
    // While a download starts, the person cannot close this window: its modal hold keeps the other windows still.
    if (m_downloading && event->spontaneous()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TAppUpdateNotifyBox::ButtonSluitenClick()
{
    close();
}

void TAppUpdateNotifyBox::DownloadButtonClick()
{
    // 1. The download window; this window goes once the click has been handled.
    auto box = std::make_unique<TAppUpdateDownloadBox>(this);
    AppUpdateDownloadBox = box.get();
    struct Release
    {
        ~Release() { AppUpdateDownloadBox = nullptr; }
    } release;
    box->setFont(font());
    // While the download runs no other window of the tool takes input: this window keeps its modal hold until the
    // download window, modal to the whole application, is shown, and closes only then.
    box->setWindowModality(Qt::ApplicationModal);
    // Nothing here takes a second click meanwhile; the window goes once this click has been handled.
    setEnabled(false);
    m_downloading = true;
    const auto closeThis = qScopeGuard([this] {
        m_downloading = false;
        setEnabled(true);
        close();
    });
    TDownloadWindowHost host(*box);

    // 2. and 3. The target in TempDownloads, the client and the receiving file (removed again unless verified).
    TUpdateDownloadRequest request {Config, Offer};
    request.config.programFolder = TSystem::DataFolder();
    TUpdateDownload download(std::move(request), *box->HttpCli1);

    // 4. and 5. Size and labels.
    box->FileLabel->setText(download.FileName());
    box->ProgressBar1->setValue(0);
    const qint32 maximum = download.LearnSize(host);
    box->ProgressBar1->setMaximum(maximum);
    box->TransferLabel->setText(TransferText(0, maximum));
    box->CancelButton->setEnabled(true);

    // 6. Without a size nothing is downloaded; the reason is told, so that a refused certificate or a broken server
    // does not pass for a click that did nothing.
    if (maximum <= 0) {
        close();
        emit DownloadEnded();
        host.Notify(TNotice::Error(SizeUnknownText(download.SizeProblem())));
        return;
    }

    // 7. and 8. The transfer, with the window shown.
    box->Timer1->start();
    box->StartTime = TSystem::Now();
    box->show();
    close();
    bool ok = download.Transfer(host);
    if (download.FailureLine().isEmpty()) {
        const qint64 size = download.ReceivedSize();
        box->TransferLabel->setText(TransferText(size, maximum));
        box->ProgressBar1->setValue(int(qMin<qint64>(size, maximum)));
    }

    // 9. A cancelled transfer is not installed.
    if (box->CancelButton->isEnabled())
        box->CancelButton->setEnabled(false);
    else
        ok = false;

    // 10.
    box->Timer1->stop();
    box->ProgressBar1->setValue(box->ProgressBar1->maximum());

    // 11. The digest, and with the publisher's key the signature and the version.
    const std::optional<QString> verified = ok ? download.Verify(host) : std::nullopt;

    // 12. The hand-over: the tool ends and the installer takes the downloaded file.
    if (verified) {
        TDialogs::MessageDlg(QStringLiteral("Zavik Molvar® RiduRezizu gaat nu starten"), TMsgDlgType::Information,
                             TMsgDlgBtn::OK);
        TShell::RequestEnd();
        TShell::StartDetached(UpdaterProgram(), {UpdaterArgument(QDir::toNativeSeparators(*verified))});
    }
    // 13. The download window goes with this click.
    emit DownloadEnded();
}
