/*
 * Turns the version resource of a program file into "Key=Value" lines, five flags and an error
 * code. ReadInfo() drives the work: it clears the previous result, has the resource located and
 * read, parses it into a tree of blocks, then adds lines for the fixed part, the first translation
 * and the strings filed under that translation. Numeric codes become names through ValueOf(), the
 * same lookup that Values() runs on the finished lines. The fixed part comes before the strings
 * because its flags decide whether the two build strings are looked up.
 */
#include "VerInfo.h"

#include "ExecutableImage.h"
#include "VersionResource.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {

// The keys are four hexadecimal digits, the form hex4() produces, since ReadInfo() looks up the
// first half of the translation code here. A code that is not listed gives an empty name, so the
// line becomes "Language=" with nothing after it.
const QStringList LanguageTable = {
    u"0401=Arabic"_s,
    u"0402=Bulgarian"_s,
    u"0403=Catalan"_s,
    u"0404=Traditional Chinese"_s,
    u"0405=Czech"_s,
    u"0406=Danish"_s,
    u"0407=German"_s,
    u"0408=Greek"_s,
    u"0409=U.S. English"_s,
    u"040A=Castilian Spanish"_s,
    u"040B=Finnish"_s,
    u"040C=French"_s,
    u"040D=Hebrew"_s,
    u"040E=Hungarian"_s,
    u"040F=Icelandic"_s,
    u"0410=Italian"_s,
    u"0411=Japanese"_s,
    u"0412=Korean"_s,
    u"0413=Dutch"_s,
    u"0414=Norwegian - Bokmål"_s,
    u"0415=Polish"_s,
    u"0416=Brazilian Portuguese"_s,
    u"0417=Rhaeto-Romanic"_s,
    u"0418=Romanian"_s,
    u"0419=Russian"_s,
    u"041A=Croato-Serbian (Latin)"_s,
    u"041B=Slovak"_s,
    u"041C=Albanian"_s,
    u"041D=Swedish"_s,
    u"041E=Thai"_s,
    u"041F=Turkish"_s,
    u"0420=Urdu"_s,
    u"0421=Bahasa"_s,
    u"0804=Simplified Chinese"_s,
    u"0807=Swiss German"_s,
    u"0809=U.K. English"_s,
    u"080A=Mexican Spanish"_s,
    u"080C=Belgian French"_s,
    u"0810=Swiss Italian"_s,
    u"0813=Belgian Dutch"_s,
    u"0814=Norwegian - Nynorsk"_s,
    u"0816=Portuguese"_s,
    u"081A=Serbo-Croatian (Cyrillic)"_s,
    u"0C0C=Canadian French"_s,
    u"100C=Swiss French"_s,
};

const QStringList CharSetTable = {
    u"0000=7-bit ASCII"_s,
    u"03A4=Windows, Japan (Shift - JIS X-0208)"_s,
    u"03B5=Windows, Korea (Shift - KSC 5601)"_s,
    u"03B6=Windows, Taiwan (GB5)"_s,
    u"04B0=Unicode"_s,
    u"04E2=Windows, Latin-2 (Eastern European)"_s,
    u"04E3=Windows, Cyrillic"_s,
    u"04E4=Windows, Multilingual"_s,
    u"04E5=Windows, Greek"_s,
    u"04E6=Windows, Turkish"_s,
    u"04E7=Windows, Hebrew"_s,
    u"04E8=Windows, Arabic"_s,
};

// Keyed by the decimal text of the high 16 bits of FileOS; the low 16 bits go to
// OSEnvironmentTable.
const QStringList OSFamilyTable = {
    u"0=Unknown"_s, u"1=DOS"_s, u"2=OS/2 16 bits"_s, u"3=OS/2 32 bits"_s, u"4=Windows NT"_s,
};

const QStringList OSEnvironmentTable = {
    u"0= "_s, u"1=Windows 16 bits"_s, u"2=PM 16 bits"_s, u"3=PM 32 bits"_s, u"4=Windows 32 bits"_s,
};

// Gaps are allowed: file type 6 has no entry and simply yields an empty name.
const QStringList FileTypeTable = {
    u"0=Unknown"_s, u"1=Application"_s,    u"2=DLL"_s, u"3=Device Driver"_s, u"4=Font"_s,
    u"5=VxD"_s,     u"7=Static Library"_s,
};

const QStringList DriverSubTypeTable = {
    u"0=Unknown"_s, u"1=Printer"_s, u"2=Keyboard"_s,    u"3=Language"_s, u"4=Display"_s,        u"5=Mouse"_s,
    u"6=Network"_s, u"7=System"_s,  u"8=Installable"_s, u"9=Sound"_s,    u"10=Communication"_s,
};

