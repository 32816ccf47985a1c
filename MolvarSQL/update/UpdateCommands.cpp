#include "UpdateCommands.h"

#include "Digest.h"
#include "HttpClient.h"
#include "UpdateSignature.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryFile>

namespace {

constexpr qint64 kMaxTextSize = 8 * 1024 * 1024;
const QString kDownloadFolder = QStringLiteral("TempDownloads");

QString failureLine(const EHttpError &e)
{
    return QStringLiteral("Mislukt: ") + QString::number(e.StatusCode()) + QLatin1Char(' ') + e.ReasonPhrase();
}

void useProxy(THttpCli &client, const TUpdateConfig &config)
{
    client.setProxy(config.proxyAddress);
    client.setProxyPort(config.proxyPort);
}

// Fetches a URL into a new "AU" temporary file in the user's temporary folder and returns what it received. The
// server's HTTP error answer gives nothing and its failure line; any other error reaches the caller. The temporary
// file is gone when this returns, on every path.
QByteArray fetchToTemporaryFile(THttpCli &client, const QString &url, QString &failure)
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
    const auto release = qScopeGuard([&client] {
        client.setRcvdStream(nullptr);
        client.setMaxBodySize(0);
    });
    try {
        client.Get();
    } catch (const EHttpError &e) {
        failure = failureLine(e);
    }
    if (!temporary.flush())
        throw EMolvarError(QStringLiteral("Schrijven naar het tijdelijke bestand %1 is mislukt: %2")
                               .arg(temporary.fileName(), temporary.errorString()));
    if (!failure.isEmpty())
        return {};
    temporary.seek(0);
    return temporary.readAll();
}

TDigestKind digestKind(THashType type)
{
    return type == THashType::CRC32 ? TDigestKind::CRC32
        : type == THashType::MD5    ? TDigestKind::MD5
                                    : TDigestKind::SHA1;
}

} // namespace

TUpdateOffer TUpdateOffer::FromManifest(const TUpdateManifest &manifest)
{
    TUpdateOffer offer;
    offer.version = manifest.Value(QStringLiteral("Version"));
    offer.sqlVersion = manifest.Value(QStringLiteral("SQLVersion"));
    offer.downloadFileURL = manifest.Value(QStringLiteral("DownloadFileURL"));
    offer.readmeFileURL = manifest.Value(QStringLiteral("ReadmeFileURL"));
    offer.updatePageURL = manifest.Value(QStringLiteral("UpdatePageURL"));
    offer.crc32Hash = manifest.Value(QStringLiteral("CRC32Hash"));
    offer.md5Hash = manifest.Value(QStringLiteral("MD5Hash"));
    offer.sha1Hash = manifest.Value(QStringLiteral("SHA1Hash"));
    offer.signature = manifest.Value(QLatin1String(kSignatureKey));
    return offer;
}

QString TUpdateOffer::Digest(THashType type) const
{
    switch (type) {
    case THashType::CRC32:
        return crc32Hash;
    case THashType::MD5:
        return md5Hash;
    case THashType::SHA1:
        return sha1Hash;
    case THashType::None:
        break;
    }
    return {};
}

bool TUpdateCheckResult::NewerListed() const
{
    return outcome == TUpdateCheckOutcome::NewerVersion || outcome == TUpdateCheckOutcome::RefusedForSqlScripts;
}

bool TUpdateCheckResult::OffersWebPage() const
{
    return !NewerListed() && outcome != TUpdateCheckOutcome::NotConfigured && offer.version.isEmpty()
        && !offer.updatePageURL.isEmpty();
}

QString TUpdateCheckResult::Text() const
{
    switch (outcome) {
    case TUpdateCheckOutcome::NotConfigured:
        return NotConfiguredText();
    case TUpdateCheckOutcome::RefusedForSqlScripts:
        return SqlScriptsRefusalText(offer.sqlVersion);
    case TUpdateCheckOutcome::NewerVersion:
        return {};
    case TUpdateCheckOutcome::FetchFailed:
    case TUpdateCheckOutcome::NoVersionListed:
    case TUpdateCheckOutcome::NoNewerVersion:
        break;
    }
    return OffersWebPage() ? NoUpdateOpenSiteText() : NoUpdateText();
}

