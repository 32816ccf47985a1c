/*
 * Works out the installer's paths and does its file work with plain POSIX calls, handing errno
 * texts back as TFileFailure. CopyFileOver carries the weight: it checks the source, fills a
 * temporary file beside the target, sets its mode, flushes and closes it, lets the check judge it,
 * and then renames it. That order matters, because after the rename the old target is gone.
 * TDescriptor and TTemporaryFile clean up on each early return, so the failure paths need no code
 * for it.
 */
#include "UpdateFiles.h"

#include "AtomicFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Bytes asked for per read, 1048576, so a file of 2.5 MiB takes at least three reads and as many
// progress calls.
constexpr qint64 kCopyBlock = 1 << 20;

// Callers pass errno as the argument, so it is read before the destructors of their locals call
// close or unlink, which may overwrite it.
TFileFailure failure(int error)
{
    return TFileFailure {QString::fromLocal8Bit(std::strerror(error))};
}

// A file descriptor that is closed when it goes.
class TDescriptor final
{
public:
    explicit TDescriptor(int fd = -1)
        : m_fd(fd)
    { }
    ~TDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TDescriptor(const TDescriptor &) = delete;
    TDescriptor &operator=(const TDescriptor &) = delete;

    int get() const { return m_fd; }
    // Closes now and tells whether the close succeeded (a delayed write error shows here).
    bool close()
    {
        const int fd = m_fd;
        // Forgotten before the close, so that the destructor cannot close the same number again,
        // even when this close fails.
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// The temporary file beside the target; removed unless it was renamed over the target.
class TTemporaryFile final
{
public:
    explicit TTemporaryFile(QByteArray path)
        : m_path(std::move(path))
    { }
    ~TTemporaryFile()
    {
        if (!m_kept)
            ::unlink(m_path.constData());
    }
    TTemporaryFile(const TTemporaryFile &) = delete;
    TTemporaryFile &operator=(const TTemporaryFile &) = delete;

    const char *path() const { return m_path.constData(); }
    void keep() { m_kept = true; }

private:
    QByteArray m_path;
    bool m_kept = false;
};

// A read broken off by a signal is tried again; 0 means the end of the file, and -1 leaves the
// reason in errno.
ssize_t readSome(int fd, char *buffer, size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

TUpdatePaths UpdatePaths(const QString &programFolder, const QString &argument)
{
    // Only the enclosing pair goes: a "'" inside belongs to the path (a folder such as "Molvar's kit").
    QString path = argument;
    // The length test keeps a lone "'", which both starts and ends the text, from counting as a
    // pair.
    if (path.size() >= 2 && path.startsWith(QLatin1Char('\'')) && path.endsWith(QLatin1Char('\'')))
        path = path.mid(1, path.size() - 2);
    TUpdatePaths paths;
    paths.BackupFolder = programFolder + QStringLiteral("Backups");
    // Without a slash lastIndexOf gives -1, so the name starts at 0: "/tmp/new/prog" and "prog"
    // both give "prog".
    paths.TargetFile = programFolder + path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    paths.SourceFile = path;
    return paths;
}

std::optional<mode_t> FileMode(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return st.st_mode & 0777;
}

std::optional<TFileFailure> MakeFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0777) == 0)
        return std::nullopt;
    const int error = errno;
    struct stat st
    {
    };
    // EEXIST also comes when a plain file has this name, so only a real folder counts as success.
    // The error was saved first because stat may change errno.
    if (error == EEXIST && ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::nullopt;
    return failure(error);
}

std::optional<TFileFailure> CopyFileOver(const QString &source, const QString &target, mode_t mode,
                                         const TCopyProgress &progress, const TCopyCheck &check)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);

    // Only a regular file is copied: a folder has no bytes to copy, and reading a pipe or a device could wait
    // for ever.
    struct stat st
    {
    };
    if (::stat(from.constData(), &st) != 0)
        return failure(errno);
    if (S_ISDIR(st.st_mode))
        return failure(EISDIR);
    if (!S_ISREG(st.st_mode))
        return TFileFailure {QStringLiteral("Geen gewoon bestand")};
    // The path may name something else since the stat above. O_NONBLOCK keeps the open from
    // waiting on a pipe, and the fstat below judges the file that was really opened.
    TDescriptor in(::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (in.get() < 0)
        return failure(errno);
    if (::fstat(in.get(), &st) != 0)
        return failure(errno);
    if (!S_ISREG(st.st_mode))
        return TFileFailure {QStringLiteral("Geen gewoon bestand")};

    struct stat existing
    {
    };
    // The rename would refuse a folder too, but only after the whole copy. A target that does not
    // exist is fine here.
    if (::stat(to.constData(), &existing) == 0 && S_ISDIR(existing.st_mode))
        return failure(EISDIR);

    // The temporary file shares the target's folder because rename cannot cross file systems.
    // "/opt/app/prog" gives "/opt/app/.prog.XXXXXX", "/prog" gives "/.prog.XXXXXX" and "prog"
    // gives "./.prog.XXXXXX".
    const qsizetype slash = to.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : to.left(slash == 0 ? 1 : slash);
    const QByteArray name = slash < 0 ? to : to.mid(slash + 1);
    QByteArray pattern = folder + (folder.endsWith('/') ? "." : "/.") + name + ".XXXXXX";
    TDescriptor out(::mkostemp(pattern.data(), O_CLOEXEC));
    if (out.get() < 0)
        return failure(errno);
    // Made only after mkostemp succeeded, which wrote the real name over the X's in `pattern`;
    // built earlier, it would hold the wrong name.
    TTemporaryFile temporary(pattern);

    std::vector<char> buffer(kCopyBlock);
    qint64 written = 0;
    const qint64 total = st.st_size;
    if (progress)
        progress(0, total);
    for (;;) {
        const ssize_t n = readSome(in.get(), buffer.data(), buffer.size());
        if (n < 0)
            return failure(errno);
        if (n == 0)
            break;
        if (!WriteAll(out.get(), QByteArrayView(buffer.data(), n)))
            return failure(errno);
        written += n;
        if (progress)
            progress(written, total);
    }

    // Needed because mkostemp creates the file for its owner only; unlike a mode given at
    // creation, this one is not narrowed by the umask.
    if (::fchmod(out.get(), mode) != 0)
        return failure(errno);
    if (::fsync(out.get()) != 0)
        return failure(errno);
    if (!out.close())
        return failure(errno);
    // Runs after the last write and the close, so the check reads the finished file by name. A
    // refusal returns before the rename, and the destructor removes the copy.
    if (check) {
        if (std::optional<QString> refused = check(QFile::decodeName(temporary.path())))
            return TFileFailure {*refused};
    }
    if (::rename(temporary.path(), to.constData()) != 0)
        return failure(errno);
    // The temporary name no longer exists after the rename, so there is nothing left to unlink.
    temporary.keep();

    // The new name is made durable as well; a failure here no longer changes the outcome.
    TDescriptor directory(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
    return std::nullopt;
}
