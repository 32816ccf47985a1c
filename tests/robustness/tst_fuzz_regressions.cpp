// Inputs with which a fuzz target once found a fault (fuzz/regressions/TARGET), replayed with the target's checks
// in the normal test run, and the faults themselves pinned down.
#include "ScriptText.h"
#include "SettingsDocument.h"
#include "TransferFile.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {

QList<QByteArray> regressionInputs(const QString &target)
{
    QList<QByteArray> inputs;
    const QDir dir(QStringLiteral(MOLVAR_FUZZ_REGRESSIONS) + u'/' + target);
    for (const QString &name : dir.entryList(QDir::Files)) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        inputs << file.readAll();
    }
    return inputs;
}

// What fuzz_settings checks: a file that reads is written so that it reads back, and writing again changes nothing.
TEST(FuzzRegressions, SettingsFilesWriteBackStably)
{
    const QList<QByteArray> inputs = regressionInputs(QStringLiteral("fuzz_settings"));
    ASSERT_FALSE(inputs.isEmpty());
    for (const QByteArray &input : inputs) {
        const auto document = TSettingsDocument::parse(input);
        ASSERT_TRUE(document.has_value()) << input.constData();
        const QByteArray written = document->serialize();
        const auto again = TSettingsDocument::parse(written);
        ASSERT_TRUE(again.has_value()) << written.constData();
        EXPECT_EQ(again->serialize(), written);
    }
}

// A zero-width no-break space (U+FEFF) inside a value was dropped when written in UTF-8, taken for a byte-order mark.
TEST(FuzzRegressions, ZeroWidthNoBreakSpaceInAValueIsKept)
{
    for (const char *encoding : {"UTF-8", "iso-8859-1"}) {
        SCOPED_TRACE(encoding);
        const QString value = QStringLiteral("a\uFEFFb\uFEFF");
        const QByteArray file = QByteArray("<?xml version=\"1.0\" encoding=\"") + encoding
            + "\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n    <P_ZOSID_Text>&#65279;a&#65279;b&#65279;"
              "</P_ZOSID_Text>\r\n  </Hoofdscherm>\r\n</Configuration>\r\n";
        const auto document = TSettingsDocument::parse(file);
        ASSERT_TRUE(document.has_value());
        const TXmlNode *field = document->root()
                                    ->firstChildElement(QStringLiteral("Hoofdscherm"))
                                    ->firstChildElement(QStringLiteral("P_ZOSID_Text"));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), u'\uFEFF' + value);
        const auto again = TSettingsDocument::parse(document->serialize());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->root()
                      ->firstChildElement(QStringLiteral("Hoofdscherm"))
                      ->firstChildElement(QStringLiteral("P_ZOSID_Text"))
                      ->text(),
                  u'\uFEFF' + value);
    }
}

// In a Windows-1252 file a character the code page cannot hold became "?": inside an instruction that could close it
// early ("?>") and the file no longer read; inside a CDATA section it changed the value.
TEST(FuzzRegressions, MarkupWithCharactersOutsideTheCodePageStaysReadable)
{
    // Built from UTF-8 text: the instruction and the CDATA section hold U+0101, which Windows-1252 cannot hold.
    const QString text = QString::fromUtf8("<?verwerk a\xc4\x81>b?><Configuration><!-- \xc4\x81 --><Hoofdscherm>"
                                           "<P_ZOSID_Text><![CDATA[1\xc4\x81<2]]></P_ZOSID_Text></Hoofdscherm>"
                                           "</Configuration>");
    const auto document = TSettingsDocument::parse(text.toUtf8());
    ASSERT_TRUE(document.has_value());
    ASSERT_EQ(document->encoding(), TSettingsDocument::Encoding::Windows1252); // no declaration: the new-file one
    const QByteArray written = document->serialize();
    const auto again = TSettingsDocument::parse(written);
    ASSERT_TRUE(again.has_value()) << written.constData();
    EXPECT_EQ(again->root()
                  ->firstChildElement(QStringLiteral("Hoofdscherm"))
                  ->firstChildElement(QStringLiteral("P_ZOSID_Text"))
                  ->text(),
              QString::fromUtf8("1\xc4\x81<2"));
    EXPECT_EQ(again->serialize(), written);
}

// What fuzz_transfer checks: whatever a transfer file reads as is saved so that it reads back equal.
TEST(FuzzRegressions, TransferFilesReadBackAsSaved)
{
    const QList<QByteArray> inputs = regressionInputs(QStringLiteral("fuzz_transfer"));
    ASSERT_FALSE(inputs.isEmpty());
    for (const QByteArray &input : inputs) {
        const TTransferSettings settings = ReadTransferFile(input);
        EXPECT_EQ(ReadTransferFile(TransferFileBytes(settings)), settings) << input.toBase64().constData();
    }
}

// A UTF-16 file may hold a surrogate without its partner; it reads as the replacement character, so that the value
// can be saved and reads back the same (it came back as "?" or lost).
TEST(FuzzRegressions, LoneSurrogatesInUtf16ReadAsReplacementCharacters)
{
    QByteArray le("\xFF\xFE", 2);
    for (const char16_t unit : u"P_ZOSID=a") {
        if (unit)
            le.append(char(unit & 0xFF)).append(char(unit >> 8));
    }
    le.append("\x01\xD8", 2); // a high surrogate with no low one after it
    le.append("b\0\x02\xDC", 4); // "b", then a low surrogate with no high one before it
    const TTransferSettings settings = ReadTransferFile(le);
    EXPECT_EQ(settings.zosId, QStringLiteral("a\uFFFDb\uFFFD"));
    EXPECT_EQ(ReadTransferFile(TransferFileBytes(settings)).zosId, settings.zosId);
}

// What fuzz_script checks: a script's text saved as UTF-16 with its mark reads back the same. A second U+FEFF after
// the mark was dropped as if it were one.
TEST(FuzzRegressions, ScriptTextsReadBackAsSaved)
{
    const QList<QByteArray> inputs = regressionInputs(QStringLiteral("fuzz_script"));
    ASSERT_FALSE(inputs.isEmpty());
    for (const QByteArray &input : inputs) {
        const QString text = ScriptText(input);
        QStringEncoder encoder(QStringConverter::Utf16LE);
        EXPECT_EQ(ScriptText(QByteArray("\xFF\xFE") + QByteArray(encoder.encode(text))), text)
            << input.toBase64().constData();
    }
}

} // namespace
