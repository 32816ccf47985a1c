// The version information reader over whole program files (PE and ELF): the file is handed to TVerInfo exactly as
// verinfo reads it from disk, through an in-memory file.

#include "FuzzSupport.h"

#include "ExecutableImage.h"
#include "VerInfo.h"
#include "VersionResource.h"

#include <QBuffer>
#include <QString>

#include <sys/mman.h>
#include <unistd.h>

namespace {

int memoryFile()
{
    static const int fd = memfd_create("fuzz_verinfo", 0);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The reader's own steps on a buffer: locate, read, parse; a parsed block serializes and parses back equal.
    QByteArray bytes = fuzzBytes(data, size).toByteArray();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const ExecutableImage::TLocation location = ExecutableImage::locateVersionResource(buffer);
    if (location.status == ExecutableImage::TLocation::Found && location.Size <= TVerInfo::MaxVersionInfoSize) {
        const auto resource = ExecutableImage::readAt(buffer, location.Offset, location.Size);
        // A stated size that runs past the end of the file is never read.
        FUZZ_CHECK(!resource || (location.Offset >= 0 && location.Offset + location.Size <= qint64(size)));
        if (resource) {
            FUZZ_CHECK(resource->size() == location.Size);
            if (const auto root = TVersionBlock::parse(*resource)) {
                const auto again = TVersionBlock::parse(root->serialize());
                FUZZ_CHECK(again.has_value());
                FUZZ_CHECK(again->Key == root->Key && again->Children.size() == root->Children.size());
            }
        }
    }
    // Any block parse on its own.
    if (const auto block = TVersionBlock::parse(fuzzBytes(data, size)))
        (void)block->find(u"StringFileInfo");

    // The whole reader, from a file.
    const int fd = memoryFile();
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, data, size, 0) == ssize_t(size));
    TVerInfo info;
    info.setFileName(QStringLiteral("/proc/self/fd/%1").arg(fd));
    info.ReadInfo();
    FUZZ_CHECK(info.LastError() >= TVerInfo::NoError && info.LastError() <= TVerInfo::ReadFailed);
    FUZZ_CHECK(info.LastError() == TVerInfo::NoError || info.Infos().isEmpty());
    for (const QString &line : info.Infos())
        FUZZ_CHECK(line.contains(u'='));
    return 0;
}
