#include "Interrupt.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
int s_pair[2] = {-1, -1};
volatile sig_atomic_t s_received = 0;
volatile sig_atomic_t s_taken = 0;

// Only what is safe in a signal handler: note the signal, wake the event loop.
extern "C" void onSignal(int signal)
{
    if (s_received && !s_taken) {
        // Asked twice before the first was taken: end now.
        std::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    s_received = signal;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = write(s_pair[1], &byte, 1);
}

// The work under way is finished first: only said, with write(2), which is safe in a signal handler.
extern "C" void onSignalFinishFirst(int signal)
{
    static const char first[] = "\nHet lopende script wordt nog afgemaakt; daarna stopt de opdracht.\n";
    static const char again[] = "\nHet script loopt nog; de opdracht stopt zodra het klaar is.\n";
    const bool repeated = s_received != 0;
    if (!repeated)
        s_received = signal;
    [[maybe_unused]] const ssize_t written
        = ::write(STDERR_FILENO, repeated ? again : first, (repeated ? sizeof again : sizeof first) - 1);
}

void setHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace

TFinishOnInterrupt::TFinishOnInterrupt()
{
    setHandler(onSignalFinishFirst);
}

TFinishOnInterrupt::~TFinishOnInterrupt()
{
    // Outside the work, a signal ends the process at once again (a signal already received ends it at the end).
    for (int signal : kSignals)
        std::signal(signal, SIG_DFL);
}

int TInterrupt::Received()
{
    return s_received;
}

void TInterrupt::EndBySignal()
{
    const int signal = s_received;
    if (!signal)
        return;
    std::signal(signal, SIG_DFL);
    raise(signal);
}

TStopOnInterrupt::TStopOnInterrupt(std::function<void()> stop)
    : m_stop(std::move(stop))
{
    if (s_pair[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s_pair) != 0)
        return; // without the pair a signal ends the process as before
    m_notifier = new QSocketNotifier(s_pair[0], QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, [this] {
        char byte;
        while (read(s_pair[0], &byte, 1) > 0) { }
        s_taken = 1;
        m_stop();
    });
    setHandler(onSignal);
    // A signal that came before this was made has already ended the work it would stop.
    if (s_received)
        m_stop();
}

TStopOnInterrupt::~TStopOnInterrupt()
{
    // Outside the work it stops, a signal ends the process at once again.
    for (int signal : kSignals)
        std::signal(signal, SIG_DFL);
    delete m_notifier;
}
