#include "batch/BatchOutput.h"

#include "core/Failure.h"
#include "core/Messages.h"
#include "core/files/LineFile.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

[[noreturn]] void cannotOpen(const QString& path, int error) {
    throw Failure(Messages::CannotOpen(path, qt_error_string(error)));
}

} // namespace

BatchOutput::BatchOutput(const BatchSettings& settings) : m_settings(settings) {}

BatchOutput::~BatchOutput() {
    m_stream.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void BatchOutput::open(const QString& path, bool resume) {
    m_path = path;
    if (path.isEmpty()) {
        m_stream = std::make_unique<QFile>();
        if (!m_stream->open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
                            QFileDevice::DontCloseHandle))
            throw Failure(Messages::StreamWriteError());
        open(*m_stream);
    } else if (!resume) {
        m_replacement = std::make_unique<QSaveFile>(path);
        if (!m_replacement->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw Failure(Messages::CannotCreate(path, m_replacement->errorString()));
        open(*m_replacement);
    } else {
        openResumed();
    }
}

void BatchOutput::open(QIODevice& device) {
    m_device = &device;
    LineFile::WriteAll(device, BatchFormat::Header(m_settings));
}

void BatchOutput::openResumed() {
    if (LineFile::DirectoryExists(m_path))
        cannotOpen(m_path, EISDIR);
    qsizetype complete = 0;
    if (LineFile::FileExists(m_path)) {
        QFile existing(m_path);
        if (!existing.open(QIODevice::ReadOnly))
            cannotOpen(m_path, errno);
        BatchFormat::EarlierOutput earlier =
            BatchFormat::ReadEarlier(existing.readAll(), m_settings);
        if (!earlier.refusal.isEmpty())
            throw Failure(Messages::InFile(m_path, earlier.refusal));
        m_earlier = std::move(earlier.rows);
        complete = earlier.completeLength;
    }
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0)
        throw Failure(Messages::CannotCreate(m_path, qt_error_string(errno)));
    // A row cut short by a kill is asked again.
    m_stream = std::make_unique<QFile>();
    if (::ftruncate(m_fd, complete) != 0 || ::lseek(m_fd, complete, SEEK_SET) < 0 ||
        !m_stream->open(m_fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                        QFileDevice::DontCloseHandle))
        throw Failure(Messages::StreamWriteError());
    m_device = m_stream.get();
    if (complete == 0)
        LineFile::WriteAll(*m_device, BatchFormat::Header(m_settings));
}

void BatchOutput::write(qsizetype number, const QString& keyword, const QStringList& recorded,
                        int depth) {
    LineFile::WriteAll(*m_device, BatchFormat::Row(m_settings, number, keyword, recorded, depth));
}

void BatchOutput::close() {
    m_device = nullptr;
    if (m_replacement && !m_replacement->commit())
        throw Failure(Messages::CannotCreate(m_path, m_replacement->errorString()));
    m_stream.reset();
    if (m_fd >= 0) {
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            throw Failure(Messages::StreamWriteError());
    }
}
