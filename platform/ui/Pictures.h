#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// A PNG picture of the programs' resources (":/images/..."), read as PNG without asking the image plug-ins first:
// Qt otherwise loads every image plug-in (GIF, ICO, JPEG and their libraries) to see whether one of them knows
// the file, which every start paid for. An unreadable picture gives a null pixmap, as QPixmap does.
QPixmap PngPicture(const QString &path);
QIcon PngIcon(const QString &path);
