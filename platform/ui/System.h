#pragma once

#include <QDateTime>
#include <QString>

// Facts of the machine and of the running program. Tests can point the program folder at a temporary folder,
// name another program file, and fix the computer name and the clock.
class TSystem final
{
public:
    TSystem() = delete;

    // The folder of the running program file, with a trailing "/".
    static QString ProgramFolder();
    // The full path of the running program file.
    static QString ProgramFile();

    // The file that a package ships in the program folder. Its presence says that the package manager installed
    // the programs and is the one to replace them: one look at start-up, no question to the package database. A
    // folder copied out of a package install carries the file along; removing it makes the copy a plain install.
    static constexpr const char *PackageMarker = "installed-by-package";
    // True when the program folder holds the package marker.
    static bool PackageInstall();
    // The folder of the settings file and the working folders (Databases, Scripts, Backups, SQLOnlineScripts,
    // TempDownloads), with a trailing "/": the program folder itself, as long as it is no package install and this
    // user may write it; else UserDataFolder(), made when missing.
    static QString DataFolder();
    // The user's own data folder: $XDG_DATA_HOME/MolvarSQL/ ($XDG_DATA_HOME unset or relative: ~/.local/share), the
    // folder that also holds the user's protection key. Made owner-only (0700).
    static QString UserDataFolder();
    // The machine's short network name: the host name up to its first ".", at most 15 characters;
    // "(Unknown)" when it cannot be had.
    static QString ComputerName();
    static QDateTime Now();

    // The short-name rule applied to a host name as the system reports it.
    static QString ShortComputerName(const QByteArray &hostName);

    static void setProgramFolder(const QString &folder); // a trailing "/" is added when missing
    static void setProgramFile(const QString &file);
    static void setComputerName(const QString &name);
    static void setNow(const QDateTime &now);
    // Back to the real facts.
    static void reset();
};
