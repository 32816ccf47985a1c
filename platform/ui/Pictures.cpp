/*
 * Decodes PNG files through one function, either at once or on a thread of its own.
 */
#include "Pictures.h"

#include <QImageReader>

namespace {

QImage readPng(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

} // namespace

QPixmap PngPicture(const QString &path)
{
    return QPixmap::fromImage(readPng(path));
}

std::future<QImage> PngImageLater(const QString &path)
{
    // A QImage may be made outside the GUI thread. Destroying the returned future waits for the
    // decoding.
    return std::async(std::launch::async, readPng, path);
}

QIcon PngIcon(const QString &path)
{
    return QIcon(PngPicture(path));
}
