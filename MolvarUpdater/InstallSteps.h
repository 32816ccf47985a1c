#pragma once

#include "UpdateFiles.h"

#include <QString>

#include <optional>

// The installer's two steps without a window: the backup of the installed program file into "Backups", and the
// installation of the new file over it. The window (THoofdscherm) shows them one click at a time; molvar-admin
// runs both for a site without a display. Neither asks anything.

// Copies the installed program file (paths.TargetFile) into paths.BackupFolder, made when missing. Nothing to keep
// when there is no installed file. Returns the Dutch message of a failure, nothing on success; the program file is
// never changed.
std::optional<QString> MakeBackup(const TUpdatePaths &paths, const TCopyProgress &progress = {});

// Installs paths.SourceFile over paths.TargetFile. With the publisher's key (publicKey not empty) only a file with a
// valid signature beside it ("<file>.sig") whose version is numerically newer than the installed file's is
// installed, and the bytes checked are those of the copy that takes the program file's place, so nothing can be
// swapped in between. The new file keeps the permission bits of the file it replaces, with the run bit wherever the
// read bit is. Returns the Dutch message of a failure, nothing on success; on failure the program file is as it was.
std::optional<QString> InstallUpdate(const TUpdatePaths &paths, const QString &publicKey,
                                     const TCopyProgress &progress = {});

// "De update werd niet geïnstalleerd. De download is niet betrouwbaar: <reason>."
QString UntrustedUpdateText(const QString &reason);
