#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QString>

class TDirectoryListBox;
class TFileListBox;

// The local side of the script manager: a drive box over the mounted volumes, a folder list showing the chosen
// folder with its parents and subfolders, and a file list of the folder's files that match a mask. The drive box
// drives the folder list, the folder list drives the file list.

// The mounted volumes; choosing one opens its root in the bound folder list.
class TDriveComboBox final : public QComboBox
{
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget *parent = nullptr);

    void setDirList(TDirectoryListBox *list) { m_dirList = list; }
    // Re-reads the mounted volumes.
    void Refresh();
    // Shows the volume that holds the folder, without moving the folder list.
    void ShowVolumeOf(const QString &folder);

private:
    void chosen(int index);

    TDirectoryListBox *m_dirList = nullptr;
    bool m_showing = false;
};

// The current folder, its parents above it and its subfolders below; Enter or a double-click opens a folder.
class TDirectoryListBox final : public QListWidget
{
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget *parent = nullptr);

    void setFileList(TFileListBox *list) { m_fileList = list; }
    void setDriveCombo(TDriveComboBox *combo) { m_drive = combo; }

    QString Directory() const { return m_directory; }
    // Opens a folder; throws EMolvarError when it is no folder that can be read.
    void setDirectory(const QString &folder);

signals:
    void directoryChanged(const QString &folder);

private:
    void open(QListWidgetItem *item);

    QString m_directory;
    TFileListBox *m_fileList = nullptr;
    TDriveComboBox *m_drive = nullptr;
};

// The files of a folder whose names match the mask, without regard to case, in alphabetical order.
class TFileListBox final : public QListWidget
{
    Q_OBJECT
public:
    explicit TFileListBox(QWidget *parent = nullptr);

    QString Mask() const { return m_mask; }
    void setMask(const QString &mask);
    QString Directory() const { return m_directory; }
    void setDirectory(const QString &folder);
    // Re-reads the folder; no file is selected afterwards.
    void Update();
    // The full path of the selected file; empty when none is selected.
    QString FileName() const;

private:
    QString m_directory;
    QString m_mask = QStringLiteral("*.*");
};
