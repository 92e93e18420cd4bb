#include "batch/Interruption.h"

#include "batch/ExitCode.h"
#include "core/net/StopSignal.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t requested = 0; // the signal's number
void (*finish)() = nullptr;
long mainThread = 0;
StopSignal* stop = nullptr;

StopSignal& stopSignal() {
    static StopSignal signal;
    return signal;
}

void onSignal(int signal) {
    // A signal that reaches another thread (a name lookup's) is the main thread's to
    // handle: it holds the output.
    if (mainThread != 0 && ::syscall(SYS_gettid) != mainThread) {
        ::syscall(SYS_tgkill, ::getpid(), mainThread, signal);
        return;
    }
    const int saved = errno;
    if (requested == 0) {
        requested = signal;
        if (stop)
            stop->raise();
        errno = saved;
        return;
    }
    if (finish)
        finish();
    ::_exit(ExitCode::ForSignal(signal));
}

} // namespace

namespace Interruption {

const StopSignal& Stop() {
    return stopSignal();
}

void CatchSignals(void (*finishAtOnce)()) {
    finish = finishAtOnce;
    // Made now: the handler only raises it.
    stop = &stopSignal();
    mainThread = ::syscall(SYS_gettid);
    struct sigaction action {};
    action.sa_handler = onSignal;
    // No SA_RESTART: a blocking call returns, and the run sees the stop.
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void Request(int signal) {
    if (requested == 0)
        requested = signal;
}

void Clear() {
    requested = 0;
}

bool Requested() {
    return requested != 0;
}

int Signal() {
    return requested;
}

bool Wait(qint64 ms) {
    // The signal ends the sleep early (EINTR); the rest of it is slept otherwise.
    timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (!requested && ::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return !requested;
}

} // namespace Interruption
