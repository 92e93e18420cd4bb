#pragma once

// The batch program's exit codes, for scripts and schedulers to tell outcomes apart.
namespace ExitCode {

inline constexpr int Done = 0;   // every query asked (or as many as --max-queries allows)
inline constexpr int Failed = 1; // a request failed for good, or the output could not be written
inline constexpr int Usage = 2;  // bad usage, unreadable input, a refused resume, a held lock
inline constexpr int Interrupted = 130; // SIGINT
inline constexpr int Terminated = 143;  // SIGTERM

// 128 + the signal's number, as a shell reports a program a signal ended.
constexpr int ForSignal(int signal) {
    return 128 + signal;
}

} // namespace ExitCode
