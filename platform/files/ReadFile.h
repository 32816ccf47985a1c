#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// How far the owner of a file that is read must be trusted.
enum class TFileTrust {
    // Any regular file the user may read.
    Any,
    // A file whose contents decide what runs (a script, its signature): not a symbolic link, owned by the user or by
    // root, in a folder of the user's or root's that nobody else may write to (a sticky folder only for a file of
    // the user's own), so that no other account can have put it there or swap it.
    Own,
};

// Why a file was not read.
struct TReadRefusal
{
    // What stands after "Kan bestand ... niet openen: ": the system's message ("No such file or directory") or a
    // Dutch clause ("geen gewoon bestand", "het bestand is van een andere gebruiker", "groter dan 8 MiB", ...).
    QString reason;
    bool missing = false; // the file is simply not there
    bool tooLarge = false; // larger than the bound
};

// Reads a whole file from a path, at most maxBytes of it. The file is opened without waiting (a pipe or device
// planted under the name never blocks), checked to be a regular file, and read only when it is no larger than
// maxBytes; with TFileTrust::Own its owner and folder are checked first and a symbolic link is not followed.
// Nothing is read from a refused file. Returns the reason on failure; bytes then stays empty.
std::optional<TReadRefusal> ReadRegularFile(const QString &path, qint64 maxBytes, QByteArray &bytes,
                                            TFileTrust trust = TFileTrust::Any);

// Whether the file at path may be relied on as TFileTrust::Own asks, without reading it; the reason when not.
std::optional<TReadRefusal> CheckOwnFile(const QString &path);

// "Kan bestand "<path>" niet openen: <reason>", the path as the system shows it.
QString ReadRefusalText(const QString &path, const TReadRefusal &refusal);

// A size for a message: "8 MiB", "512 KiB", "100 bytes".
QString ShownSize(qint64 bytes);