const QStringList FontSubTypeTable = {
    u"0=Unknown"_s,
    u"1=Raster"_s,
    u"2=Vector"_s,
    u"3=TrueType"_s,
};

// These two must agree with the entries "3=" and "4=" of FileTypeTable, because they decide which
// subtype table applies.
constexpr quint32 FileTypeDriver = 3;
constexpr quint32 FileTypeFont = 4;

// Pads to four digits so that codes match the table keys and the string table's name: 0x0409 first
// becomes "409", then "0409".
QString hex4(quint16 value)
{
    return QString::number(value, 16).rightJustified(4, u'0').toUpper();
}

QString versionText(quint32 mostSignificant, quint32 leastSignificant)
{
    return u"%1.%2.%3.%4"_s.arg(mostSignificant >> 16)
        .arg(mostSignificant & 0xFFFF)
        .arg(leastSignificant >> 16)
        .arg(leastSignificant & 0xFFFF);
}

QString flagLine(const char *name, bool set)
{
    return QString::fromLatin1(name) + (set ? u"=1"_s : u"=0"_s);
}

} // namespace

// Each object gets its own lists, but QStringList shares its data until one side is modified, so
// these copies are cheap.
TVerInfo::TVerInfo(QObject *owner)
    : QObject(owner)
    , m_languages(LanguageTable)
    , m_charSets(CharSetTable)
    , m_osFamilies(OSFamilyTable)
    , m_osEnvironments(OSEnvironmentTable)
    , m_fileTypes(FileTypeTable)
    , m_driverSubTypes(DriverSubTypeTable)
    , m_fontSubTypes(FontSubTypeTable)
{ }

TVerInfo::~TVerInfo() = default;

// The order matters: ReadInfo() takes the first ten keys by index and treats the last two
// separately. A new ordinary key belongs before PrivateBuild, and the loop bound there must grow
// with it.
const QStringList &TVerInfo::StringKeys()
{
    static const QStringList keys = {
        u"Comments"_s,     u"CompanyName"_s,    u"FileDescription"_s, u"FileVersion"_s,
        u"InternalName"_s, u"LegalCopyright"_s, u"LegalTrademarks"_s, u"OriginalFileName"_s,
        u"ProductName"_s,  u"ProductVersion"_s, u"PrivateBuild"_s,    u"SpecialBuild"_s,
    };
    return keys;
}

// Leaves m_fileName alone, which lets ReadInfo() clear the old result first and still know what to
// open.
void TVerInfo::ClearInfo()
{
    m_lastError = NoError;
    m_flagDebug = false;
    m_flagPatched = false;
    m_flagPreRelease = false;
    m_flagPrivateBuild = false;
    m_flagSpecialBuild = false;
    m_infos.clear();
}

