#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// The times of one measure over the rounds of a benchmark, in milliseconds: median, minimum and maximum.
struct Timing
{
    QList<double> ms;
    double median() const
    {
        QList<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted.isEmpty() ? 0 : sorted.at(sorted.size() / 2);
    }
    double min() const { return ms.isEmpty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
    double max() const { return ms.isEmpty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// The rounds a molvar-admin benchmark was asked for (--rounds N), or `fallback`.
inline int RoundsOption(const QStringList &arguments, int fallback = 15)
{
    if (const qsizetype i = arguments.indexOf(QStringLiteral("--rounds")); i >= 0 && i + 1 < arguments.size())
        return arguments.at(i + 1).toInt();
    return fallback;
}

// The environment a molvar-admin benchmark runs its processes in: a protection key of its own in `dir` (set for
// this process too, which writes the settings files), and nothing of the caller's display or passwords.
inline QProcessEnvironment BenchEnvironment(const QTemporaryDir &dir)
{
    qputenv("MOLVAR_PROTECTION_KEY", (dir.path() + QStringLiteral("/key/protection.key")).toLocal8Bit());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "MOLVAR_SQL_PASSWORD", "MOLVAR_FTP_PASSWORD"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// One run of a program to its end: its wall time in milliseconds and its standard output.
struct TimedRun
{
    double ms = 0;
    QByteArray output;
};

// Runs `program` to its end with `input` on its standard input. A run that does not end with 0, whose output lacks
// `expected`, or in which tsql reports a failed statement (it still ends with 0) stops the benchmark with exit
// code 2: it cannot measure.
inline TimedRun RunTimed(const QString &program, const QStringList &arguments, const QByteArray &input,
                         const QProcessEnvironment &env, const QByteArray &expected = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(120000);
    TimedRun run {clock.nsecsElapsed() / 1e6, process.readAllStandardOutput()};
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
        || !run.output.contains(expected)) {
        std::fprintf(stderr, "%s failed (%d): %s%s\n", qPrintable(program), process.exitCode(), run.output.constData(),
                     process.readAllStandardError().constData());
        std::exit(2);
    }
    if (program == QLatin1String("tsql") && run.output.contains("Msg ")) {
        std::fprintf(stderr, "%s reported an error: %s\n", qPrintable(program), run.output.constData());
        std::exit(2);
    }
    return run;
}
