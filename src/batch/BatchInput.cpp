#include "batch/BatchInput.h"

#include "batch/Interruption.h"

#include "core/Failure.h"
#include "core/Messages.h"
#include "core/files/LineFile.h"
#include "core/model/TextBox.h"
#include "core/text/InputText.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace BatchInput {

QByteArray ReadFile(const QString& path) {
    // Only a regular file is read: a FIFO would wait for a writer for ever, and a device such
    // as /dev/zero never ends.
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Failure(
            Messages::CannotOpen(path, qt_error_string(S_ISDIR(st.st_mode) ? EISDIR : ENXIO)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(Messages::CannotOpen(path, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(Messages::CannotOpen(path, file.errorString()));
    return bytes;
}

QStringList ReadKeywords(const QString& path) {
    QByteArray bytes;
    if (path.isEmpty()) {
        // Read here rather than through QFile, which reads on after a signal: a stop while
        // the list is still being typed or piped in ends the wait.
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
    } else {
        bytes = ReadFile(path);
    }
    QStringList lines = LineFile::SplitListLines(InputText::Decode(bytes));
    for (QString& line : lines)
        line.truncate(TextBox::MaxLineLength);
    return lines;
}

} // namespace BatchInput
