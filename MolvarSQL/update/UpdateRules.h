#pragma once

#include <QByteArrayView>
#include <QLocale>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The window-free rules of the update component.

// The unit in which the download window shows sizes and speed.
enum class TAppUpdateFileSizeUnit { Auto, Bytes, KiloBytes, MegaBytes, GigaBytes };

// The digest a download must match before it is handed over; None checks nothing.
enum class THashType { None, CRC32, MD5, SHA1 };

// One section of the update manifest (an INI text): its keys, lower-cased, with their values, blanks around
// them dropped. Every key of the section is kept, also those this program does not use.
class TUpdateManifest final
{
public:
    // Reads the section named `section` (names of sections and keys match without regard to case) from the
    // manifest's bytes: UTF-8 when they are valid UTF-8 (a byte order mark is dropped), else Windows-1252.
    // Lines starting with ";" or "#" are comments; the first section of a name and the first line of a key
    // count. A missing section gives an empty manifest.
    static TUpdateManifest Read(QByteArrayView bytes, const QString &section);

    // The value of a key, empty when absent.
    QString Value(const QString &key) const { return m_values.value(key.toLower()); }
    bool Contains(const QString &key) const { return m_values.contains(key.toLower()); }
    bool SectionFound() const { return m_sectionFound; }
    const QMap<QString, QString> &Values() const { return m_values; }

private:
    QMap<QString, QString> m_values;
    bool m_sectionFound = false;
};

// Text of a manifest or release note: UTF-8 when valid (a byte order mark is dropped), else Windows-1252.
QString DecodeUpdateText(QByteArrayView bytes);

// Versions compare as plain text, code unit by code unit; a prefix is lower; an empty text is lowest.
// Negative when a < b, 0 when equal, positive when a > b.
int CompareVersions(const QString &a, const QString &b);

// The part of a URL after its last "/" (the whole text when there is none).
QString FileNameFromURL(const QString &url);

// Why a file name taken from a URL cannot be used as a local file name (empty, ".", "..", a "\" or a control
// character in it) or handed to the installer (a "'" in it), or an empty text when it can.
QString UnsafeFileNameReason(const QString &fileName);

// A web page address that may be handed to the desktop: an http or https URL with a host (scheme in any case);
// nothing for anything else (a local path, file:, smb:, javascript: and the like).
std::optional<QUrl> WebPageUrl(const QString &url);

// The size that a HEAD answer's header lines give: the first line whose lower-cased text begins with
// "content-length: " (one blank after the colon) read from its 17th character as a 32-bit signed decimal
// number; 0 when that does not read as one or when there is no such line. Later lines are not looked at.
qint32 ContentLengthFromHeader(const QStringList &headerLines);

// A byte count as display text in the given unit, digits grouped as the locale does.
QString FormatFileSize(qint64 bytes, TAppUpdateFileSizeUnit unit, const QLocale &locale = QLocale());

// The section of the manifest that lists a program: its file name (without folder) up to its first ".".
QString UpdateSectionFor(const QString &programFile);

// The refusal text when the database has not reached the SQL script version that an update demands.
QString SqlScriptsRefusalText(const QString &requiredSqlVersion);

// What the update check says, and the installer answers, where the package manager owns the programs.
QString PackageManagedText();
