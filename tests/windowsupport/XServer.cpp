#include "windowsupport/XServer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

XServer::XServer() = default;

XServer::~XServer() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool XServer::start(QByteArray* error) {
    const char* const xvfb = "/usr/bin/Xvfb";
    if (::access(xvfb, X_OK) != 0) {
        *error = "Xvfb is not installed";
        return false;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        // The child keeps the write end open across exec; Xvfb writes its display number
        // there once it accepts clients.
        ::dup2(fds[1], 3);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(xvfb, xvfb, "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (m_pid < 0) {
        ::close(fds[0]);
        *error = std::strerror(errno);
        return false;
    }
    QByteArray number;
    pollfd wait{fds[0], POLLIN, 0};
    while (!number.endsWith('\n') && ::poll(&wait, 1, 20000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1)
            break;
        number += c;
    }
    ::close(fds[0]);
    if (!number.endsWith('\n')) {
        *error = "Xvfb did not start";
        return false;
    }
    m_display = ':' + number.trimmed();
    ::setenv("DISPLAY", m_display.constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}
