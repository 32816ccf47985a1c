#pragma once

// A second account on the machine, for tests of what one user can do to another's files and secrets. The suite
// runs as root in CI: a process started through RunAsOtherUser gives up root for the user and group "nobody"
// (65534) before it starts, so it is a real other user, bound by permission bits and owners like any. Tests that
// need such a process skip when the suite runs as an ordinary user, who cannot become another one.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace OtherUser {

constexpr uid_t Uid = 65534;
constexpr gid_t Gid = 65534;

// True when this process can start processes as the other user and give files to it.
inline bool Available()
{
    return ::geteuid() == 0;
}

// Makes process start as the other user, without supplementary groups. A child that cannot drop root ends at once
// with status 126 instead of running as root.
inline void RunAs(QProcess &process)
{
    process.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(Gid, Gid, Gid) != 0 || ::setresuid(Uid, Uid, Uid) != 0)
            ::_exit(126);
    });
}

// Runs action in a forked child as the other user; true when the child could drop root and the action returned
// true. The child of a forked test process: the action makes system calls only.
template<typename Action> bool Do(Action action)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const bool dropped
            = ::setgroups(0, nullptr) == 0 && ::setresgid(Gid, Gid, Gid) == 0 && ::setresuid(Uid, Uid, Uid) == 0;
        ::_exit(dropped && ::geteuid() == Uid && action() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A copy of program that the other user can start: the build folder may lie under a folder only its owner may enter
// (a checkout in /root or in a home folder of mode 0700). The copy goes into a folder of its own under /tmp, open
// to everyone for reading and running, made once per test process and removed when it ends.
inline QString Reachable(const QString &program)
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/molvar-otheruser-XXXXXX"));
    if (!folder.isValid() || ::chmod(QFile::encodeName(folder.path()).constData(), 0755) != 0)
        return program;
    const QString copy = folder.filePath(QFileInfo(program).fileName());
    if (!QFileInfo::exists(copy)) {
        if (!QFile::copy(program, copy)
            || !QFile::setPermissions(copy,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
            return program;
    }
    return copy;
}

// Gives a file, folder or symbolic link (not what it points to) to the other user.
inline bool Give(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), Uid, Gid) == 0;
}

// The owner of a file, folder or symbolic link itself; -1 when it is not there.
inline long OwnerOf(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? long(st.st_uid) : -1L;
}

} // namespace OtherUser
