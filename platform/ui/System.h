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
