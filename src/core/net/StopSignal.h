#pragma once

#include <atomic>

// Stops a request in flight from outside: a signal handler, or another thread, raises it,
// and a client that waits for the network (connecting, in the TLS handshake, sending or
// receiving) notices at once and fails with HttpFailure Stopped. Once raised it stays
// raised.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Safe in a signal handler.
    void raise() noexcept;
    bool raised() const noexcept { return m_raised.load(); }
    // Readable once raised, for poll().
    int fd() const noexcept { return m_read; }

private:
    std::atomic<bool> m_raised{false};
    int m_read = -1;
    int m_write = -1;
};
