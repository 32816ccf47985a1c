#include "Pictures.h"

#include <QImageReader>

QPixmap PngPicture(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon PngIcon(const QString &path)
{
    return QIcon(PngPicture(path));
}
