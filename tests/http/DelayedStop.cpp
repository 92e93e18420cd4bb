#include "DelayedStop.h"

#include "core/net/StopSignal.h"

#include <chrono>
#include <csignal>

namespace {

std::atomic<StopSignal*> signalled{nullptr};
struct sigaction previous {};

void onSignal(int) {
    if (StopSignal* stop = signalled.load())
        stop->raise();
}

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

DelayedStop::DelayedStop(StopSignal& stop, int delayMs, By by)
    : m_waiter(::pthread_self()), m_by(by) {
    if (by == By::Signal) {
        signalled = &stop;
        struct sigaction action {};
        action.sa_handler = onSignal; // no SA_RESTART, as a program that wants to stop sets it
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &previous);
    }
    m_thread = std::thread([this, &stop, delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        m_raisedAtNs = nowNs();
        if (m_by == By::Signal)
            ::pthread_kill(m_waiter, SIGUSR1);
        else
            stop.raise();
    });
}

DelayedStop::~DelayedStop() {
    m_thread.join();
    if (m_by == By::Signal) {
        ::sigaction(SIGUSR1, &previous, nullptr);
        signalled = nullptr;
    }
}

qint64 DelayedStop::msSinceRaised() const {
    const qint64 raised = m_raisedAtNs.load();
    return raised < 0 ? -1 : (nowNs() - raised) / 1000000;
}
