#pragma once

#include <QtGlobal>

// OpenSSL's heap, counted from before main() for what the main thread allocates: a test's
// client runs there and its servers on threads of their own, so that the figures are the
// client's alone.
class OpenSslHeap {
public:
    // False where OpenSSL had allocated before the counting could be put in.
    static bool counting();
    // Bytes the main thread's allocations hold now.
    static qint64 inUse();
    // The most they held since the last resetPeak().
    static qint64 peak();
    static void resetPeak();
};
