#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// What the programs ask of the desktop: open a web page or file the way the desktop opens it, start another
// program detached from this one, and end the application once the current event has been handled.
class TShell final
{
public:
    TShell() = delete;

    // Opens a URL (web page, file or folder) with the desktop's handler. False when it could not.
    static bool Open(const QString &url);
    // Starts a program detached, each argument passed whole (a path with blanks arrives as one argument), in
    // `workingDirectory` when one is given. False when it could not be started; `error` then receives the
    // system's reason.
    static bool StartDetached(const QString &program, const QStringList &arguments,
                              const QString &workingDirectory = {}, QString *error = nullptr);
    // Asks the application to end: every running event loop returns once the current event has been handled.
    static void RequestEnd();

    // Test seams: while set, Open and RequestEnd go to the recorder instead of the desktop and the application.
    // StartDetached always starts the program for real.
    static void setOpenRecorder(std::function<void(const QString &)> recorder);
    static void setEndRecorder(std::function<void()> recorder);
    static void clearRecorders();
};
