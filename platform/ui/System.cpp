/*
 * Tells where the program and its data live, what the machine is called and what time it is. Four
 * of these facts can be replaced through one shared set of overrides, which is consulted on every
 * call before the system is asked. The data folder is derived from the program folder, so
 * replacing that one also steers the package check and the choice of data folder.
 */
#include "System.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Overrides
{
    // A set value counts even when it is an empty string.
    std::optional<QString> programFolder;
    std::optional<QString> programFile;
    std::optional<QString> computerName;
    std::optional<QDateTime> now;
};

Overrides &overrides()
{
    static Overrides o;
    return o;
}

const QString kUnknown = QStringLiteral("(Unknown)");
constexpr qsizetype kMaxComputerName = 15;

} // namespace

QString TSystem::ProgramFolder()
{
    if (overrides().programFolder)
        return *overrides().programFolder;
    QString folder = QCoreApplication::applicationDirPath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString TSystem::ProgramFile()
{
    if (overrides().programFile)
        return *overrides().programFile;
    return QCoreApplication::applicationFilePath();
}

bool TSystem::PackageInstall()
{
    // Plain concatenation works because ProgramFolder() ends in a slash.
    return QFileInfo(ProgramFolder() + QLatin1String(PackageMarker)).isFile();
}

QString TSystem::UserDataFolder()
{
    // A relative value is ignored, since it would change meaning with the working directory.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(dataHome) + QStringLiteral("/MolvarSQL/");
}

QString TSystem::DataFolder()
{
    const QString program = ProgramFolder();
    // Asked with the effective identity, which is the one that writes. Only a refusal counts: a folder that is not
    // there (yet) stays the place, as it always was.
    const bool refused = ::faccessat(AT_FDCWD, QFile::encodeName(program).constData(), W_OK, AT_EACCESS) != 0
        && (errno == EACCES || errno == EROFS || errno == EPERM);
    // The marker wins over write access: a package's folder is passed over even when this user
    // could write there.
    if (!refused && !PackageInstall())
        return program;
    const QString folder = UserDataFolder();
    const QByteArray path = QFile::encodeName(folder);
    struct stat info
    {
    };
    // lstat does not follow a symbolic link, so a link here is neither a missing folder nor a
    // directory and keeps its mode. An existing folder is tightened only when this user owns it
    // and group or others have some access: 0755 & 077 is 055, so it becomes 0700.
    if (::lstat(path.constData(), &info) != 0) {
        // The parents as the XDG rules make them (0700), the folder itself owner-only; a folder that cannot be made
        // is reported by whatever writes in it.
        QDir().mkpath(QFileInfo(QDir::cleanPath(folder)).absolutePath());
        ::mkdir(path.constData(), 0700);
    } else if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
        ::chmod(path.constData(), 0700);
    }
    return folder;
}

QString TSystem::ShortComputerName(const QByteArray &hostName)
{
    // "server01.example.org" gives "server01", "workstation-accounting" gives "workstation-acc"; a
    // name that starts with a dot leaves nothing and gives "(Unknown)".
    const qsizetype dot = hostName.indexOf('.');
    const QString name = QString::fromLocal8Bit(dot < 0 ? hostName : hostName.left(dot));
    if (name.isEmpty())
        return kUnknown;
    return name.left(kMaxComputerName);
}

QString TSystem::ComputerName()
{
    if (overrides().computerName)
        return *overrides().computerName;
    // Zero-filled and passed one byte short, so the text is terminated even if the name was cut.
    char buffer[256] = {};
    if (gethostname(buffer, sizeof(buffer) - 1) != 0)
        return kUnknown;
    return ShortComputerName(QByteArray(buffer));
}

QDateTime TSystem::Now()
{
    if (overrides().now)
        return *overrides().now;
    return QDateTime::currentDateTime();
}

void TSystem::setProgramFolder(const QString &folder)
{
    QString f = folder;
    if (!f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    overrides().programFolder = f;
}

void TSystem::setProgramFile(const QString &file)
{
    overrides().programFile = file;
}

void TSystem::setComputerName(const QString &name)
{
    // ComputerName() returns this as given, without the cut to 15 characters.
    overrides().computerName = name;
}

void TSystem::setNow(const QDateTime &now)
{
    overrides().now = now;
}

void TSystem::reset()
{
    overrides() = Overrides {};
}
