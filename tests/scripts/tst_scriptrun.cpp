// The window-free rules of a script run: how a script file's bytes become the command text, the version a file
// name carries, the stamping statement, the caption and the log lines.
#include "MolvarError.h"
#include "ScriptRun.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray bytes;
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        bytes.append(bigEndian ? hi : lo);
        bytes.append(bigEndian ? lo : hi);
    }
    return bytes;
}

} // namespace

TEST(ScriptText, MarksSelectTheEncodingAndEveryLineBreakBecomesCrLf)
{
    const QString accented = QStringLiteral("UPDATE t SET naam = 'Caf\u00e9 \u00c9t\u00e9 \u20ac'");
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString text;
    };
    const Case cases[] = {
        {"empty file", QByteArray(), QString()},
        {"last line without break", "SELECT 1", "SELECT 1\r\n"},
        {"LF", "a\nb\n", "a\r\nb\r\n"},
        {"CR alone", "a\rb", "a\r\nb\r\n"},
        {"CR LF kept", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"mixed, empty lines kept", "a\n\r\n\rb\r\r\n", "a\r\n\r\n\r\nb\r\n\r\n"},
        {"LF CR is two breaks", "a\n\rb", "a\r\n\r\nb\r\n"},
        {"only a break", "\n", "\r\n"},
        {"Windows-1252 without mark", QByteArray("UPDATE t SET naam = 'Caf\xE9 \xC9t\xE9 \x80'"), accented + "\r\n"},
        {"UTF-8 mark", "\xEF\xBB\xBF" + accented.toUtf8() + "\n", accented + "\r\n"},
        {"UTF-16 LE mark", "\xFF\xFE" + utf16(accented + "\r\nGO", false), accented + "\r\nGO\r\n"},
        {"UTF-16 BE mark", "\xFE\xFF" + utf16(accented + "\n", true), accented + "\r\n"},
        {"UTF-8 mark only", "\xEF\xBB\xBF", QString()},
        // One mark is dropped; a second U+FEFF is the text's own character.
        {"UTF-8 mark twice", "\xEF\xBB\xBF\xEF\xBB\xBFGO", QStringLiteral("\uFEFFGO\r\n")},
        {"UTF-16 BE mark twice", QByteArray("\xFE\xFF\xFE\xFF\0G", 6), QStringLiteral("\uFEFFG\r\n")},
        // Without a mark UTF-8 bytes are Windows-1252 characters, as the system's code page reads them.
        {"UTF-8 without mark", "\xC3\xA9", QStringLiteral("\u00c3\u00a9\r\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScriptText(c.bytes), c.text);
    }
}

TEST(ScriptText, ReadsAFileWholeAndNamesAFileItCannotRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("4-2-8.sql"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray big;
    for (int i = 0; i < 20000; ++i)
        big += "INSERT INTO t VALUES (" + QByteArray::number(i) + ")\n";
    file.write(big);
    file.close();
    const QString text = ReadScriptFile(path);
    EXPECT_EQ(text.count(QStringLiteral("\r\n")), 20000);
    EXPECT_TRUE(text.endsWith(QStringLiteral("(19999)\r\n")));
    EXPECT_EQ(ReadScriptBytes(path), big); // every byte, nothing more
    // A file that is longer than it said when it was measured (as one that grew meanwhile; this one says 0 bytes)
    // is read on to its end, across more than one growth of the buffer.
    const QByteArray maps = ReadScriptBytes(QStringLiteral("/proc/self/maps"));
    EXPECT_GT(maps.size(), 3 * 4096);
    EXPECT_TRUE(maps.contains("[stack]"));
    EXPECT_TRUE(maps.endsWith('\n'));

    try {
        ReadScriptFile(dir.filePath(QStringLiteral("weg.sql")));
        FAIL() << "no error";
    } catch (const EMolvarError &e) {
        EXPECT_TRUE(e.message().startsWith(
            QStringLiteral("Kan bestand \"%1\" niet openen: ").arg(dir.filePath(QStringLiteral("weg.sql")))))
            << e.message().toStdString();
    }
    EXPECT_THROW(ReadScriptFile(dir.path()), EMolvarError); // a folder
    EXPECT_THROW(ReadScriptFile(QStringLiteral("/dev/zero")), EMolvarError); // never ends
}

TEST(ScriptVersion, FromTheFileNameWithoutFolderAndExtension)
{
    const std::pair<const char *, const char *> cases[] = {
        {"/srv/SQLOnlineScripts/4-2-8.sql", "4.2.8"},
        {"4-2-8.SQL", "4.2.8"},
        {"/a/patch.sql", "patch"},
        {"/a/9-0-1-20.sql", "9.0.1.20"},
        {"/a/4-2-8.backup.sql", "4.2.8.backup"}, // only the last extension goes
        {"/a.b/4-2-8", "4.2.8"}, // a "." in the folder is not an extension
        {"C:\\Scripts\\4-3-0.sql", "4.3.0"},
        {"/a/.sql", ""},
        {"/a/o'brien-1.sql", "o'brien.1"},
    };
    for (const auto &[path, version] : cases)
        EXPECT_EQ(ScriptVersion(QString::fromUtf8(path)), QString::fromUtf8(version)) << path;
    EXPECT_EQ(VersionKey(QStringLiteral("4.2.8")), QStringLiteral("4-2-8"));
    EXPECT_EQ(VersionKey(QString()), QString());
}

TEST(StampStatement, CarriesTheVersionAsOneLiteralUnshortened)
{
    EXPECT_EQ(StampStatement(QStringLiteral("4.2.8")),
              QStringLiteral("update DatabaseInstellingen set dat_datum=getdate(), dat_versie='4.2.8' where dat_id=1"));
    EXPECT_EQ(StampStatement(QStringLiteral("10.20.30.40.50")),
              QStringLiteral("update DatabaseInstellingen set dat_datum=getdate(), dat_versie='10.20.30.40.50' "
                             "where dat_id=1"));
    // A file name from the script server cannot end the literal.
    EXPECT_EQ(StampStatement(QStringLiteral("1'; drop table x; --")),
              QStringLiteral("update DatabaseInstellingen set dat_datum=getdate(), dat_versie='1''; drop table x; --' "
                             "where dat_id=1"));
}

TEST(ScriptManagerTexts, CaptionQuestionAndLogLines)
{
    EXPECT_EQ(ScriptManagerCaption(QStringLiteral("4.2.8"), QDateTime(QDate(2026, 3, 4), QTime(23, 59))),
              QStringLiteral("Zavik Molvar SQL script beheerder - v4.2.8 - 04-03-2026"));
    EXPECT_EQ(ScriptManagerCaption(QString(), QDateTime(QDate(1899, 12, 30), QTime(0, 0))),
              QStringLiteral("Zavik Molvar SQL script beheerder - v - 30-12-1899"));
    EXPECT_EQ(RunQuestion(QStringLiteral("4-2-8.sql")), QStringLiteral("Wenst u het script 4-2-8.sql uit te voeren?"));
    EXPECT_EQ(RunQuestionTitle(), QStringLiteral("Uitvoeren van een SQL script"));
    EXPECT_EQ(LogLines(QStringLiteral("a\r\n\r\nb\r\n")), QStringList({"a", "", "b"}));
    EXPECT_EQ(LogLines(QStringLiteral("update x")), QStringList({"update x"}));
}
