#pragma once

// Acts from the event loop on a state instead of at a guessed moment: polls `condition` every `intervalMs` (0: on
// every pass of the event loop) while the event loop runs (also the loops a window or a transfer runs while the test
// waits for it) and runs `action` once, as soon as it holds. So that nothing waits forever, `action` also runs once
// `timeoutMs` has passed without it; met() then stays false, which the test checks.
#include <QDeadlineTimer>
#include <QTimer>
#include <functional>

class WhenTrue final
{
public:
    WhenTrue(std::function<bool()> condition, std::function<void()> action, int timeoutMs = 30000, int intervalMs = 5)
        : m_condition(std::move(condition))
        , m_action(std::move(action))
        , m_deadline(timeoutMs)
    {
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_done)
                return;
            m_met = m_condition();
            if (!m_met && !m_deadline.hasExpired())
                return;
            m_done = true;
            m_timer.stop();
            m_action();
        });
        m_timer.start();
    }
    WhenTrue(const WhenTrue &) = delete;
    WhenTrue &operator=(const WhenTrue &) = delete;

    // Whether the action ran because the condition held.
    bool met() const { return m_met; }
    // Whether the action ran at all.
    bool done() const { return m_done; }

private:
    std::function<bool()> m_condition;
    std::function<void()> m_action;
    QDeadlineTimer m_deadline;
    QTimer m_timer;
    bool m_met = false;
    bool m_done = false;
};
