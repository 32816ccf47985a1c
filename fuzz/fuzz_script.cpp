// The script-file reader and the rules on a script's name: any bytes give a text whose every line ends with CR LF,
// which the log splits into the same lines and which reads back the same when saved as UTF-16; any name gives a
// version without folder parts whose stamping statement holds it as one string literal.

#include "FuzzSupport.h"

#include "ScriptText.h"

#include <QStringEncoder>

namespace {

void checkText(QByteArrayView bytes)
{
    const QString text = ScriptText(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r')
            FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == u'\n');
        else if (text[i] == u'\n')
            FUZZ_CHECK(i > 0 && text[i - 1] == u'\r');
    }
    if (text.isEmpty())
        return;
    FUZZ_CHECK(text.endsWith(QLatin1String("\r\n")));

    const QStringList lines = LogLines(text);
    FUZZ_CHECK(lines.join(QLatin1String("\r\n")) + QLatin1String("\r\n") == text);

    if (text.isValidUtf16()) {
        QStringEncoder encoder(QStringConverter::Utf16LE);
        const QByteArray saved = QByteArray("\xFF\xFE") + QByteArray(encoder.encode(text));
        FUZZ_CHECK(ScriptText(saved) == text);
    }
}

void checkName(const QString &name)
{
    const QString version = ScriptVersion(name);
    FUZZ_CHECK(!version.contains(u'/') && !version.contains(u'\\'));
    FUZZ_CHECK(!VersionKey(version).contains(u'.'));

    static const QString head = QStringLiteral("update DatabaseInstellingen set dat_datum=getdate(), dat_versie='");
    static const QString tail = QStringLiteral("' where dat_id=1");
    const QString statement = StampStatement(version);
    FUZZ_CHECK(statement.startsWith(head) && statement.endsWith(tail));
    QString literal = statement.sliced(head.size(), statement.size() - head.size() - tail.size());
    FUZZ_CHECK(!literal.remove(QLatin1String("''")).contains(u'\''));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes = fuzzBytes(data, size);
    checkText(bytes);
    checkName(QString::fromUtf8(bytes));
    return 0;
}
