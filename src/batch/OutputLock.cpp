#include "batch/OutputLock.h"

#include "batch/BatchFailure.h"
#include "core/Messages.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void cannotWrite(const QString& path, int error) {
    throw BatchFailure(Messages::CannotWrite(path, qt_error_string(error)), ExitCode::Failed);
}

} // namespace

OutputLock::~OutputLock() {
    release();
}

void OutputLock::acquire(const QString& outputPath, const QString& shownName) {
    m_path = outputPath + QLatin1String(StateSuffix);
    m_shownOutput = shownName;
    const QByteArray name = QFile::encodeName(m_path);
    // The run that completes an output removes the file while it holds it: a run that
    // opened it before may then get the lock of a file no longer there, and tries again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            // Where the file beside cannot be made, the output cannot be either.
            const int error = errno;
            const bool folder =
                error == ENOENT || error == ENOTDIR || error == EACCES || error == EROFS;
            throw BatchFailure(
                Messages::CannotCreate(folder ? shownName : m_path, qt_error_string(error)),
                ExitCode::Failed);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                throw BatchFailure(
                    QStringLiteral("Datei %1 wird gerade von einem anderen Lauf von "
                                   "suchfalke-batch geschrieben (Sperre: %2); dieser Lauf "
                                   "ändert nichts")
                        .arg(shownName, m_path),
                    ExitCode::Usage);
            throw BatchFailure(Messages::CannotOpen(m_path, qt_error_string(error)),
                               ExitCode::Failed);
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(name.constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            if (!S_ISREG(held.st_mode)) {
                ::close(fd);
                throw BatchFailure(Messages::CannotCreate(m_path, qt_error_string(ENXIO)),
                                   ExitCode::Failed);
            }
            m_fd = fd;
            return;
        }
        ::close(fd);
    }
    throw BatchFailure(Messages::CannotCreate(m_path, qt_error_string(EAGAIN)), ExitCode::Failed);
}

QByteArray OutputLock::read() const {
    QByteArray bytes;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(m_fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw BatchFailure(Messages::CannotOpen(m_path, qt_error_string(errno)),
                               ExitCode::Usage);
        if (n == 0)
            return bytes;
        bytes.append(buffer, n);
        at += n;
    }
}

void OutputLock::sync() {
    if (::fsync(m_fd) != 0)
        cannotWrite(m_path, errno);
}

void OutputLock::write(const QByteArray& state) {
    // Emptied first, and again when a write fails: half a state is none, and the file says
    // nothing rather than something wrong.
    if (::ftruncate(m_fd, 0) != 0)
        cannotWrite(m_path, errno);
    append(state, 0);
    sync();
}

void OutputLock::append(const QByteArray& bytes, qint64 at) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n =
            ::pwrite(m_fd, bytes.constData() + done, size_t(bytes.size() - done), at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            (void)::ftruncate(m_fd, at);
            cannotWrite(m_path, error);
        }
        done += n;
    }
    // A record a kill cut short may lie beyond.
    if (::ftruncate(m_fd, at + bytes.size()) != 0)
        cannotWrite(m_path, errno);
}

void OutputLock::clear() {
    if (::ftruncate(m_fd, 0) != 0)
        cannotWrite(m_path, errno);
    sync();
}

void OutputLock::remove() {
    if (m_fd < 0)
        return;
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(std::exchange(m_fd, -1));
}

void OutputLock::release() {
    if (m_fd < 0)
        return;
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && st.st_size == 0)
        ::unlink(QFile::encodeName(m_path).constData());
    ::close(std::exchange(m_fd, -1));
}
