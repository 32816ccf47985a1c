#include "AppUpdateNotify.h"

#include "AppUpdateDownload.h"
#include "Dialogs.h"
#include "Digest.h"
#include "HandlerGuard.h"
#include "HttpClient.h"
#include "Pictures.h"
#include "Shell.h"
#include "System.h"
#include "UpdateSignature.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

const QString kDownloadFolder = QStringLiteral("TempDownloads");

void makeWhite(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// The manifest value a download of that digest kind must match.
QString expectedDigest(const TAppUpdateNotifyBox &box, THashType type)
{
    switch (type) {
    case THashType::CRC32:
        return box.CRC32Hash;
    case THashType::MD5:
        return box.MD5Hash;
    case THashType::SHA1:
        return box.SHA1Hash;
    case THashType::None:
        break;
    }
    return {};
}

TDigestKind digestKind(THashType type)
{
    return type == THashType::CRC32 ? TDigestKind::CRC32
        : type == THashType::MD5    ? TDigestKind::MD5
                                    : TDigestKind::SHA1;
}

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
    auto *tools = new QHBoxLayout(ToolBar1);
    tools->setContentsMargins(6, 6, 6, 6);
    tools->addWidget(DownloadButton);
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

QString TAppUpdateNotifyBox::FileNameFromURL(const QString &url)
{
    return ::FileNameFromURL(url);
}

qint32 TAppUpdateNotifyBox::GetRemoteFileSize(THttpCli &client)
{
    if (AppUpdateDownloadBox)
        AppUpdateDownloadBox->StatusLabel->setText(QStringLiteral("Zoek naar bestandsinformatie"));
    m_sizeProblem.clear();
    try {
        client.Head();
    } catch (const EMolvarError &e) {
        m_sizeProblem = e.message();
        return 0;
    }
    const qint32 size = ContentLengthFromHeader(client.RcvdHeader());
    if (size <= 0)
        m_sizeProblem = QStringLiteral("de server gaf geen bruikbare lengte (Content-Length) op");
    return size;
}

QString TAppUpdateNotifyBox::SizeUnknownText(const QString &reason)
{
    return QStringLiteral("De update kan niet gedownload worden: de grootte van het bestand kon niet bepaald worden "
                          "(%1).")
        .arg(reason);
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

QString TAppUpdateNotifyBox::UpdaterProgram()
{
    return TSystem::ProgramFolder() + QStringLiteral("MolvarUpdater");
}

QString TAppUpdateNotifyBox::UpdaterArgument(const QString &downloadedFile)
{
    return QLatin1Char('\'') + downloadedFile + QLatin1Char('\'');
}

QString TAppUpdateNotifyBox::UntrustedDownloadText(const QString &reason)
{
    return QStringLiteral("De download is niet betrouwbaar: %1.").arg(reason);
}

void TAppUpdateNotifyBox::OpenWebPageButtonClick()
{
    OpenWebPage(UpdatePageURL);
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
    bool ok = true;

    // 2. The target: the URL's file name in TempDownloads, which is made when it is missing. A name that could
    // reach outside that folder, or is no file name at all, ends the download before anything is written.
    const QString fileName = FileNameFromURL(DownloadFileURL);
    const QString unsafe = UnsafeFileNameReason(fileName);
    if (!unsafe.isEmpty())
        throw EMolvarError(
            QStringLiteral("De update kan niet gedownload worden: de bestandsnaam in %1 is ongeldig (%2).")
                .arg(DownloadFileURL, unsafe));
    const QString programFolder = TSystem::ProgramFolder();
    const QString folder = programFolder + kDownloadFolder;
    if (!QFileInfo(folder).isDir() && !QDir(programFolder).mkdir(kDownloadFolder))
        throw EMolvarError(QStringLiteral("De map %1 kan niet aangemaakt worden; de update kan niet gedownload worden.")
                               .arg(QDir::toNativeSeparators(folder)));
    const QString target = folder + QLatin1Char('/') + fileName;

    // 3. The client and the receiving file (written as it arrives, nothing kept in memory).
    THttpCli &client = *box->HttpCli1;
    client.setProxy(HttpCli1->Proxy());
    client.setProxyPort(HttpCli1->ProxyPort());
    client.setURL(DownloadFileURL);
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw EMolvarError(QStringLiteral("Het bestand %1 kan niet aangemaakt worden: %2")
                               .arg(QDir::toNativeSeparators(target), file.errorString()));
    client.setRcvdStream(&file);
    // A signature file beside the target stems only from this download's check.
    QFile::remove(TSignatureFile::PathFor(target));
    // The file stays only on the way to the hand-over.
    bool keep = false;
    struct RemoveUnlessKept
    {
        QFile &file;
        bool &keep;
        ~RemoveUnlessKept()
        {
            file.close();
            if (!keep)
                file.remove();
        }
    } removeUnlessKept {file, keep};

    // 4. and 5. Size and labels.
    box->FileLabel->setText(fileName);
    box->ProgressBar1->setValue(0);
    const qint32 maximum = GetRemoteFileSize(client);
    box->ProgressBar1->setMaximum(qMax(maximum, 0));
    box->TransferLabel->setText(FormatFileSize(0) + QStringLiteral(" of ") + FormatFileSize(maximum)
                                + QStringLiteral(" (0%)"));
    box->CancelButton->setEnabled(true);
    if (!client.Proxy().isEmpty())
        box->StatusLabel->setText(QStringLiteral("Download bestand via proxy server (") + client.Proxy()
                                  + QLatin1Char(':') + client.ProxyPort() + QLatin1Char(')'));
    else
        box->StatusLabel->setText(QStringLiteral("Download bestand"));

    // 6. Without a size nothing is downloaded; the reason is told, so that a refused certificate or a broken server
    // does not pass for a click that did nothing.
    if (maximum <= 0) {
        close();
        emit DownloadEnded();
        TDialogs::MessageDlg(SizeUnknownText(m_sizeProblem), TMsgDlgType::Error, TMsgDlgBtn::OK);
        return;
    }
    // The server may send no more than it announced (an answer without a length would otherwise be read for as
    // long as the server keeps sending).
    client.setMaxBodySize(maximum);

    // 7. and 8. The transfer, with the window shown.
    box->Timer1->start();
    box->StartTime = TSystem::Now();
    box->show();
    close();
    try {
        client.Get();
        const qint64 size = file.size();
        box->TransferLabel->setText(FormatFileSize(size) + QStringLiteral(" of ") + FormatFileSize(maximum)
                                    + QStringLiteral(" (") + QString::number(size * 100 / maximum)
                                    + QStringLiteral("%)"));
        box->ProgressBar1->setValue(int(qMin<qint64>(size, maximum)));
    } catch (const EHttpError &e) {
        box->StatusLabel->setText(QStringLiteral("Mislukt: ") + QString::number(e.StatusCode()) + QLatin1Char(' ')
                                  + e.ReasonPhrase());
        ok = false;
    }

    // 9. A cancelled transfer is not installed.
    if (box->CancelButton->isEnabled())
        box->CancelButton->setEnabled(false);
    else
        ok = false;
    if (client.Aborted())
        ok = false;

    // 10.
    box->Timer1->stop();
    box->ProgressBar1->setValue(box->ProgressBar1->maximum());
    client.setRcvdStream(nullptr);
    file.close();

    // 11. The digest must match the manifest's exactly.
    if (ok && HashType != THashType::None) {
        if (FileDigest(target, digestKind(HashType)) != expectedDigest(*this, HashType)) {
            ok = false;
            TDialogs::MessageDlg(QStringLiteral("De download is beschadigd."), TMsgDlgType::Error, TMsgDlgBtn::OK);
        }
    }

    // With the publisher's key set, only a file that the publisher signed for this name and the listed version,
    // that carries that version itself and whose version is numerically above the running one, is handed over. Its
    // signature goes beside it for the installer, which checks the same again before it replaces anything.
    if (ok && !UpdatePublicKey.trimmed().isEmpty()) {
        const QString signature = Manifest.Value(QLatin1String(kSignatureKey));
        std::optional<QString> problem = UpdateSignatureProblem(UpdatePublicKey, signature, fileName, Version, target);
        // A genuine older release, served again with its own manifest lines, is no update.
        if (!problem)
            problem = NotNewerProblem(Version, InstalledVersion);
        if (!problem) {
            try {
                TSignatureFile {fileName, Version, signature}.write(TSignatureFile::PathFor(target));
            } catch (const EMolvarError &e) {
                problem = e.message();
            }
        }
        if (problem) {
            ok = false;
            TDialogs::MessageDlg(UntrustedDownloadText(*problem), TMsgDlgType::Error, TMsgDlgBtn::OK);
        }
    }

    // 12. The hand-over: the tool ends and the installer takes the downloaded file.
    if (ok) {
        keep = true;
        TDialogs::MessageDlg(QStringLiteral("Zavik Molvar® RiduRezizu gaat nu starten"), TMsgDlgType::Information,
                             TMsgDlgBtn::OK);
        TShell::RequestEnd();
        TShell::StartDetached(UpdaterProgram(), {UpdaterArgument(QDir::toNativeSeparators(target))});
    }
    // 13. The download window goes with this click.
    emit DownloadEnded();
}
