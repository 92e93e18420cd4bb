#pragma once

#include <QtGlobal>

class StopSignal;

// A stop asked for by a signal. The first SIGINT or SIGTERM asks the run to stop; a second
// one ends the program at once, after the output has been left holding its complete rows.
namespace Interruption {

// Catches SIGINT and SIGTERM. finishAtOnce runs in the handler of the second signal, so
// it may only make calls that are safe there; then the program ends with that signal's
// exit code. Blocking calls (a FIFO's open, a write to a full pipe) return early.
void CatchSignals(void (*finishAtOnce)());
// What the first signal does; also for tests.
void Request(int signal);
// Forgets a stop asked for (for tests that run more than once in a process).
void Clear();
bool Requested();
// The signal that asked for the stop; 0 when none did.
int Signal();

// Waits, and is cut short by a stop; false when a stop was asked for before or during it.
bool Wait(qint64 ms);

// Raised by the first signal, so that a client given it stops the request in flight.
const StopSignal& Stop();

} // namespace Interruption
