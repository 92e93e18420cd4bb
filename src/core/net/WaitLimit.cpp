#include "core/net/WaitLimit.h"

#include "core/net/HttpFailure.h"
#include "core/net/StopSignal.h"

#include <cerrno>
#include <poll.h>

WaitLimit::WaitLimit(int timeoutMs, const StopSignal* stop) : m_stop(stop) {
    if (timeoutMs >= 0)
        m_deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
}

void WaitLimit::check() const {
    if (m_stop && m_stop->raised())
        throw HttpFailure::stopped();
}

void WaitLimit::wait(int fd, short events) const {
    for (;;) {
        check();
        int timeout = -1;
        if (m_deadline) {
            const auto left = *m_deadline - Clock::now();
            if (left <= Clock::duration::zero())
                throw HttpFailure::timedOut();
            // Rounded up, so that a wait never ends just before the deadline and spins.
            timeout = int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        pollfd watched[2] = {{fd, events, 0}, {m_stop ? m_stop->fd() : -1, POLLIN, 0}};
        const int ready = ::poll(watched, m_stop ? 2 : 1, timeout);
        if (ready < 0) {
            if (errno == EINTR) // a signal: its handler may have raised the stop signal
                continue;
            throw HttpFailure::socket(errno);
        }
        if (ready > 0 && watched[0].revents != 0 && !(m_stop && m_stop->raised()))
            return;
    }
}
