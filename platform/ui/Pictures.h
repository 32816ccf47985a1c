#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <future>

// A PNG picture of the programs' resources (":/images/..."), read as PNG without asking the image plug-ins first:
// Qt otherwise loads every image plug-in (GIF, ICO, JPEG and their libraries) to see whether one of them knows
// the file, which every start paid for. An unreadable picture gives a null pixmap, as QPixmap does.
QPixmap PngPicture(const QString &path);
QIcon PngIcon(const QString &path);

// The same picture decoded on a worker thread while the caller goes on (a window builds its controls meanwhile);
// get() gives the image, to be made a pixmap on the window's thread.
std::future<QImage> PngImageLater(const QString &path);
