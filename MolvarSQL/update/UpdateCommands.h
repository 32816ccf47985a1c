#pragma once

#include "CommandHost.h"
#include "SiteLock.h"
#include "UpdateRules.h"

#include <QFile>
#include <QString>

#include <optional>

class THttpCli;

// The update check and the verified download without a window: the notification and download windows call them and
// show what they give; the command line calls them with no display at all. Both callers go through the same checks:
// the manifest and release note are capped in size, a download is taken only under a safe file name, never beyond
// the size its server announced, must match the manifest's digest and, with the publisher's key set, its signature
// and a version numerically above the installed one. A proxy is used only as the settings give it.

// What the check and the download take from the installation.
struct TUpdateConfig
{
    QString updateFileURL; // the update manifest; empty (or blanks only): no update server is set
    QString updatePageURL; // the product's web page when the manifest names none
    QString proxyAddress; // empty: no proxy
    QString proxyPort = QStringLiteral("80");
    // The publisher's Ed25519 public key (base64; TUpdateSettings::publicKey()). Set: only a download signed with it
    // for a newer version is verified; empty: only the digest is checked.
    QString publicKey;
    THashType hashType = THashType::SHA1;
    QString installedVersion; // the running program's version
    QString sqlVersion; // the SQL script version the site's database has reached (empty: unknown)
    QString section; // the manifest section that lists this program: UpdateSectionFor(program file)
    QString programFolder; // the download goes into its folder TempDownloads (with or without a trailing "/")
};

// The values of the program's manifest section that the check and the download use (empty when absent).
struct TUpdateOffer
{
    QString version;
    QString sqlVersion;
    QString downloadFileURL;
    QString readmeFileURL;
    QString updatePageURL; // the manifest's, else the installation's
    QString crc32Hash;
    QString md5Hash;
    QString sha1Hash;
    QString signature; // Ed25519Signature

    static TUpdateOffer FromManifest(const TUpdateManifest &manifest);
    // The manifest digest that a download checked with this kind must match (empty for None).
    QString Digest(THashType type) const;
};

enum class TUpdateCheckOutcome {
    NotConfigured, // no update server set; nothing was fetched
    FetchFailed, // the server answered the manifest's request with an HTTP error (failureLine)
    NoVersionListed, // the manifest lists no Version for this program (no section, no line, an empty file)
    NoNewerVersion, // the listed version is not above the installed one (compared as text)
    RefusedForSqlScripts, // newer, but the database has not reached the SQL script version it demands
    NewerVersion, // newer and allowed: the notification window offers it
};

struct TUpdateCheckResult
{
    TUpdateCheckOutcome outcome = TUpdateCheckOutcome::NotConfigured;
    TUpdateOffer offer;
    TUpdateManifest manifest; // the whole section, with the keys this program does not use
    QString failureLine; // "Mislukt: <code> <reason>" of the manifest's request, else empty
    QString releaseNote; // the release note's text (empty when none is named or its request failed)
    QString releaseNoteFailure; // "Mislukt: <code> <reason>" of the release note's request, else empty

    // True for the outcomes in which a newer version is listed (whether or not the SQL scripts then refused it).
    bool NewerListed() const;
    // True when the window asks whether to open the web page instead of only saying that there is no new version:
    // the manifest could not be fetched or lists no version, and a web page is known (offer.updatePageURL).
    bool OffersWebPage() const;
    // The text the window shows for the outcome: NotConfiguredText, SqlScriptsRefusalText, NoUpdateText (or,
    // when no version is listed and a web page is known, NoUpdateOpenSiteText, the question whether to open it);
    // empty for NewerVersion, which the notification window shows.
    QString Text() const;
};

// Fetches the manifest from config.updateFileURL and, when it names one, the release note, each into an "AU"
// temporary file in the user's temporary folder (gone again on every path) and capped at 8 MiB, through `client`
// with the proxy of config; then compares the versions. Asks and tells nothing: the caller shows the outcome. An
// HTTP error answer is an outcome (failureLine, releaseNoteFailure); any other failure (no connection, a refused
// URL or redirect, a body beyond the cap, a temporary file that cannot be made) raises EMolvarError.
TUpdateCheckResult CheckForUpdate(const TUpdateConfig &config, THttpCli &client);

// What a download needs: the settings and what the check found.
struct TUpdateDownloadRequest
{
    TUpdateConfig config;
    TUpdateOffer offer;
};

