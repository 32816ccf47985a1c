#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

bool fail(QString *error, int code)
{
    if (error)
        *error = QString::fromLocal8Bit(std::generic_category().message(code));
    return false;
}

// The file a path finally names, following symbolic links as far as they lead: only links of the user's own or
// root's. A link that another user made (in a shared folder such as /tmp) could send the write to any file the user
// may write; nothing is returned when one is met.
std::optional<QString> finalTarget(const QString &path)
{
    QString current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st
        {
        };
        if (::lstat(QFile::encodeName(current).constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        if (st.st_uid != ::geteuid() && st.st_uid != 0)
            return std::nullopt;
        current = QFileInfo(current).symLinkTarget();
    }
    return current;
}

// The new file beside the target while it is being written; removed again unless it took the target's place.
class TNewFile final
{
public:
    TNewFile() = default;
    TNewFile(const TNewFile &) = delete;
    TNewFile &operator=(const TNewFile &) = delete;
    ~TNewFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!name.isEmpty())
            ::unlink(name.constData());
    }

    // Creates a file of a name nobody else holds ("<target>.<random>"), with the given mode less the umask.
    bool create(const QByteArray &target, mode_t mode)
    {
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            QByteArray candidate = target + '.';
            for (int i = 0; i < 8; ++i)
                candidate += kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters - 1))];
            fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0) {
                name = candidate;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    int fd = -1;
    QByteArray name;
};

} // namespace

bool WriteAll(int fd, QByteArrayView bytes)
{
    const char *p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool WriteFileAtomically(const QString &path, QByteArrayView bytes, TFileAccess access, QString *error)
{
    const std::optional<QString> followed = finalTarget(path);
    if (!followed) {
        if (error)
            *error
                = QStringLiteral("het is een symbolische koppeling van een andere gebruiker, die niet gevolgd wordt");
        return false;
    }
    const QString &target = *followed;
    const QByteArray targetName = QFile::encodeName(target);

    struct stat existing
    {
    };
    const bool exists = ::stat(targetName.constData(), &existing) == 0;
    if (exists) {
        if (S_ISDIR(existing.st_mode))
            return fail(error, EISDIR);
        // The effective user, as opening the file for writing would check it.
        if (::faccessat(AT_FDCWD, targetName.constData(), W_OK, AT_EACCESS) != 0)
            return fail(error, errno);
    } else if (errno != ENOENT) {
        return fail(error, errno);
    }

    // A file for a secret is created owner-only, so nobody can open it even before its bytes arrive. A file that
    // replaces another starts owner-only too and takes the old permissions once it is complete.
    const bool ownerOnly = access == TFileAccess::OwnerOnly;
    const mode_t createMode = ownerOnly || exists ? S_IRUSR | S_IWUSR : 0666;
    TNewFile file;
    if (!file.create(targetName, createMode))
        return fail(error, errno);
    if (!WriteAll(file.fd, bytes) || ::fsync(file.fd) != 0)
        return fail(error, errno);
    if (exists) {
        // The file keeps its owner and group where the user may give them (root may; a user may keep a group of
        // theirs), so a save by another account never takes a file away from the one it belongs to.
        if (::fchown(file.fd, existing.st_uid, existing.st_gid) != 0) {
            [[maybe_unused]] const int groupOnly = ::fchown(file.fd, uid_t(-1), existing.st_gid);
        }
    }
    if (ownerOnly || exists) {
        const mode_t mode = ownerOnly ? S_IRUSR | S_IWUSR : existing.st_mode & 07777;
        if (::fchmod(file.fd, mode) != 0)
            return fail(error, errno);
    }
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0)
        return fail(error, errno);
    if (::rename(file.name.constData(), targetName.constData()) != 0)
        return fail(error, errno);
    file.name.clear();

    // The new name itself reaches the disk with the folder.
    const int folder
        = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}
