#include "core/net/StopSignal.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static_assert(std::atomic<bool>::is_always_lock_free, "raise() must be safe in a signal handler");

StopSignal::StopSignal() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("StopSignal: pipe: %s", std::strerror(errno));
    m_read = ends[0];
    m_write = ends[1];
}

StopSignal::~StopSignal() {
    ::close(m_read);
    ::close(m_write);
}

void StopSignal::raise() noexcept {
    if (m_raised.exchange(true))
        return;
    // One byte, never read: the pipe stays readable from now on.
    const int saved = errno;
    const char byte = 1;
    while (::write(m_write, &byte, 1) < 0 && errno == EINTR) {
    }
    errno = saved;
}
