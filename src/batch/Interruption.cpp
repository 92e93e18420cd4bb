#include "batch/Interruption.h"

#include <cerrno>
#include <csignal>
#include <ctime>

namespace {

volatile std::sig_atomic_t requested = 0;

void onSignal(int) {
    requested = 1;
}

} // namespace

namespace Interruption {

void CatchSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void Request() {
    requested = 1;
}

void Clear() {
    requested = 0;
}

bool Requested() {
    return requested != 0;
}

bool Wait(qint64 ms) {
    // The signal ends the sleep early (EINTR); the rest of it is slept otherwise.
    timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (!requested && ::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return !requested;
}

} // namespace Interruption
