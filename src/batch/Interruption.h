#pragma once

#include <QtGlobal>

// A stop asked for by the user. The first SIGINT or SIGTERM asks the run to stop after the
// current request; a second one ends the program at once, as without the handler.
namespace Interruption {

void CatchSignals();
// What the first signal does; also for tests.
void Request();
// Forgets a stop asked for (for tests that run more than once in a process).
void Clear();
bool Requested();

// Waits, and is cut short by a stop; false when a stop was asked for before or during it.
bool Wait(qint64 ms);

} // namespace Interruption
