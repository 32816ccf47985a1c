/*
 * Joins statement lines into one command text, empty for no lines.
 */
#include "StatementBatch.h"

QString BatchText(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QLatin1String("\r\n");
    return text;
}
