#include "batch/BatchInput.h"

#include "batch/Interruption.h"

#include "core/Failure.h"
#include "core/Messages.h"
#include "core/files/LineFile.h"
#include "core/model/TextBox.h"

#include <cerrno>
#include <unistd.h>

namespace BatchInput {

QStringList ReadKeywords(const QString& path) {
    QStringList lines;
    if (path.isEmpty()) {
        // Read here rather than through QFile, which reads on after a signal: a stop while
        // the list is still being typed or piped in ends the wait.
        QByteArray bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR && !Interruption::Requested())
                continue;
            if (n < 0)
                throw Failure(Messages::CannotOpen(QStringLiteral("-"), qt_error_string(errno)));
            if (n == 0)
                break;
            bytes.append(buffer, n);
        }
        lines = LineFile::SplitListLines(LineFile::DecodeFileBytes(bytes));
    } else {
        if (LineFile::DirectoryExists(path))
            throw Failure(Messages::CannotOpen(path, qt_error_string(EISDIR)));
        lines = LineFile::LoadList(path);
    }
    for (QString& line : lines)
        line.truncate(TextBox::MaxLineLength);
    return lines;
}

} // namespace BatchInput
