/*
 * Runs an update check from the request to the message or window that ends it, and makes the
 * backup copy of the program file. TAppUpdate holds the fonts, size unit and settings; its
 * CheckForUpdate passes the settings to the free function of the same name, which fetches through
 * the notification box's client. The box is therefore built first, then filled from the result,
 * and shown only when the outcome is a newer version.
 */
#include "AppUpdate.h"

#include "AppUpdateNotify.h"
#include "Dialogs.h"
#include "HttpClient.h"
#include "System.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>

QString UpdateSection;

namespace {

QColor toolTipTextColour()
{
    // Without a QGuiApplication there is no palette to ask, so black stands in.
    return qGuiApp ? QGuiApplication::palette().color(QPalette::ToolTipText) : QColor(Qt::black);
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
    // QFile::copy refuses to overwrite, so a partial copy left by an interrupted run would block
    // the next backup.
    QFile::remove(partial);
    if (!QFile::copy(programFile, partial))
        return;
    // Rename does not replace an existing file, so the old backup has to go first, and goes only
    // once the new copy is complete.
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

bool TAppUpdate::CheckForUpdate(bool Silent)
{
    if (m_running)
        return false;
    m_running = true;
    emit RunningChanged(true);
    struct Running
    {
        // Declared before the box and so destroyed after it: listeners hear false only when the
        // box is gone and AppUpdateNotifyBox is null, also when an exception leaves the check.
        TAppUpdate *self;
        ~Running()
        {
            self->m_running = false;
            emit self->RunningChanged(false);
        }
    } running {this};

    // 1. The notification window, reached through the module-level reference while the check runs; the check
    // fetches through its client.
    auto box = std::make_unique<TAppUpdateNotifyBox>();
    AppUpdateNotifyBox = box.get();
    struct Release
    {
        ~Release() { AppUpdateNotifyBox = nullptr; }
    } release;
    m_config.section = UpdateSection;
    m_config.programFolder = TSystem::DataFolder();

    // 2. and 3. The manifest and the release note.
    const TUpdateCheckResult result = ::CheckForUpdate(m_config, *box->HttpCli1);
    if (result.outcome == TUpdateCheckOutcome::NotConfigured) {
        if (!Silent)
            TDialogs::MessageDlg(result.Text(), TMsgDlgType::Information, TMsgDlgBtn::OK);
        return false;
    }
    box->SetFonts(m_font, m_fontColor, m_fontReadme, m_fontReadmeColor);
    box->FileSizeUnit = m_fileSizeUnit;
    box->Config = m_config;
    box->Offer = result.offer;
    // One text fills the memo, by rank: the check's failure, else the release note's failure, else
    // the note itself.
    box->ReadmeMemo->setPlainText(!result.failureLine.isEmpty()              ? result.failureLine
                                      : !result.releaseNoteFailure.isEmpty() ? result.releaseNoteFailure
                                                                             : result.releaseNote);

    // 4. The download needs a file to download, and a program file of ours to replace: the package manager
    // replaces the programs of a package install, so there the window says so in its place.
    box->DownloadButton->setEnabled(!box->Offer.downloadFileURL.isEmpty() && !TSystem::PackageInstall());
    if (TSystem::PackageInstall()) {
        box->DownloadButton->hide();
        box->PackageLabel->setText(PackageManagedText());
        box->PackageLabel->show();
    }

    // 5. The outcome.
    switch (result.outcome) {
    // Shown even when Silent, and true although the box stays hidden: a newer version is listed,
    // only the database condition refused it.
    case TUpdateCheckOutcome::RefusedForSqlScripts:
        TDialogs::MessageBox(result.Text(), SqlScriptsCaption(), TMsgBoxIcon::Exclamation, TMsgDlgBtn::OK, true);
        return true;
    case TUpdateCheckOutcome::NewerVersion:
        box->exec();
        return true;
    default:
        break;
    }
    if (Silent)
        return false;
    if (!result.OffersWebPage())
        TDialogs::MessageDlg(result.Text(), TMsgDlgType::Information, TMsgDlgBtn::OK);
    else if (TDialogs::MessageDlg(result.Text(), TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No)
             == TMsgDlgBtn::Yes)
        TAppUpdateNotifyBox::OpenWebPage(result.offer.updatePageURL);
    // Opening the web page does not count as finding a newer version.
    return false;
}
