#pragma once

#include "UpdateCommands.h"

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
    // In place of the download button where the package manager owns the programs: PackageManagedText().
    QLabel *PackageLabel;
    QPushButton *OpenWebPageButton;
    QPushButton *ButtonSluiten;
    THttpCli *HttpCli1;

    // What the check found and the settings it ran with; the download takes both (the program folder is taken
    // when it starts).
    TUpdateOffer Offer;
    TUpdateConfig Config;
    TAppUpdateFileSizeUnit FileSizeUnit = TAppUpdateFileSizeUnit::Auto;

    void SetFonts(const QFont &font, const QColor &color, const QFont &readmeFont, const QColor &readmeColor);

    // A byte count as display text in this window's FileSizeUnit.
    QString FormatFileSize(qint64 bytes) const;
    // "<count> of <maximum> (<percent>%)" in this window's FileSizeUnit, as the download window shows progress.
    QString TransferText(qint64 count, qint64 maximum) const;

    // Handlers
    void DownloadButtonClick();
    void OpenWebPageButtonClick();
    void ButtonSluitenClick();

    // The installer the download is handed to, in the program folder, and the argument it gets.
    static QString UpdaterProgram();
    static QString UpdaterArgument(const QString &downloadedFile);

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
    bool m_downloading = false;
};

// The one notification window of the check that runs, or null.
extern TAppUpdateNotifyBox *AppUpdateNotifyBox;
