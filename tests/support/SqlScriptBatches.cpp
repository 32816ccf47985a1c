/*
 * Cuts an SQL script into batches at its GO lines, repeating a batch as often as its GO line asks.
 */
#include "SqlScriptBatches.h"

#include <QRegularExpression>

QStringList splitSqlBatches(const QString &script)
{
    // Matches "GO", "go 3" and "Go 2 -- twice", but not "GOTO x" or "go;".
    static const QRegularExpression goLine(QStringLiteral("^\\s*go(?:\\s+(\\d+))?\\s*(?:--.*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    QStringList batches;
    QString current;
    // A blank batch is dropped whatever the count.
    const auto flush = [&](int times) {
        if (!current.trimmed().isEmpty()) {
            for (int i = 0; i < times; ++i)
                batches << current;
        }
        current.clear();
    };
    qsizetype start = 0;
    while (start < script.size()) {
        qsizetype end = script.indexOf(QLatin1Char('\n'), start);
        end = end < 0 ? script.size() : end + 1;
        const QString line = script.mid(start, end - start);
        const QRegularExpressionMatch m
            = goLine.match(QString(line).remove(QLatin1Char('\r')).remove(QLatin1Char('\n')));
        // "go 0", or a count too large for int (toInt() gives 0), still yields one copy.
        if (m.hasMatch())
            flush(m.captured(1).isEmpty() ? 1 : qMax(1, m.captured(1).toInt()));
        else
            current += line;
        start = end;
    }
    // The text after the last GO line needs no GO of its own.
    flush(1);
    return batches;
}
