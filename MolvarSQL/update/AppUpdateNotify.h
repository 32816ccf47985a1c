#pragma once

#include "UpdateRules.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class THttpCli;

// The notification window of the update check: the release note, and the buttons that download and install
// the update, open the product's web page, or close the window. It exists only while a check runs.
class TAppUpdateNotifyBox final : public QDialog
{
    Q_OBJECT
public:
    explicit TAppUpdateNotifyBox(QWidget *parent = nullptr);
    ~TAppUpdateNotifyBox() override;

    TAppUpdateNotifyBox(const TAppUpdateNotifyBox &) = delete;
    TAppUpdateNotifyBox &operator=(const TAppUpdateNotifyBox &) = delete;

    QPlainTextEdit *ReadmeMemo;
    QLabel *Image1;
    QWidget *ToolBar1;
    QPushButton *DownloadButton;
    QPushButton *OpenWebPageButton;
    QPushButton *ButtonSluiten;
    THttpCli *HttpCli1;

    // The manifest values the check found (empty until read), and the whole section for later readers.
    QString DownloadFileURL;
    QString ReadmeFileURL;
    QString UpdatePageURL;
    QString Version;
    QString SQLVersion;
    QString CRC32Hash;
    QString MD5Hash;
    QString SHA1Hash;
    TUpdateManifest Manifest;
    // Copies of the component's settings.
    TAppUpdateFileSizeUnit FileSizeUnit = TAppUpdateFileSizeUnit::Auto;
    THashType HashType = THashType::SHA1;
    QString UpdatePublicKey;
    // The running program's version, which a signed download must be numerically above.
    QString InstalledVersion;

    void SetFonts(const QFont &font, const QColor &color, const QFont &readmeFont, const QColor &readmeColor);

    // The part of a URL after its last "/".
    static QString FileNameFromURL(const QString &url);
    // The size of the file the client points at (a HEAD request), or 0 when it cannot be learned.
    qint32 GetRemoteFileSize(THttpCli &client);
    // A byte count as display text in this window's FileSizeUnit.
    QString FormatFileSize(qint64 bytes) const;

    // Handlers
    void DownloadButtonClick();
    void OpenWebPageButtonClick();
    void ButtonSluitenClick();

    // The installer the download is handed to, in the program folder, and the argument it gets.
    static QString UpdaterProgram();
    static QString UpdaterArgument(const QString &downloadedFile);

    // The message shown when a download is refused for its signature or version; `reason` without full stop.
    static QString UntrustedDownloadText(const QString &reason);
    // The message when the size of the download could not be learned; `reason` without full stop.
    static QString SizeUnknownText(const QString &reason);
    static QString NoWebPageText();
    static QString WebPageRefusedText(const QString &url);

    // Opens the product's web page: an http or https URL only; anything else, or no page at all, is told instead.
    static void OpenWebPage(const QString &url);

signals:
    // A download ends (every way but an error that reaches the caller); the download window still exists.
    void DownloadEnded();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Why GetRemoteFileSize gave 0.
    QString m_sizeProblem;
    bool m_downloading = false;
};

// The one notification window of the check that runs, or null.
extern TAppUpdateNotifyBox *AppUpdateNotifyBox;
