/*
 * Three linked list controls for picking a local file by volume, folder and name. A choice in the
 * drive box calls the folder list's setDirectory, which checks the folder, rebuilds its rows and
 * then passes the path on to the file list. It also calls back to the drive box, but ShowVolumeOf
 * only changes what is displayed, so the calls do not go round in a circle. The links are plain
 * pointers that may be null, and a missing one is skipped.
 */
#include "FileControls.h"

#include "MolvarError.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

TDriveComboBox::TDriveComboBox(QWidget *parent)
    : QComboBox(parent)
{
    Refresh();
    connect(this, &QComboBox::activated, this, &TDriveComboBox::chosen);
}

void TDriveComboBox::Refresh()
{
    QStringList roots;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady() && QFileInfo(volume.rootPath()).isDir())
            roots.append(volume.rootPath());
    }
    // Guarantees at least one entry, so the index 0 used as fallback below exists.
    if (!roots.contains(QStringLiteral("/")))
        roots.append(QStringLiteral("/"));
    roots.removeDuplicates();
    roots.sort();
    const QString current = currentText();
    m_showing = true;
    clear();
    addItems(roots);
    // Keeps the earlier choice if its volume is still mounted. Otherwise indexOf gives -1, as on
    // the first fill, and max turns that into 0, the first root in sorted order.
    setCurrentIndex(std::max(0, int(roots.indexOf(current))));
    m_showing = false;
}

void TDriveComboBox::ShowVolumeOf(const QString &folder)
{
    const QString root = QStorageInfo(folder).rootPath();
    int index = findText(root);
    // A volume mounted since the last Refresh is added at the end, outside the sorted order. With
    // no root found the index stays -1 and the box shows no choice.
    if (index < 0 && !root.isEmpty()) {
        addItem(root);
        index = count() - 1;
    }
    m_showing = true;
    setCurrentIndex(index);
    m_showing = false;
}

void TDriveComboBox::chosen(int index)
{
    if (m_showing || index < 0 || !m_dirList)
        return;
    const QString root = itemText(index);
    // The volume's folder list starts where the current folder is when that folder lies on the chosen volume.
    if (QStorageInfo(m_dirList->Directory()).rootPath() == root)
        return;
    try {
        m_dirList->setDirectory(root);
    } catch (const EMolvarError &) {
        // setDirectory throws before it changes anything, so the folder list still shows the old
        // folder and only the box has to be put back.
        ShowVolumeOf(m_dirList->Directory());
    }
}

TDirectoryListBox::TDirectoryListBox(QWidget *parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemActivated, this, &TDirectoryListBox::open);
}

void TDirectoryListBox::setDirectory(const QString &folder)
{
    const QFileInfo info(folder);
    // Checked before clear(), so a throw leaves the rows and m_directory as they were; open and
    // chosen rely on this.
    if (!info.isDir() || !info.isReadable())
        throw EMolvarError(QStringLiteral("Ongeldige map: %1").arg(QDir::toNativeSeparators(folder)));
    const QString path = QDir::cleanPath(info.absoluteFilePath());
    const QDir dir(path);

    clear();
    // The parents, from the root down to the folder itself, each one step further in.
    QStringList chain;
    // For "/data/sql" the chain becomes "/", "/data", "/data/sql". These rows get 0, 2 and 4
    // blanks of indent, and the subfolders, at depth 3, get 6.
    for (QDir up(path);;) {
        chain.prepend(up.absolutePath());
        if (up.isRoot() || !up.cdUp())
            break;
    }
    int depth = 0;
    for (const QString &parent : chain) {
        const QString name = parent == QStringLiteral("/") ? parent : QFileInfo(parent).fileName();
        auto *item = new QListWidgetItem(QString(depth * 2, QLatin1Char(' ')) + name, this);
        // The row text is indented and holds just the last part of the path, so open reads the
        // full path from here.
        item->setData(Qt::UserRole, parent);
        item->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
        ++depth;
    }
    const int current = count() - 1;
    const QStringList children = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString &child : children) {
        auto *item = new QListWidgetItem(QString(depth * 2, QLatin1Char(' ')) + child, this);
        item->setData(Qt::UserRole, dir.filePath(child));
        item->setIcon(style()->standardIcon(QStyle::SP_DirClosedIcon));
    }
    setCurrentRow(current);

    m_directory = path;
    if (m_drive)
        m_drive->ShowVolumeOf(path);
    if (m_fileList)
        m_fileList->setDirectory(path);
    emit directoryChanged(path);
}

void TDirectoryListBox::open(QListWidgetItem *item)
{
    if (!item)
        return;
    // Copied out first, because setDirectory clears the list and thereby deletes item.
    const QString folder = item->data(Qt::UserRole).toString();
    if (folder == m_directory)
        return;
    try {
        setDirectory(folder);
    } catch (const EMolvarError &) {
        // A folder that vanished or cannot be read: stay where we are.
        try {
            // Reading the current folder again drops a vanished subfolder from the rows. If this
            // fails too, the list stays as it is.
            setDirectory(m_directory);
        } catch (const EMolvarError &) { }
    }
}

TFileListBox::TFileListBox(QWidget *parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void TFileListBox::setMask(const QString &mask)
{
    m_mask = mask;
    Update();
}

void TFileListBox::setDirectory(const QString &folder)
{
    m_directory = folder;
    Update();
}

void TFileListBox::Update()
{
    clear();
    if (m_directory.isEmpty())
        return;
    QDir dir(m_directory);
    dir.setNameFilters({m_mask}); // name filters match without regard to case
    dir.setFilter(QDir::Files);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    addItems(dir.entryList());
    setCurrentRow(-1);
}

QString TFileListBox::FileName() const
{
    const QListWidgetItem *item = currentItem();
    // A current item need not be selected, for the keyboard focus alone can make a row current;
    // such a row does not count as a chosen file.
    if (!item || !item->isSelected() || m_directory.isEmpty())
        return QString();
    return QDir(m_directory).filePath(item->text());
}
