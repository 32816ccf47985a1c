#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <sys/types.h>

// The installer's files, from its own folder and its first command-line argument.
struct TUpdatePaths
{
    QString BackupFolder; // the program's folder followed by "Backups"
    QString TargetFile; // the program's folder followed by the argument's file name
    QString SourceFile; // the argument itself
};

// `programFolder` ends with "/". The configuration tool encloses the path in single quotes; that enclosing pair is
// taken off, and a "'" inside the path is kept. Without an argument TargetFile is the program's folder itself and
// SourceFile is empty.
TUpdatePaths UpdatePaths(const QString &programFolder, const QString &argument);

// A file operation that failed, with the reason the system gave.
struct TFileFailure
{
    QString reason;
};

// The read, write and run bits of an existing regular file; nothing when the path does not name one. Set-id and
// sticky bits are left out: a replaced program must not hand them on to a downloaded file.
std::optional<mode_t> FileMode(const QString &path);

// Permission bits of a program file that replaces nothing: read and run for everyone, write for the owner.
constexpr mode_t kProgramFileMode = 0755;

// `mode` with the run bit added wherever the read bit is set.
constexpr mode_t RunnableMode(mode_t mode)
{
    return mode | ((mode & 0444) >> 2);
}

// Makes a folder unless it exists. Returns the system's reason when there is no folder afterwards.
std::optional<TFileFailure> MakeFolder(const QString &path);

// Called while a copy runs, with the bytes written so far and the source's size.
using TCopyProgress = std::function<void(qint64 written, qint64 total)>;

// Checks the complete copy, under its temporary name, before it takes the target's place; returns why it may not,
// or nothing when it may.
using TCopyCheck = std::function<std::optional<QString>(const QString &copy)>;

// Copies `source` over `target` so that `target` is never left half-written: the bytes go to a new file with a
// temporary name in the target's folder, are flushed to disk, the new file gets `mode`, `check` (when given)
// approves exactly those bytes, and only then is it renamed over `target`. On any failure `target` is left as it
// was, the temporary file is removed and the system's reason (or the check's) is returned. `source` must be a
// regular file.
std::optional<TFileFailure> CopyFileOver(const QString &source, const QString &target, mode_t mode,
                                         const TCopyProgress &progress = {}, const TCopyCheck &check = {});
