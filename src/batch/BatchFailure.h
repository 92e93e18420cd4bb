#pragma once

#include "batch/ExitCode.h"
#include "core/Failure.h"

// A failure of the batch program that decides its exit code: Usage for what the user must
// change first (a refused resume, a held lock, unreadable input), Failed for what went
// wrong on the way (a file that cannot be written).
class BatchFailure : public Failure {
public:
    BatchFailure(QString message, int exitCode)
        : Failure(std::move(message)), m_exitCode(exitCode) {}

    int exitCode() const noexcept { return m_exitCode; }

private:
    int m_exitCode;
};
