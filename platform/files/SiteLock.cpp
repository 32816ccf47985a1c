#include "SiteLock.h"

#include "AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

struct THeldLock
{
    int fd = -1;
    int count = 0;
};

// The locks this process holds, by file: flock belongs to an open file, so a second open in the same process would
// find the lock held by itself.
QHash<QString, THeldLock> &heldLocks()
{
    static QHash<QString, THeldLock> locks;
    return locks;
}

QString systemMessage(int code)
{
    return QString::fromLocal8Bit(std::generic_category().message(code));
}

// "12345 molvar-admin" as the holder wrote it; what a file of another kind holds is not repeated.
QString holderOf(int fd)
{
    char buffer[256] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0)
        return {};
    const QString text = QString::fromUtf8(buffer, n).trimmed();
    const qsizetype space = text.indexOf(u' ');
    bool number = false;
    const qint64 pid = text.left(space < 0 ? text.size() : space).toLongLong(&number);
    if (!number || pid <= 0)
        return {};
    QString program = space < 0 ? QString() : text.mid(space + 1).section(u'\n', 0, 0);
    program.removeIf([](QChar c) { return !c.isLetterOrNumber() && c != u'-' && c != u'_' && c != u'.'; });
    return program.isEmpty() ? QStringLiteral("proces %1").arg(pid)
                             : QStringLiteral("proces %1 (%2)").arg(pid).arg(program.left(64));
}

} // namespace

QString TSiteLock::ThisProgram()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

QString TSiteLock::FilePath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("MolvarSQL.lock"));
}

TSiteLock::TSiteLock(const QString &folder, const QString &program)
{
    const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(QStringLiteral("MolvarSQL.lock")));
    auto &locks = heldLocks();
    if (auto found = locks.find(path); found != locks.end()) {
        ++found->count;
        m_path = path;
        return;
    }
    const QString shown = QDir::toNativeSeparators(path);
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    // The holder removes the file when it lets go; a file taken just before that was removed is no lock any more,
    // so the lock is the file that still stands under the name once it is held.
    for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
        // Owner-only, never through a link: the file says who holds the site.
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_problem = QStringLiteral("Het slot %1 van de site kan niet gemaakt worden: %2")
                            .arg(shown, systemMessage(errno));
            return;
        }
        struct stat st
        {
        };
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            m_problem = QStringLiteral("Het slot %1 van de site is geen gewoon bestand.").arg(shown);
            return;
        }
        // Root working on a user's site leaves the lock file to the folder's owner, who must be able to take it.
        struct stat folderStat
        {
        };
        if (::geteuid() == 0 && st.st_uid == 0
            && ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folderStat) == 0
            && folderStat.st_uid != 0) {
            [[maybe_unused]] const int given = ::fchown(fd, folderStat.st_uid, folderStat.st_gid);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            const QString holder = code == EWOULDBLOCK ? holderOf(fd) : QString();
            ::close(fd);
            if (code == EWOULDBLOCK)
                m_problem = QStringLiteral("De site wordt al gewijzigd door %1; probeer het opnieuw wanneer dat klaar "
                                           "is (slot %2).")
                                .arg(holder.isEmpty() ? QStringLiteral("een ander proces") : holder, shown);
            else
                m_problem = QStringLiteral("Het slot %1 van de site kan niet genomen worden: %2")
                                .arg(shown, systemMessage(code));
            return;
        }
        struct stat standing
        {
        };
        if (::stat(name.constData(), &standing) != 0 || standing.st_ino != st.st_ino || standing.st_dev != st.st_dev) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        m_problem = QStringLiteral("Het slot %1 van de site kan niet genomen worden.").arg(shown);
        return;
    }
    const QByteArray holder = QByteArray::number(qint64(::getpid())) + ' ' + program.toUtf8() + '\n';
    if (::ftruncate(fd, 0) == 0)
        WriteAll(fd, holder);
    locks.insert(path, {fd, 1});
    m_path = path;
}

TSiteLock::~TSiteLock()
{
    release();
}

TSiteLock::TSiteLock(TSiteLock &&other) noexcept
    : m_path(std::exchange(other.m_path, QString()))
    , m_problem(std::move(other.m_problem))
{ }

TSiteLock &TSiteLock::operator=(TSiteLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_path = std::exchange(other.m_path, QString());
        m_problem = std::move(other.m_problem);
    }
    return *this;
}

void TSiteLock::release()
{
    if (m_path.isEmpty())
        return;
    auto &locks = heldLocks();
    auto found = locks.find(m_path);
    if (found != locks.end() && --found->count == 0) {
        // Removed while still held: a process that opened it meanwhile finds it gone once it has the lock, and
        // takes the file that then stands under the name.
        ::unlink(QFile::encodeName(found.key()).constData());
        ::close(found->fd);
        locks.erase(found);
    }
    m_path.clear();
}
