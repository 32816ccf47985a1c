#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QSocketNotifier;

// Ends the program the normal way when it is asked to by a signal: SIGINT (Ctrl+C in a terminal), SIGTERM (a
// desktop session logging out, kill) and SIGHUP (the terminal going away) close the main window as its close box
// would, so its close handler runs and its settings are written.
//
// The signal handler itself only writes the signal's number into a socket pair; the event loop reads it there and
// does the rest. Open modal dialogs are closed first (a message dialog then reports that it was closed without an
// answer), one at a time, until the main window can be closed. A second Ctrl+C that arrives before the event
// loop has taken the first ends the program at once, for a program that hangs.
class TQuitSignals final : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers once per process and makes `window` the one to close. Call it before the window can
    // be shown; a signal that arrives before the event loop runs waits for it.
    static TQuitSignals *install(QWidget *window);
    static TQuitSignals *instance();

    void setWindow(QWidget *window) { m_window = window; }
    QWidget *window() const { return m_window; }

signals:
    // A quit signal arrived (its number); emitted on the event loop before the window is asked to close.
    void received(int signal);

private:
    TQuitSignals();
    void readSignals();
    void closeStep();

    QSocketNotifier *m_notifier = nullptr;
    QPointer<QWidget> m_window;
    bool m_closing = false;
};