TUpdateCheckResult CheckForUpdate(const TUpdateConfig &config, THttpCli &client)
{
    TUpdateCheckResult result;
    // Without an update server nothing can be checked; saying "no new version" would report a check that never
    // happened.
    if (config.updateFileURL.trimmed().isEmpty()) {
        result.offer.updatePageURL = config.updatePageURL;
        return result;
    }
    useProxy(client, config);

    const QByteArray manifest = fetchToTemporaryFile(client, config.updateFileURL, result.failureLine);
    if (result.failureLine.isEmpty()) {
        result.manifest = TUpdateManifest::Read(manifest, config.section);
        result.offer = TUpdateOffer::FromManifest(result.manifest);
    }
    if (result.offer.updatePageURL.isEmpty())
        result.offer.updatePageURL = config.updatePageURL;

    if (!result.offer.readmeFileURL.isEmpty()) {
        const QByteArray note = fetchToTemporaryFile(client, result.offer.readmeFileURL, result.releaseNoteFailure);
        if (result.releaseNoteFailure.isEmpty())
            result.releaseNote = DecodeUpdateText(note);
    }

    if (!result.failureLine.isEmpty())
        result.outcome = TUpdateCheckOutcome::FetchFailed;
    else if (result.offer.version.isEmpty())
        result.outcome = TUpdateCheckOutcome::NoVersionListed;
    else if (CompareVersions(config.installedVersion, result.offer.version) >= 0)
        result.outcome = TUpdateCheckOutcome::NoNewerVersion;
    else if (CompareVersions(config.sqlVersion, result.offer.sqlVersion) < 0)
        result.outcome = TUpdateCheckOutcome::RefusedForSqlScripts;
    else
        result.outcome = TUpdateCheckOutcome::NewerVersion;
    return result;
}

TUpdateDownload::TUpdateDownload(TUpdateDownloadRequest request, THttpCli &client)
    : m_request(std::move(request))
    , m_client(client)
{
    // The target: the URL's file name in TempDownloads, which is made when it is missing. A name that could reach
    // outside that folder, or is no file name at all, ends the download before anything is written.
    const QString &url = m_request.offer.downloadFileURL;
    m_fileName = FileNameFromURL(url);
    const QString unsafe = UnsafeFileNameReason(m_fileName);
    if (!unsafe.isEmpty())
        throw EMolvarError(
            QStringLiteral("De update kan niet gedownload worden: de bestandsnaam in %1 is ongeldig (%2).")
                .arg(url, unsafe));
    QString programFolder = m_request.config.programFolder;
    if (!programFolder.endsWith(QLatin1Char('/')))
        programFolder += QLatin1Char('/');
    // One command at a time changes the site: a download into its folder holds the site's lock while it lives.
    m_lock = TSiteLock(programFolder, TSiteLock::ThisProgram());
    if (!m_lock.Held())
        throw EMolvarError(m_lock.Problem());
    const QString folder = programFolder + kDownloadFolder;
    if (!QFileInfo(folder).isDir() && !QDir(programFolder).mkdir(kDownloadFolder))
        throw EMolvarError(QStringLiteral("De map %1 kan niet aangemaakt worden; de update kan niet gedownload worden.")
                               .arg(QDir::toNativeSeparators(folder)));
    m_target = folder + QLatin1Char('/') + m_fileName;

    // The client and the receiving file (written as it arrives, nothing kept in memory).
    useProxy(m_client, m_request.config);
    m_client.setURL(url);
    m_file.setFileName(m_target);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw EMolvarError(QStringLiteral("Het bestand %1 kan niet aangemaakt worden: %2")
                               .arg(QDir::toNativeSeparators(m_target), m_file.errorString()));
    m_client.setRcvdStream(&m_file);
    // A signature file beside the target stems only from this download's check.
    QFile::remove(TSignatureFile::PathFor(m_target));
}

TUpdateDownload::~TUpdateDownload()
{
    if (m_client.RcvdStream() == &m_file) {
        m_client.setRcvdStream(nullptr);
        m_client.setMaxBodySize(0);
    }
    m_file.close();
    // The file stays only once it is verified.
    if (!m_keep)
        m_file.remove();
}

qint32 TUpdateDownload::LearnSize(TCommandHost &host)
{
    host.Status(QStringLiteral("Zoek naar bestandsinformatie"));
    m_sizeProblem.clear();
    m_size = 0;
    try {
        m_client.Head();
        m_size = qMax(ContentLengthFromHeader(m_client.RcvdHeader()), 0);
        if (m_size == 0)
            m_sizeProblem = QStringLiteral("de server gaf geen bruikbare lengte (Content-Length) op");
    } catch (const EMolvarError &e) {
        m_sizeProblem = e.message();
    }
    host.Status(TransferStatusText());
    return m_size;
}

QString TUpdateDownload::TransferStatusText() const
{
    if (m_client.Proxy().isEmpty())
        return QStringLiteral("Download bestand");
    return QStringLiteral("Download bestand via proxy server (") + m_client.Proxy() + QLatin1Char(':')
        + m_client.ProxyPort() + QLatin1Char(')');
}

