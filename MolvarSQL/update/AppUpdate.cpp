#include "AppUpdate.h"

#include "AppUpdateNotify.h"
#include "Dialogs.h"
#include "HttpClient.h"
#include "System.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryFile>

#include <memory>

QString UpdateSection;

namespace {

constexpr qint64 kMaxTextSize = 8 * 1024 * 1024;

QColor toolTipTextColour()
{
    return qGuiApp ? QGuiApplication::palette().color(QPalette::ToolTipText) : QColor(Qt::black);
}

// Fetches a URL into a new "AU" temporary file in the user's temporary folder and returns what it received.
// The server's HTTP error replaces the memo's text by its failure line and clears the success flag; any other
// error reaches the caller. The temporary file is gone when this returns, on every path.
QByteArray fetchToTemporaryFile(THttpCli &client, const QString &url, QPlainTextEdit &memo, bool &success)
{
    QTemporaryFile temporary(QDir::tempPath() + QStringLiteral("/AUXXXXXX"));
    if (!temporary.open())
        throw EMolvarError(QStringLiteral("Er kan geen tijdelijk bestand aangemaakt worden in %1: %2")
                               .arg(QDir::toNativeSeparators(QDir::tempPath()), temporary.errorString()));
    // Asking for the name gives the file its "AU" name in the temporary folder (it would otherwise stay unnamed).
    (void)temporary.fileName();
    client.setURL(url);
    client.setRcvdStream(&temporary);
    // A manifest or release note is a few kilobytes; a server that keeps sending does not fill the disk.
    client.setMaxBodySize(kMaxTextSize);
    struct Release
    {
        THttpCli &client;
        ~Release()
        {
            client.setRcvdStream(nullptr);
            client.setMaxBodySize(0);
        }
    } release {client};
    try {
        client.Get();
    } catch (const EHttpError &e) {
        memo.clear();
        memo.appendPlainText(QStringLiteral("Mislukt: ") + QString::number(e.StatusCode()) + QLatin1Char(' ')
                             + e.ReasonPhrase());
        success = false;
    }
    if (!temporary.flush())
        throw EMolvarError(QStringLiteral("Schrijven naar het tijdelijke bestand %1 is mislukt: %2")
                               .arg(temporary.fileName(), temporary.errorString()));
    if (!success)
        return {};
    temporary.seek(0);
    return temporary.readAll();
}

} // namespace

void BackupProgramFile(const QString &programFolder, const QString &programFile)
{
    const QDir backups(QDir(programFolder).filePath(QStringLiteral("Backups")));
    if (!backups.exists())
        return;
    const QString target = backups.filePath(QFileInfo(programFile).fileName());
    // Copied beside the old backup first, so a failed copy does not cost the old one.
    const QString partial = target + QStringLiteral(".kopie");
    QFile::remove(partial);
    if (!QFile::copy(programFile, partial))
        return;
    QFile::remove(target);
    if (!QFile::rename(partial, target))
        QFile::remove(partial);
}

TAppUpdate::TAppUpdate(QObject *parent)
    : QObject(parent)
    , m_font(QStringLiteral("Segoe UI"), 9)
    , m_fontColor(toolTipTextColour())
    , m_fontReadme(QStringLiteral("Calibri"), 9)
    , m_fontReadmeColor(toolTipTextColour())
{
    UpdateSection = UpdateSectionFor(TSystem::ProgramFile());
}

void TAppUpdate::setFont(const QFont &font, const QColor &color)
{
    m_font = font;
    m_fontColor = color;
}

void TAppUpdate::setFontReadme(const QFont &font, const QColor &color)
{
    m_fontReadme = font;
    m_fontReadmeColor = color;
}

QString TAppUpdate::NoUpdateText()
{
    return QStringLiteral("Er is geen nieuwe versie beschikbaar.");
}

QString TAppUpdate::NoUpdateOpenSiteText()
{
    return QStringLiteral("Er is geen nieuwe versie beschikbaar.\rWenst u de website te openen?");
}

QString TAppUpdate::NotConfiguredText()
{
    return QStringLiteral("Er is geen updateserver ingesteld, dus er kon niet gecontroleerd worden op een nieuwe "
                          "versie. Vul het adres van het updatebestand (UpdateFileURL) in het instellingenbestand "
                          "MolvarSQLServer.xml in.");
}

