// The content-length rule of the update check: any header lines give a size: the number the first
// "content-length: " line states when it is a plain 32-bit decimal number, else 0.

#include "FuzzSupport.h"

#include "UpdateRules.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList lines = QString::fromLatin1(fuzzBytes(data, size)).split(QStringLiteral("\r\n"));
    const qint32 length = ContentLengthFromHeader(lines);
    const QString *first = nullptr;
    for (const QString &line : lines) {
        if (line.toLower().startsWith(QStringLiteral("content-length: "))) {
            first = &line;
            break;
        }
    }
    if (!first) {
        FUZZ_CHECK(length == 0);
        return 0;
    }
    static const QRegularExpression plainNumber(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    bool ok = false;
    const QString number = first->mid(16);
    const qint32 stated = plainNumber.match(number).hasMatch() ? number.toInt(&ok) : 0;
    FUZZ_CHECK(length == (ok ? stated : 0));
    return 0;
}