bool TUpdateDownload::Transfer(TCommandHost &host)
{
    m_failureLine.clear();
    m_complete = false;
    // Without a size nothing is downloaded: the server may send no more than it announced (an answer without a
    // length would otherwise be read for as long as the server keeps sending).
    if (m_size <= 0)
        throw EMolvarError(SizeUnknownText(m_sizeProblem));
    m_client.setMaxBodySize(m_size);
    const QMetaObject::Connection progress = QObject::connect(
        &m_client, &THttpCli::DocData, [this, &host](qint64 count) { host.Progress(m_fileName, count, m_size); });
    const auto release = qScopeGuard([&] {
        QObject::disconnect(progress);
        m_client.setRcvdStream(nullptr);
        m_client.setMaxBodySize(0);
        m_file.close();
    });
    host.Progress(m_fileName, 0, m_size);
    try {
        m_client.Get();
    } catch (const EHttpError &e) {
        m_failureLine = failureLine(e);
        host.Status(m_failureLine);
        return false;
    }
    m_complete = !m_client.Aborted();
    return m_complete;
}

qint64 TUpdateDownload::ReceivedSize() const
{
    return QFileInfo(m_target).size();
}

std::optional<QString> TUpdateDownload::Verify(TCommandHost &host)
{
    if (!m_complete)
        return std::nullopt;
    m_file.close();
    const TUpdateConfig &config = m_request.config;
    const TUpdateOffer &offer = m_request.offer;

    // The digest must match the manifest's exactly.
    if (config.hashType != THashType::None
        && FileDigest(m_target, digestKind(config.hashType)) != offer.Digest(config.hashType)) {
        host.Notify(TNotice::Error(DamagedDownloadText()));
        return std::nullopt;
    }

    // With the publisher's key set, only a file that the publisher signed for this name and the listed version,
    // that carries that version itself and whose version is numerically above the running one, is kept. Its
    // signature goes beside it for the installer, which checks the same again before it replaces anything.
    if (!config.publicKey.trimmed().isEmpty()) {
        std::optional<QString> problem
            = UpdateSignatureProblem(config.publicKey, offer.signature, m_fileName, offer.version, m_target);
        // A genuine older release, served again with its own manifest lines, is no update.
        if (!problem)
            problem = NotNewerProblem(offer.version, config.installedVersion);
        if (!problem) {
            try {
                TSignatureFile {m_fileName, offer.version, offer.signature}.write(TSignatureFile::PathFor(m_target));
            } catch (const EMolvarError &e) {
                problem = e.message();
            }
        }
        if (problem) {
            QFile::remove(TSignatureFile::PathFor(m_target));
            host.Notify(TNotice::Error(UntrustedDownloadText(*problem)));
            return std::nullopt;
        }
    }
    m_keep = true;
    return m_target;
}

std::optional<QString> DownloadUpdate(const TUpdateDownloadRequest &request, THttpCli &client, TCommandHost &host)
{
    TUpdateDownload download(request, client);
    if (download.LearnSize(host) <= 0) {
        host.Notify(TNotice::Error(SizeUnknownText(download.SizeProblem())));
        return std::nullopt;
    }
    if (!download.Transfer(host)) {
        if (!download.FailureLine().isEmpty())
            host.Notify(TNotice::Error(download.FailureLine()));
        return std::nullopt;
    }
    return download.Verify(host);
}

QString NoUpdateText()
{
    return QStringLiteral("Er is geen nieuwe versie beschikbaar.");
}

QString NoUpdateOpenSiteText()
{
    return QStringLiteral("Er is geen nieuwe versie beschikbaar.\rWenst u de website te openen?");
}

QString NotConfiguredText()
{
    return QStringLiteral("Er is geen updateserver ingesteld, dus er kon niet gecontroleerd worden op een nieuwe "
                          "versie. Vul het adres van het updatebestand (UpdateFileURL) in het instellingenbestand "
                          "MolvarSQLServer.xml in.");
}

QString SqlScriptsCaption()
{
    return QStringLiteral("SQL scripts controle is mislukt");
}

QString UntrustedDownloadText(const QString &reason)
{
    return QStringLiteral("De download is niet betrouwbaar: %1.").arg(reason);
}

QString SizeUnknownText(const QString &reason)
{
    return QStringLiteral("De update kan niet gedownload worden: de grootte van het bestand kon niet bepaald worden "
                          "(%1).")
        .arg(reason);
}

QString DamagedDownloadText()
{
    return QStringLiteral("De download is beschadigd.");
}