QString TAppUpdate::SqlScriptsCaption()
{
    return QStringLiteral("SQL scripts controle is mislukt");
}

bool TAppUpdate::CheckForUpdate(bool Silent)
{
    if (m_running)
        return false;
    m_running = true;
    emit RunningChanged(true);
    struct Running
    {
        TAppUpdate *self;
        ~Running()
        {
            self->m_running = false;
            emit self->RunningChanged(false);
        }
    } running {this};

    // Without an update server nothing can be checked; saying "no new version" would report a check that never
    // happened.
    if (m_updateFileURL.trimmed().isEmpty()) {
        if (!Silent)
            TDialogs::MessageDlg(NotConfiguredText(), TMsgDlgType::Information, TMsgDlgBtn::OK);
        return false;
    }

    // 1. The notification window, reached through the module-level reference while the check runs.
    auto box = std::make_unique<TAppUpdateNotifyBox>();
    AppUpdateNotifyBox = box.get();
    struct Release
    {
        ~Release() { AppUpdateNotifyBox = nullptr; }
    } release;
    box->SetFonts(m_font, m_fontColor, m_fontReadme, m_fontReadmeColor);
    box->HttpCli1->setProxy(m_proxyAddress);
    box->HttpCli1->setProxyPort(m_proxyPort);
    box->FileSizeUnit = m_fileSizeUnit;
    box->HashType = m_hashType;
    box->UpdatePublicKey = m_updatePublicKey;
    box->InstalledVersion = m_version;
    bool success = true;

    // 2. The manifest.
    const QByteArray manifest = fetchToTemporaryFile(*box->HttpCli1, m_updateFileURL, *box->ReadmeMemo, success);
    if (success) {
        box->Manifest = TUpdateManifest::Read(manifest, UpdateSection);
        box->DownloadFileURL = box->Manifest.Value(QStringLiteral("DownloadFileURL"));
        box->ReadmeFileURL = box->Manifest.Value(QStringLiteral("ReadmeFileURL"));
        box->UpdatePageURL = box->Manifest.Value(QStringLiteral("UpdatePageURL"));
        box->Version = box->Manifest.Value(QStringLiteral("Version"));
        box->SQLVersion = box->Manifest.Value(QStringLiteral("SQLVersion"));
        box->CRC32Hash = box->Manifest.Value(QStringLiteral("CRC32Hash"));
        box->MD5Hash = box->Manifest.Value(QStringLiteral("MD5Hash"));
        box->SHA1Hash = box->Manifest.Value(QStringLiteral("SHA1Hash"));
    }
    if (box->UpdatePageURL.isEmpty())
        box->UpdatePageURL = m_updatePageURL;

    // 3. The release note.
    if (!box->ReadmeFileURL.isEmpty()) {
        const QByteArray note = fetchToTemporaryFile(*box->HttpCli1, box->ReadmeFileURL, *box->ReadmeMemo, success);
        if (success)
            box->ReadmeMemo->setPlainText(DecodeUpdateText(note));
    }

    // 4. The download needs a file to download.
    box->DownloadButton->setEnabled(!box->DownloadFileURL.isEmpty());

    // 5. The outcome.
    if (CompareVersions(m_version, box->Version) < 0) {
        if (CompareVersions(m_sqlVersion, box->SQLVersion) < 0)
            TDialogs::MessageBox(SqlScriptsRefusalText(box->SQLVersion), SqlScriptsCaption(), TMsgBoxIcon::Exclamation,
                                 TMsgDlgBtn::OK, true);
        else
            box->exec();
        return true;
    }
    if (!Silent) {
        if (!box->Version.isEmpty() || box->UpdatePageURL.isEmpty()) {
            TDialogs::MessageDlg(NoUpdateText(), TMsgDlgType::Information, TMsgDlgBtn::OK);
        } else if (TDialogs::MessageDlg(NoUpdateOpenSiteText(), TMsgDlgType::Confirmation,
                                        TMsgDlgBtn::Yes | TMsgDlgBtn::No)
                   == TMsgDlgBtn::Yes) {
            TAppUpdateNotifyBox::OpenWebPage(box->UpdatePageURL);
        }
    }
    return false;
}
