#pragma once

#include <QByteArrayView>
#include <QString>

// Who may read and write a file written by WriteFileAtomically.
enum class TFileAccess {
    // A file that is replaced keeps its permissions; a new file gets the usual ones (0666 less the umask).
    Usual,
    // Readable and writable by its owner only (0600) from the moment it exists, also when it replaces a file
    // that others could read. For files that carry a secret.
    OwnerOnly,
};

// Replaces the file at path (or creates it) with bytes in one step. A file that is replaced keeps its owner and
// group where the user may give them (always as root). The bytes go to a new file beside it, which
// takes the old file's place only once every byte has been written and reached the disk; any failure (no write
// permission, disk full, a file size limit) leaves the old file as it was and no new file behind. A symbolic
// link of the user's own (or root's) is followed: the file it names is replaced. A link that another user made is
// not followed and nothing is written (it could name any file the user may write). An existing file without write
// permission for the user is not replaced (as the system refuses to open it for writing).
//
// Returns true on success. On failure returns false and, when error is given, puts the reason there (the system's
// message, or a Dutch text for a link that is not followed).
[[nodiscard]] bool WriteFileAtomically(const QString &path, QByteArrayView bytes,
                                       TFileAccess access = TFileAccess::Usual, QString *error = nullptr);

// Writes all of bytes to fd, going on after EINTR and short writes; false with errno set on failure (ENOSPC
// when the file takes no more).
bool WriteAll(int fd, QByteArrayView bytes);
