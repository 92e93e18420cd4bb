#pragma once

#include <chrono>
#include <optional>

class StopSignal;

// What bounds the waits of one step of a request (connecting, the TLS handshake, sending,
// one wait for reply bytes): a deadline, and a stop signal that ends them at once. The
// default bounds nothing: a wait lasts until the network answers.
class WaitLimit {
public:
    using Clock = std::chrono::steady_clock;

    WaitLimit() = default;
    // No deadline for a negative timeoutMs; stop may be null.
    WaitLimit(int timeoutMs, const StopSignal* stop);

    bool bounded() const { return m_deadline || m_stop; }

    // Waits until fd is ready for events (POLLIN, POLLOUT, or an error or hang-up on it).
    // Throws HttpFailure: TimedOut once the deadline has passed, Stopped once the stop
    // signal is raised (checked first, also when fd is ready at once).
    void wait(int fd, short events) const;
    // Throws HttpFailure Stopped when the stop signal is raised.
    void check() const;

private:
    std::optional<Clock::time_point> m_deadline;
    const StopSignal* m_stop = nullptr;
};
