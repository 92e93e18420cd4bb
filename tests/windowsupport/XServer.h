#pragma once

#include <QByteArray>

#include <sys/types.h>

// A private Xvfb for windows that must really be shown: started before the application
// object, with the xcb platform and DISPLAY pointed at it; stopped on destruction.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // False when Xvfb is missing or did not come up.
    bool start(QByteArray* error);
    // ":N"
    QByteArray display() const { return m_display; }

private:
    pid_t m_pid = -1;
    QByteArray m_display;
};
