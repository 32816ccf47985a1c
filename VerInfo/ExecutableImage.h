#pragma once

// Finds the version resource inside a program file without reading more of it than the headers, the section
// table, the resource directory path and, later, the resource itself:
//
// - Windows PE files (PE32 and PE32+): the first resource of type RT_VERSION (16), first name, first language,
//   found through the resource directory named by the optional header's data directory;
// - ELF files (32 and 64 bits, either byte order): the section `.molvar_version` that our build links into
//   both programs, holding the same structure.

#include <QByteArray>
#include <QIODevice>

#include <optional>

namespace ExecutableImage {

inline constexpr char ElfSectionName[] = ".molvar_version";

struct TLocation
{
    enum Status {
        NotFound, // not a PE or ELF file, or it carries no version resource
        Damaged, // the file's resource directory is broken on the way to the version resource
        Found // `Size` bytes at `Offset`; an Offset of -1 means the resource is not backed by file data
    };
    Status status = NotFound;
    qint64 Offset = -1;
    qint64 Size = 0;
};

// `file` must be open for reading and allow seeking.
TLocation locateVersionResource(QIODevice &file);

// Exactly `size` bytes at `offset`, or nothing when the file does not hold them.
std::optional<QByteArray> readAt(QIODevice &file, qint64 offset, qint64 size);

} // namespace ExecutableImage
