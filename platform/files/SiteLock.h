#pragma once

#include <QString>

// One command at a time changes a site: a command that changes the site's database or its files holds the lock of
// the site's folder for as long as it runs. The lock is a file "MolvarSQL.lock" in that folder (owner-only) held
// with flock(2): the system lets it go when its holder ends, however it ends, so a lock whose holder is gone is
// simply taken. The file names the holder (process and program) for the message of a command that finds it held;
// a holder that ends normally removes it.
//
// Within one process the lock is counted: a command that holds it may start another that takes it too.
class TSiteLock final
{
public:
    TSiteLock() = default;
    // Tries to take the lock of folder at once; never waits. Check Held(), else Problem().
    TSiteLock(const QString &folder, const QString &program);
    ~TSiteLock();

    TSiteLock(const TSiteLock &) = delete;
    TSiteLock &operator=(const TSiteLock &) = delete;
    TSiteLock(TSiteLock &&other) noexcept;
    TSiteLock &operator=(TSiteLock &&other) noexcept;

    bool Held() const { return !m_path.isEmpty(); }
    // Why the lock was not taken: held by another process (named), or the lock file could not be made.
    QString Problem() const { return m_problem; }

    // The lock file of a folder.
    static QString FilePath(const QString &folder);
    // The name a lock taken by this process gives its holder: the running program's file name.
    static QString ThisProgram();

private:
    void release();

    QString m_path;
    QString m_problem;
};