// One download of offer.downloadFileURL into TempDownloads of the program folder, step by step, so that a window
// can show each step in its own way; DownloadUpdate runs all steps for a caller without a window. The received
// file is removed when the object goes, unless Verify found it sound.
//
//   TUpdateDownload download(request, client);   // the file name, TempDownloads, the empty file
//   download.LearnSize(host) > 0                  // HEAD
//   download.Transfer(host)                       // GET, capped at that size
//   download.Verify(host)                         // digest, signature, version; the verified file's path
class TUpdateDownload final
{
public:
    // Checks the file name that offer.downloadFileURL ends in (UnsafeFileNameReason), makes TempDownloads when it is
    // missing, points `client` at the URL with the proxy of the config, creates the empty target file and removes a
    // signature file left beside it. Raises EMolvarError for a name that cannot be used and for a folder or file that
    // cannot be made; nothing is requested then. `client` must outlive this object; its Abort() (a cancel) ends
    // the transfer.
    TUpdateDownload(TUpdateDownloadRequest request, THttpCli &client);
    ~TUpdateDownload();

    TUpdateDownload(const TUpdateDownload &) = delete;
    TUpdateDownload &operator=(const TUpdateDownload &) = delete;

    QString FileName() const { return m_fileName; }
    QString Target() const { return m_target; }

    // The size of the file by a HEAD request; 0 when it cannot be learned, SizeProblem() then says why (the
    // caller tells SizeUnknownText(SizeProblem()) and downloads nothing). Host: Status("Zoek naar
    // bestandsinformatie") before the request, Status(TransferStatusText()) after it.
    qint32 LearnSize(TCommandHost &host);
    QString SizeProblem() const { return m_sizeProblem; }
    // "Download bestand", or "Download bestand via proxy server (<host>:<port>)".
    QString TransferStatusText() const;

    // The GET of the file, which may bring no more than LearnSize gave (without a size it raises EMolvarError with
    // SizeUnknownText and requests nothing). True when the whole answer arrived. False when the server answered with
    // an HTTP error (told through host.Status as "Mislukt: <code> <reason>", also FailureLine()) or when the client
    // was aborted (a cancel). Host: Progress(file name, bytes received, size) as data arrives. Any other failure
    // (no connection, a refused certificate or redirect, a body cut off or beyond the size) raises EMolvarError.
    bool Transfer(TCommandHost &host);
    QString FailureLine() const { return m_failureLine; }
    qint64 ReceivedSize() const;

    // Checks the whole received file: the digest of config.hashType against the manifest's ("De download is
    // beschadigd."), then, with a publisher's key, the signature over name, listed version and bytes, the file's own
    // version and a version numerically above the installed one, and writes the signature file beside it for the
    // installer (UntrustedDownloadText). Returns the verified file's path, which is kept from then on; or nothing,
    // after telling why through host.Notify (an error). Only after a Transfer that gave true: else nothing, untold.
    std::optional<QString> Verify(TCommandHost &host);

private:
    TUpdateDownloadRequest m_request;
    THttpCli &m_client;
    QString m_fileName;
    QString m_target;
    QFile m_file;
    qint32 m_size = 0;
    QString m_sizeProblem;
    QString m_failureLine;
    bool m_complete = false;
    bool m_keep = false;
    TSiteLock m_lock;
};

// Runs every step of TUpdateDownload for a caller without a window: the verified file's path, or nothing after
// telling why through host.Notify as an error (SizeUnknownText, the HTTP failure line, "De download is
// beschadigd.", UntrustedDownloadText). Host: also the steps' Status and Progress. Errors other than these raise
// EMolvarError; the file is then removed as well. The hand-over to the installer is the caller's.
std::optional<QString> DownloadUpdate(const TUpdateDownloadRequest &request, THttpCli &client, TCommandHost &host);

// The texts of the outcomes.
QString NoUpdateText();
QString NoUpdateOpenSiteText();
QString NotConfiguredText();
QString SqlScriptsCaption(); // the title of the SQL script refusal (SqlScriptsRefusalText)
// The refusal of a download for its signature or version; `reason` without full stop.
QString UntrustedDownloadText(const QString &reason);
// The refusal when the size of the download could not be learned; `reason` without full stop.
QString SizeUnknownText(const QString &reason);
QString DamagedDownloadText();
