#include "QuitSignals.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// [0] is written by the signal handler, [1] read by the event loop.
int g_pipe[2] = {-1, -1};
// Set by the handler for SIGINT, cleared when the event loop has read it.
volatile sig_atomic_t g_interruptPending = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kRetryMs = 50;

extern "C" void onQuitSignal(int signal)
{
    const int savedErrno = errno;
    if (signal == SIGINT) {
        if (g_interruptPending) {
            // The program did not get round to the first one: let the second end it.
            ::signal(SIGINT, SIG_DFL);
            ::raise(SIGINT);
            errno = savedErrno;
            return;
        }
        g_interruptPending = 1;
    }
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: when the socket is full, enough requests are waiting already.
    [[maybe_unused]] const ssize_t written = ::send(g_pipe[0], &number, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    errno = savedErrno;
}

} // namespace

TQuitSignals::TQuitSignals()
    : QObject(QCoreApplication::instance())
{ }

TQuitSignals *TQuitSignals::instance()
{
    static QPointer<TQuitSignals> current;
    if (!current && QCoreApplication::instance())
        current = new TQuitSignals;
    return current;
}

TQuitSignals *TQuitSignals::install(QWidget *window)
{
    TQuitSignals *self = instance();
    if (!self)
        return nullptr;
    self->setWindow(window);
    if (self->m_notifier)
        return self;

    if (g_pipe[1] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return self;
    }
    self->m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, self);
    connect(self->m_notifier, &QSocketNotifier::activated, self, &TQuitSignals::readSignals);

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) {
        // A signal that the starting process ignores (nohup) stays ignored.
        struct sigaction previous = {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
    return self;
}

void TQuitSignals::readSignals()
{
    unsigned char numbers[64];
    for (;;) {
        const ssize_t got = ::recv(g_pipe[1], numbers, sizeof numbers, MSG_DONTWAIT);
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (numbers[i] == SIGINT)
                g_interruptPending = 0;
            emit received(numbers[i]);
        }
    }
    if (!m_closing) {
        m_closing = true;
        closeStep();
    }
}

void TQuitSignals::closeStep()
{
    if (!m_window) {
        m_closing = false;
        QCoreApplication::quit();
        return;
    }
    // Whatever waits on the operator goes first: a menu, then the topmost modal dialog. The handler that opened
    // it ends before the main window is asked to close.
    if (QWidget *popup = QApplication::activePopupWidget()) {
        popup->close();
    } else if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != m_window) {
        modal->close();
    } else if (m_window->isVisible()) {
        m_window->close();
    }
    if (m_window && m_window->isVisible()) {
        // A dialog was closed, or the window refused for now: try again in a moment.
        QTimer::singleShot(kRetryMs, this, &TQuitSignals::closeStep);
        return;
    }
    m_closing = false;
}
