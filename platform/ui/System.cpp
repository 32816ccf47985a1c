#include "System.h"

#include <QCoreApplication>
#include <optional>
#include <unistd.h>

namespace {

struct Overrides
{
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

QString TSystem::ShortComputerName(const QByteArray &hostName)
{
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
