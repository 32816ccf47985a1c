#pragma once

#include "WidgetTree.h"

#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>

// Milliseconds since this process was started by the kernel (its start time in /proc/self/stat).
inline double SinceProcessStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Field 22 (starttime, in clock ticks since boot); fields after the command name start at 3.
    const char *p = text.c_str() + close + 2;
    for (int field = 3; field < 22 && *p; ++p)
        if (*p == ' ')
            ++field;
    const double started = std::strtod(p, nullptr) / sysconf(_SC_CLK_TCK);
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (now.tv_sec + now.tv_nsec / 1e9 - started) * 1000;
}

// Marks the moment a window is first painted: writes "SHOWN" on stdout (the benchmark reads the time it arrives)
// and ends the program as soon as control is back in the event loop. With a tree file, the window's widget tree
// (DescribeWidgetTree) is written to it first.
class TFirstPaint final : public QObject
{
public:
    explicit TFirstPaint(QWidget &window, bool phases = false, const QString &treeFile = {})
        : QObject(&window)
        , m_window(window)
        , m_phases(phases)
        , m_treeFile(treeFile)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            if (m_phases)
                std::fprintf(stderr, "%8.1f ms  first paint begins\n", SinceProcessStart());
            QTimer::singleShot(0, [phases = m_phases, treeFile = m_treeFile, window = &m_window] {
                if (!treeFile.isEmpty()) {
                    QFile file(treeFile);
                    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                        || file.write((DescribeWidgetTree(*window).join(QLatin1Char('\n')) + '\n').toUtf8()) < 0)
                        std::_Exit(1);
                }
                if (phases)
                    std::fprintf(stderr, "%8.1f ms  first paint done\n", SinceProcessStart());
                std::fputs("SHOWN\n", stdout);
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget &m_window;
    bool m_done = false;
    bool m_phases = false;
    QString m_treeFile;
};

// The probes' options: "--phases" (the time of each step on stderr) and "--tree FILE" (the widget tree written
// to FILE at the first paint).
struct TProbeOptions
{
    bool phases = false;
    QString treeFile;

    TProbeOptions(int argc, char *argv[])
    {
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) == "--phases")
                phases = true;
            else if (std::string(argv[i]) == "--tree" && i + 1 < argc)
                treeFile = QString::fromLocal8Bit(argv[++i]);
        }
    }
};
