#pragma once

#include <QtGlobal>

#include <atomic>
#include <pthread.h>
#include <thread>

class StopSignal;

// Raises a stop signal after a delay, while the test's thread waits in a request: from a
// thread of its own, or as the batch program's signal handler does, in a handler for
// SIGUSR1 sent to the waiting thread (which interrupts the wait it is in).
class DelayedStop {
public:
    enum class By { Thread, Signal };

    DelayedStop(StopSignal& stop, int delayMs, By by);
    ~DelayedStop(); // waits for the raise, then puts the old SIGUSR1 handler back
    DelayedStop(const DelayedStop&) = delete;
    DelayedStop& operator=(const DelayedStop&) = delete;

    // Milliseconds from the raise until now; -1 while not raised yet.
    qint64 msSinceRaised() const;

private:
    std::atomic<qint64> m_raisedAtNs{-1};
    pthread_t m_waiter;
    By m_by;
    std::thread m_thread;
};
