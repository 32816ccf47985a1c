#pragma once

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>

// A real X server of the test's own (Xvfb on the first free display, chosen by the server itself) and a person's
// hands on it through xdotool: find a window by its title and the program that shows it, click a point of it,
// type keys into it. The programs under test run as they ship, on the xcb platform, with no switch of any kind.
class TDesktopSession final
{
public:
    TDesktopSession() = default;
    ~TDesktopSession();
    TDesktopSession(const TDesktopSession &) = delete;
    TDesktopSession &operator=(const TDesktopSession &) = delete;

    // Starts the X server; false with errorString() on failure.
    bool start();
    QString display() const { return m_display; }
    QString errorString() const { return m_error; }

    // The environment for a program shown on this display: the test's own, with DISPLAY set, the xcb platform,
    // and the user's data and configuration folders under `home`.
    QProcessEnvironment environment(const QString &home) const;

    // A window shown on the screen.
    struct Window
    {
        QString id;
        qint64 pid = 0;
        QString title;
        QRect geometry; // on the screen, client area
    };
    // The visible windows whose title matches `titlePattern` (a regular expression) and whose program file is
    // `program` (any program when empty).
    QList<Window> windows(const QString &titlePattern, const QString &program = {}) const;
    // Waits up to `timeoutMs` for exactly one such window and returns it (id empty when none came).
    Window waitForWindow(const QString &titlePattern, const QString &program = {}, int timeoutMs = 30000) const;
    // Waits up to `timeoutMs` for no such window to be left.
    bool waitForNoWindow(const QString &titlePattern, const QString &program = {}, int timeoutMs = 30000) const;
    // The window's title as it is now.
    QString title(const Window &window) const;

    // A click of the left mouse button at a point of the window's client area.
    bool click(const Window &window, QPoint point) const;
    // Gives the window the keyboard focus and types the keys (xdotool key names, e.g. "Return", "space").
    bool key(const Window &window, const QStringList &keys) const;

    // The program file a process runs, from /proc; empty when the process is gone.
    static QString programOf(qint64 pid);
    // Waits up to `timeoutMs` for a process (not a child of the test) to end.
    static bool waitForExit(qint64 pid, int timeoutMs);
    // Ends a process that is still there: first asks (SIGTERM), then forces (SIGKILL).
    static void end(qint64 pid);

    // Runs xdotool with the arguments on this display; its output, or nothing on failure.
    QString xdotool(const QStringList &arguments, bool *ok = nullptr) const;

    // Polls `condition` every 50 ms for up to `timeoutMs`.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs);

private:
    QProcess m_server;
    QString m_display;
    QString m_error;
};
