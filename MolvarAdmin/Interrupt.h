#pragma once

#include <functional>

class QSocketNotifier;

// Ctrl+C (SIGINT), SIGTERM and SIGHUP while molvar-admin works. Where a command can stop cleanly (a download, whose
// partial file is then removed), a TStopOnInterrupt stops it and the process ends by that signal once the command
// has cleaned up, so a shell loop over sites sees the interruption. Elsewhere the signal ends the process at once,
// as it would without this.
class TInterrupt final
{
public:
    TInterrupt() = delete;

    // The signal that asked molvar-admin to stop, 0 when none did.
    static int Received();
    // Ends the process by the signal received, as it would have ended without the handler; returns when none was.
    static void EndBySignal();
};

// While it lives, a quit signal does not stop the work under way (a script the server is running, which must end
// and be stamped, or fail and be told): it is noted, said on standard error ("Het lopende script wordt nog
// afgemaakt; daarna stopt de opdracht."), and the command starts nothing more (TInterrupt::Received()); a signal
// after that only says that it still waits. Once the command has ended, TInterrupt::EndBySignal ends the process by
// the first signal.
class TFinishOnInterrupt final
{
public:
    TFinishOnInterrupt();
    ~TFinishOnInterrupt();

    TFinishOnInterrupt(const TFinishOnInterrupt &) = delete;
    TFinishOnInterrupt &operator=(const TFinishOnInterrupt &) = delete;
};

// While it lives, a quit signal calls `stop` on the event loop (the HTTP client lets it run while it waits). A
// second signal before the first was handled ends the process at once.
class TStopOnInterrupt final
{
public:
    explicit TStopOnInterrupt(std::function<void()> stop);
    ~TStopOnInterrupt();

    TStopOnInterrupt(const TStopOnInterrupt &) = delete;
    TStopOnInterrupt &operator=(const TStopOnInterrupt &) = delete;

private:
    std::function<void()> m_stop;
    QSocketNotifier *m_notifier = nullptr;
};
