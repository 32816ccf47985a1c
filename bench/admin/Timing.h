#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>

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
