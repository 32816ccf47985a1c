// The tool and the installer keep their memory to themselves from their first moment: they are not dumpable, so
// no core file holds the SQL password, and no other process of the same user may attach to them or read their
// memory. Shown on real processes of the built programs, as another user (nobody) when the tests run as root: the
// system hands the files in /proc/<pid>/ of a process that is not dumpable to root, while those of an ordinary
// program of the same user stay its own.
#include "support/OtherUser.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The name of a running process and the owner of its /proc/<pid>/status.
struct ProcEntry
{
    QByteArray name;
    long owner = -1;
};

ProcEntry procEntry(qint64 pid)
{
    ProcEntry entry;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly))
        entry.name = comm.readAll().trimmed();
    struct stat st
    {
    };
    if (::stat(QStringLiteral("/proc/%1/status").arg(pid).toLocal8Bit().constData(), &st) == 0)
        entry.owner = long(st.st_uid);
    return entry;
}

// Waits until the process runs `name` and its status belongs to `owner`; false when that does not happen in time.
bool becomes(const QProcess &process, const QByteArray &name, long owner, ProcEntry *last)
{
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        *last = procEntry(process.processId());
        if (last->name == name && last->owner == owner)
            return true;
        if (process.state() != QProcess::Running)
            return false;
        QThread::msleep(20);
    }
    return false;
}

} // namespace

TEST(PrivateMemory, TheProgramsAreNotDumpable)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const bool otherUser = OtherUser::Available();
    const long user = otherUser ? long(OtherUser::Uid) : long(::geteuid());
    // The programs side by side in a program folder of the user that runs them.
    const QString tool = folder.filePath(QStringLiteral("MolvarSQL"));
    const QString installer = folder.filePath(QStringLiteral("MolvarUpdater"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLVAR_SQL_PROGRAM), tool));
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLVAR_UPDATER_PROGRAM), installer));
    if (otherUser) {
        for (const QString &path : {folder.path(), tool, installer})
            ASSERT_TRUE(OtherUser::Give(path));
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), folder.path());
    env.insert(QStringLiteral("MOLVAR_PROTECTION_KEY"), folder.filePath(QStringLiteral("key/protection.key")));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    struct Run
    {
        QString program;
        QByteArray name;
        long owner; // of its /proc/<pid>/status once it runs
    };
    // An ordinary program of the same user shows that the check tells the two apart.
    const Run runs[] = {
        {QStringLiteral("/bin/sleep"), "sleep", user},
        {tool, "MolvarSQL", 0},
        {installer, "MolvarUpdater", 0},
    };
    for (const Run &run : runs) {
        SCOPED_TRACE(run.name.constData());
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(folder.path());
        if (otherUser)
            OtherUser::RunAs(process);
        process.start(run.program, run.name == "sleep" ? QStringList {QStringLiteral("120")} : QStringList {});
        ASSERT_TRUE(process.waitForStarted(30000)) << process.errorString().toStdString();
        ProcEntry last;
        EXPECT_TRUE(becomes(process, run.name, run.owner, &last))
            << "runs " << last.name.constData() << ", owner " << last.owner << " (state " << process.state()
            << "): " << process.readAllStandardError().toStdString();
        process.terminate();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
}
