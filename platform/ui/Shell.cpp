/*
 * Hands links, program starts and the end of the application to Qt, with a process-wide recorder
 * slot in front of the first and the last. The slot is looked at on each call, so a recorder works
 * from the moment it is set until it is replaced or cleared.
 */
#include "Shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace {

std::function<void(const QString &)> &openRecorder()
{
    static std::function<void(const QString &)> recorder;
    return recorder;
}

std::function<void()> &endRecorder()
{
    static std::function<void()> recorder;
    return recorder;
}

} // namespace

bool TShell::Open(const QString &url)
{
    if (openRecorder()) {
        openRecorder()(url);
        return true;
    }
    // Text without a scheme works too: example.org becomes an http address, an absolute path a
    // file URL.
    return QDesktopServices::openUrl(QUrl::fromUserInput(url));
}

bool TShell::StartDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                           QString *error)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    if (process.startDetached())
        return true;
    // On success the caller's string stays as it was.
    if (error)
        *error = process.errorString();
    return false;
}

void TShell::RequestEnd()
{
    if (endRecorder()) {
        endRecorder()();
        return;
    }
    // Does nothing while no event loop is running.
    QCoreApplication::exit(0);
}

void TShell::setOpenRecorder(std::function<void(const QString &)> recorder)
{
    openRecorder() = std::move(recorder);
}

void TShell::setEndRecorder(std::function<void()> recorder)
{
    endRecorder() = std::move(recorder);
}

void TShell::clearRecorders()
{
    openRecorder() = nullptr;
    endRecorder() = nullptr;
}
