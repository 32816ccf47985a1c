/*
 * Cuts the text at its first newline before dropping control characters, newlines included.
 */
#include "DemoNotice.h"

QString DemoNotice()
{
    QString text = qEnvironmentVariable("MOLVAR_DEMO").section(QLatin1Char('\n'), 0, 0);
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return text.trimmed().left(200);
}