void TVerInfo::ReadInfo()
{
    ClearInfo();

    // Size of the version information. Only regular files are opened: a pipe or a device would block or never end.
    if (m_fileName.isEmpty() || !QFileInfo(m_fileName).isFile()) {
        // The result was cleared above, so an early return leaves Infos empty and the flags false;
        // nothing from a previously read file remains.
        m_lastError = NoVersionInfo;
        return;
    }
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        m_lastError = NoVersionInfo;
        return;
    }
    const ExecutableImage::TLocation location = ExecutableImage::locateVersionResource(file);
    if (location.status == ExecutableImage::TLocation::Damaged) {
        m_lastError = ReadFailed;
        return;
    }
    // An empty resource counts as having none, not as damage.
    if (location.status == ExecutableImage::TLocation::NotFound || location.Size == 0) {
        m_lastError = NoVersionInfo;
        return;
    }
    // Tested before reading, so an oversized length in the file never leads to a buffer of that
    // size.
    if (location.Size > MaxVersionInfoSize) {
        m_lastError = TooLarge;
        return;
    }

    // The version information itself, checked as a whole before anything is taken from it.
    const std::optional<QByteArray> data = ExecutableImage::readAt(file, location.Offset, location.Size);
    // A failed read and a failed parse both leave `root` empty and end as ReadFailed. The blocks
    // hold their own copies of the bytes.
    const std::optional<TVersionBlock> root = data ? TVersionBlock::parse(*data) : std::nullopt;
    if (!root) {
        m_lastError = ReadFailed;
        return;
    }

    // The fixed part.
    if (const std::optional<TFixedFileInfo> fixed = TFixedFileInfo::fromBytes(root->Value)) {
        m_infos << u"InternalFileVersion="_s + versionText(fixed->FileVersionMS, fixed->FileVersionLS);
        m_infos << u"InternalProductVersion="_s + versionText(fixed->ProductVersionMS, fixed->ProductVersionLS);
        // For FileOS 0x00040004 both halves are 4, giving "OSVersion=Windows NT - Windows 32
        // bits".
        m_infos << u"OSVersion="_s + ValueOf(m_osFamilies, QString::number(fixed->FileOS >> 16)) + u" - "_s
                + ValueOf(m_osEnvironments, QString::number(fixed->FileOS & 0xFFFF));
        m_infos << u"FileType="_s + ValueOf(m_fileTypes, QString::number(fixed->FileType));
        QString subType;
        if (fixed->FileType == FileTypeDriver)
            subType = ValueOf(m_driverSubTypes, QString::number(fixed->FileSubtype));
        else if (fixed->FileType == FileTypeFont)
            subType = ValueOf(m_fontSubTypes, QString::number(fixed->FileSubtype));
        // Written for other file types too, with an empty value, so the line is present whenever
        // the fixed part is.
        m_infos << u"FileSubType="_s + subType;

        // A flag counts only if the mask declares its bit valid: flags 0x09 with mask 0x01 leave
        // 0x01, so debug is set and private build is not.
        const quint32 flags = fixed->FileFlags & fixed->FileFlagsMask;
        m_flagDebug = flags & 0x01;
        m_flagPatched = flags & 0x04;
        m_flagPreRelease = flags & 0x02;
        m_flagPrivateBuild = flags & 0x08;
        m_flagSpecialBuild = flags & 0x20;
        m_infos << flagLine("FlagDebug", m_flagDebug) << flagLine("FlagPatched", m_flagPatched)
                << flagLine("FlagPreRelease", m_flagPreRelease) << flagLine("FlagPrivateBuild", m_flagPrivateBuild)
                << flagLine("FlagSpecialBuild", m_flagSpecialBuild);
    }

    // The first translation and the strings filed under it.
    const TVersionBlock *translation = root->find(u"\\VarFileInfo\\Translation");
    // Not an error: LastError stays NoError and the lines of the fixed part are kept. The size
    // test also guards the two 16-bit reads below.
    if (!translation || translation->Value.size() < 4)
        return;
    // Only the first four bytes are used, language then character set; further translations are
    // ignored. The bytes 13 04 E4 04 give the code "041304E4", hence "Dutch" and "Windows,
    // Multilingual".
    const QByteArray &pair = translation->Value;
    const QString code
        = hex4(qFromLittleEndian<quint16>(pair.constData())) + hex4(qFromLittleEndian<quint16>(pair.constData() + 2));
    m_infos << u"Language="_s + ValueOf(m_languages, QStringView(code).left(4));
    m_infos << u"CharSet="_s + ValueOf(m_charSets, QStringView(code).right(4));

    const QString tablePath = u"\\StringFileInfo\\"_s + code + u'\\';
    // The returned pointer refers into `root` and is valid only as long as that tree is. The
    // search ignores case, so a file that spells a key "OriginalFilename" is still matched.
    auto stringValue = [&](const QString &key) -> const TVersionBlock * {
        return root->find(tablePath + key);
    };
    // An absent key adds no line, while a key with an empty value adds "Key=". Values() returns
    // empty text for both.
    for (qsizetype i = 0; i < 10; ++i) {
        const QString &key = StringKeys().at(i);
        if (const TVersionBlock *value = stringValue(key))
            m_infos << key + u'=' + value->textValue();
    }
    // The string is reported only when its flag is set, and under a different name than its key in
    // the file: PrivateBuild becomes PrivateBuildInfos.
    if (m_flagPrivateBuild) {
        if (const TVersionBlock *value = stringValue(u"PrivateBuild"_s))
            m_infos << u"PrivateBuildInfos="_s + value->textValue();
    }
    if (m_flagSpecialBuild) {
        if (const TVersionBlock *value = stringValue(u"SpecialBuild"_s))
            m_infos << u"SpecialBuildInfos="_s + value->textValue();
    }
}

// Compares the whole text before the first "=", so key "1" does not match "10=Communication".
// Later equals signs stay in the value: "Comments=a=b" yields "a=b". Lines without "=" are
// skipped.
QString TVerInfo::ValueOf(const QStringList &lines, QStringView key)
{
    for (const QString &line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals >= 0 && QStringView(line).left(equals).compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(equals + 1);
    }
    return {};
}

// Takes an int because LastError() returns one; a value outside the enumeration still gets a text
// that shows the number.
QString TVerInfo::ErrorText(int error)
{
    switch (error) {
    case NoError:
        return u"no error"_s;
    case NoVersionInfo:
        return u"no version information"_s;
    case TooLarge:
        return u"version information larger than %1 bytes"_s.arg(MaxVersionInfoSize);
    case ReadFailed:
        return u"version information is damaged and cannot be read"_s;
    default:
        return u"unknown error %1"_s.arg(error);
    }
}
