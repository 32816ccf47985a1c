#include "ReadFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

QString systemMessage(int code)
{
    return QString::fromLocal8Bit(std::generic_category().message(code));
}

TReadRefusal openRefusal(int code)
{
    if (code == ELOOP)
        return {QStringLiteral("een symbolische koppeling, die niet gevolgd wordt")};
    return {systemMessage(code), code == ENOENT};
}

bool trustedOwner(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}

// The folder the file was found in may not let another account swap it: its owner is the user or root, and others
// may write to it only when it is sticky and the file is the user's own.
std::optional<TReadRefusal> checkFolder(int folderFd, const struct stat &file)
{
    struct stat st
    {
    };
    if (::fstat(folderFd, &st) != 0)
        return TReadRefusal {systemMessage(errno)};
    if (!trustedOwner(st.st_uid))
        return TReadRefusal {QStringLiteral("de map is van een andere gebruiker")};
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && (!(st.st_mode & S_ISVTX) || file.st_uid != ::geteuid()))
        return TReadRefusal {QStringLiteral("de map kan ook door anderen gewijzigd worden (rechten %1)")
                                 .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))};
    return std::nullopt;
}

// Opens path for reading as the trust asks; on success fd is open and st holds what it is.
std::optional<TReadRefusal> openChecked(const QString &path, TFileTrust trust, int &fd, struct stat &st)
{
    const QByteArray name = QFile::encodeName(path);
    fd = -1;
    if (name.isEmpty() || name.contains('\0'))
        return TReadRefusal {systemMessage(ENOENT), true};
    int folderFd = AT_FDCWD;
    QByteArray leaf = name;
    if (trust == TFileTrust::Own) {
        // The folder is opened first and the file in it by name, so the folder checked is the folder read from.
        const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
        leaf = QFile::encodeName(QFileInfo(path).fileName());
        folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
            return openRefusal(errno);
    }
    const auto closeFolder = qScopeGuard([folderFd] {
        if (folderFd != AT_FDCWD)
            ::close(folderFd);
    });
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (trust == TFileTrust::Own ? O_NOFOLLOW : 0);
    fd = ::openat(folderFd, leaf.constData(), flags);
    if (fd < 0)
        return openRefusal(errno);
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        fd = -1;
        return TReadRefusal {systemMessage(code)};
    }
    std::optional<TReadRefusal> refusal;
    if (S_ISDIR(st.st_mode))
        refusal = TReadRefusal {systemMessage(EISDIR)};
    else if (!S_ISREG(st.st_mode))
        refusal = TReadRefusal {QStringLiteral("geen gewoon bestand")};
    else if (trust == TFileTrust::Own && !trustedOwner(st.st_uid))
        refusal = TReadRefusal {QStringLiteral("het bestand is van een andere gebruiker")};
    else if (trust == TFileTrust::Own)
        refusal = checkFolder(folderFd, st);
    if (refusal) {
        ::close(fd);
        fd = -1;
    }
    return refusal;
}

} // namespace

QString ReadRefusalText(const QString &path, const TReadRefusal &refusal)
{
    return QStringLiteral("Kan bestand \"%1\" niet openen: %2").arg(QDir::toNativeSeparators(path), refusal.reason);
}

QString ShownSize(qint64 bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

std::optional<TReadRefusal> CheckOwnFile(const QString &path)
{
    int fd = -1;
    struct stat st
    {
    };
    std::optional<TReadRefusal> refusal = openChecked(path, TFileTrust::Own, fd, st);
    if (fd >= 0)
        ::close(fd);
    return refusal;
}

std::optional<TReadRefusal> ReadRegularFile(const QString &path, qint64 maxBytes, QByteArray &bytes, TFileTrust trust)
{
    bytes.clear();
    int fd = -1;
    struct stat st
    {
    };
    if (std::optional<TReadRefusal> refusal = openChecked(path, trust, fd, st))
        return refusal;
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    const auto tooLarge = [maxBytes] {
        return TReadRefusal {QStringLiteral("groter dan %1").arg(ShownSize(maxBytes)), false, true};
    };
    if (st.st_size > maxBytes)
        return tooLarge();
    // A regular file does not block; the flag is taken off all the same, so a short read is never EAGAIN.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        // Once the buffer is full the file may have grown since it was measured. A small read tells first: growing
        // the buffer copies what it holds into new memory, which for a script of some MiB costs many times the
        // reading itself.
        const bool full = got == data.size();
        char probe[4096];
        const ssize_t n
            = full ? ::read(fd, probe, sizeof probe) : ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return TReadRefusal {systemMessage(errno)};
        if (n == 0)
            break;
        if (full) {
            if (got + n > maxBytes)
                return tooLarge();
            data.resize(
                std::min<qint64>(std::max<qint64>(data.size() * 2, data.size() + qint64(sizeof probe)), maxBytes + 1));
            std::memcpy(data.data() + got, probe, size_t(n));
        }
        got += n;
    }
    if (got > maxBytes)
        return tooLarge();
    data.truncate(got);
    bytes = std::move(data);
    return std::nullopt;
}
