#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs molvar-release with these arguments; gives its exit code, standard output and standard error.
struct TReleaseRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

inline TReleaseRun runRelease(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(MOLVAR_RELEASE_PROGRAM), arguments);
    TReleaseRun run;
    if (!process.waitForFinished(60000)) {
        run.err = process.errorString();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of a key in Key=Value lines ("" when absent).
inline QString lineValue(const QString &text, const QString &key)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1).trimmed();
    }
    return {};
}
