#include "batch/BatchOutput.h"

#include "batch/BatchFailure.h"
#include "batch/BatchState.h"
#include "batch/Interruption.h"
#include "batch/XlsxWriter.h"
#include "batch/map/MapPage.h"
#include "core/Messages.h"
#include "core/files/LineFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a signal that ends the program at once must still do for the open output. Set up
// before a row is written and only read in the handler.
struct Emergency {
    enum Kind { Off, Replace, Append };
    std::atomic<int> kind{Off};
    std::atomic<qint64> length{0}; // bytes of complete rows
    std::atomic<bool> hasRows{false};
    int fd = -1;
    int stateFd = -1;
    int folderFd = -1;
    const char* temp = nullptr;
    const char* file = nullptr;
    // The state grows with the records of the run while the handler may be called.
    std::atomic<const char*> state{nullptr};
    std::atomic<size_t> stateSize{0};
};

Emergency emergency;

[[noreturn]] void fail(const QString& message, int exitCode) {
    throw BatchFailure(message, exitCode);
}

QString reason(int error) {
    return qt_error_string(error);
}

// A name of one of this program's descriptors: written to as it is, whatever it is open on.
int descriptorNamed(const QString& path) {
    if (path.isEmpty() || path == QStringLiteral("-"))
        return STDOUT_FILENO;
    const QString clean = QDir::cleanPath(path);
    if (clean == QStringLiteral("/dev/stdout"))
        return STDOUT_FILENO;
    if (clean == QStringLiteral("/dev/stderr"))
        return STDERR_FILENO;
    static const QRegularExpression fdPath(
        QStringLiteral("^(?:/dev/fd|/proc/self/fd|/proc/thread-self/fd)/([0-9]{1,6})$"));
    const QRegularExpressionMatch match = fdPath.match(clean);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

BatchOutput::BatchOutput(const BatchSettings& settings) : m_settings(settings) {}

BatchOutput::~BatchOutput() {
    if (m_kind != Kind::None)
        abandon();
}

void BatchOutput::claim(const QString& path) {
    m_shown = path;
    const int descriptor = descriptorNamed(path);
    if (descriptor >= 0) {
        m_kind = Kind::Descriptor;
        m_fd = descriptor;
        if (path.isEmpty() || path == QStringLiteral("-"))
            m_shown.clear();
        return;
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            fail(Messages::CannotCreate(path, reason(EISDIR)), ExitCode::Failed);
        if (S_ISBLK(st.st_mode))
            fail(QStringLiteral("Datei \"%1\" ist ein Blockgerät; suchfalke-batch schreibt "
                                "nicht auf Datenträger")
                     .arg(path),
                 ExitCode::Usage);
        if (!S_ISREG(st.st_mode)) {
            m_kind = Kind::Stream;
            m_file = path;
            return;
        }
        // The file at the end of the links: the lock and the replacement go beside it.
        char* real = ::realpath(name.constData(), nullptr);
        if (!real)
            fail(Messages::CannotCreate(path, reason(errno)), ExitCode::Failed);
        m_file = QFile::decodeName(real);
        std::free(real);
    } else if (errno == ENOENT) {
        // A name not there yet, or links that end at one: the file is made where they end.
        QString at = path;
        for (int hops = 0;; ++hops) {
            const QString target = QFileInfo(at).symLinkTarget();
            if (target.isEmpty() || hops == 40)
                break;
            at = target;
        }
        m_file = at;
    } else {
        fail(Messages::CannotCreate(path, reason(errno)), ExitCode::Failed);
    }
    m_kind = Kind::Replace;
    m_fileName = QFile::encodeName(m_file);
    m_lock.acquire(m_file, path);
}

void BatchOutput::open(bool resume, const QByteArray& state) {
    m_state = state;
    m_stateBytes = state;
    switch (m_kind) {
    case Kind::Descriptor:
    case Kind::Stream:
        if (resume)
            fail(QStringLiteral("--resume braucht eine Datei: \"%1\" ist keine reguläre Datei")
                     .arg(m_shown.isEmpty() ? QStringLiteral("-") : m_shown),
                 ExitCode::Usage);
        if (m_kind == Kind::Stream) {
            // A FIFO waits here for its reader; a signal ends the wait.
            m_fd = ::open(QFile::encodeName(m_file).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (m_fd < 0)
                fail(Messages::CannotCreate(m_shown, reason(errno)), ExitCode::Failed);
            m_ownsFd = true;
            struct stat st {};
            if (::fstat(m_fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
                fail(Messages::CannotCreate(m_shown, reason(ENXIO)), ExitCode::Failed);
        }
        writeBytes(BatchFormat::Header(m_settings));
        openWhole();
        return;
    case Kind::Replace:
        if (resume) {
            m_kind = Kind::Append;
            openResumed(state);
        } else {
            openReplacement();
        }
        return;
    case Kind::None:
    case Kind::Device:
    case Kind::Append:
        break;
    }
    fail(Messages::StreamWriteError(), ExitCode::Failed);
}

void BatchOutput::open(QIODevice& device) {
    m_kind = Kind::Device;
    m_device = &device;
    writeBytes(BatchFormat::Header(m_settings));
    openWhole();
}

void BatchOutput::openWhole() {
    if (m_settings.format != BatchSettings::Format::Xlsx)
        return;
    XlsxWriter::Layout layout;
    layout.header = BatchFormat::SheetHeader(m_settings);
    m_sheet = std::make_unique<XlsxWriter>([this](const QByteArray& bytes) { writeBytes(bytes); },
                                           layout);
}

void BatchOutput::finishWhole() {
    if (m_sheet) {
        m_sheet->finish();
    } else if (m_settings.format == BatchSettings::Format::Html) {
        const QByteArray page = MapPage::Page(MapModel(std::exchange(m_mapRows, {})),
                                              m_settings.german() ? MapPage::Language::German
                                                                  : MapPage::Language::English);
        writeBytes(page);
    }
}

void BatchOutput::record(qint64 number, const QStringList& suggestions) {
    const QByteArray line = BatchState::Record(number, suggestions);
    if (m_kind == Kind::Append) {
        m_lock.append(line, m_stateLength);
        m_stateLength += line.size();
        return;
    }
    if (m_kind != Kind::Replace)
        return;
    if (m_stateBytes.size() + line.size() > m_stateBytes.capacity()) {
        QByteArray bigger;
        bigger.reserve(2 * (m_stateBytes.size() + line.size()));
        bigger.append(m_stateBytes);
        m_outgrown.append(std::exchange(m_stateBytes, std::move(bigger)));
        emergency.state.store(m_stateBytes.constData());
    }
    // Within the capacity the bytes stay where they are: the handler reads up to the size.
    m_stateBytes.append(line);
    emergency.stateSize.store(size_t(m_stateBytes.size()));
}

void BatchOutput::openReplacement() {
    m_earlierState = m_lock.read();
    QByteArray temp = QFile::encodeName(m_file) + ".XXXXXX";
    m_fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (m_fd < 0)
        fail(Messages::CannotCreate(m_shown, reason(errno)), ExitCode::Failed);
    m_ownsFd = true;
    m_temp = temp;
    // The file keeps its mode (and, for root, its owner); a new one gets the usual mode.
    struct stat old {};
    if (::stat(QFile::encodeName(m_file).constData(), &old) == 0) {
        if (::geteuid() == 0)
            (void)::fchown(m_fd, old.st_uid, old.st_gid);
        ::fchmod(m_fd, old.st_mode & 07777);
    } else {
        ::fchmod(m_fd, newFileMode());
    }
    m_stateBytes.reserve(qMax<qsizetype>(4096, 2 * m_stateBytes.size()));
    arm();
    writeBytes(BatchFormat::Header(m_settings));
    openWhole();
}

void BatchOutput::openResumed(const QByteArray& state) {
    m_earlierState = m_lock.read();
    const QByteArray name = QFile::encodeName(m_file);
    m_keep = 0;
    m_beginning = BatchFormat::Header(m_settings);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return;
    QFile existing(m_file);
    if (!existing.open(QIODevice::ReadOnly))
        fail(Messages::CannotOpen(m_shown, existing.errorString()), ExitCode::Usage);
    const QByteArray bytes = existing.readAll();
    if (existing.error() != QFileDevice::NoError)
        fail(Messages::CannotOpen(m_shown, existing.errorString()), ExitCode::Usage);
    if (!m_earlierState.isEmpty()) {
        const BatchState::Recorded recorded = BatchState::Compare(m_earlierState, state);
        if (!recorded.problem.isEmpty())
            fail(Messages::InFile(m_lock.path(), recorded.problem), ExitCode::Usage);
        if (!recorded.differences.isEmpty())
            fail(QStringLiteral("Datei %1 stammt von einem Lauf mit anderen Optionen (%2); "
                                "--resume setzt nur einen Lauf mit denselben fort")
                     .arg(m_shown, recorded.differences.join(QStringLiteral(", "))),
                 ExitCode::Usage);
    }
    QString problem;
    m_records = BatchState::Records(m_earlierState, &problem);
    if (!problem.isEmpty())
        fail(Messages::InFile(m_lock.path(), problem), ExitCode::Usage);
    BatchFormat::EarlierOutput earlier = BatchFormat::ReadEarlier(bytes, m_settings);
    if (!earlier.refusal.isEmpty())
        fail(Messages::InFile(m_shown, earlier.refusal), ExitCode::Usage);
    // The long layout's last query may have lost rows to a kill: it is asked again.
    if (!m_earlierState.isEmpty() && earlier.lastQueryStart >= 0) {
        earlier.rows.removeLast();
        earlier.completeLength = earlier.lastQueryStart;
    }
    if (m_earlierState.isEmpty() && !earlier.rows.isEmpty())
        m_appendRefusal =
            QStringLiteral("Datei %1 hat keinen Zustand (%2) mehr: sie ist vollständig oder von "
                           "einem Lauf, der sich nicht feststellen lässt; --resume ergänzt sie "
                           "nicht")
                .arg(m_shown, QFileInfo(m_lock.path()).fileName());
    m_earlier = std::move(earlier.rows);
    m_keep = earlier.completeLength;
    if (m_keep > 0)
        m_beginning.clear();
}

void BatchOutput::startAppending() {
    if (m_started)
        return;
    // The state goes to disk before the file changes: a file with rows of this run always
    // has it beside. The same run's state keeps its records.
    const qsizetype firstEnd = m_earlierState.indexOf('\n') + 1;
    if (firstEnd > 0 && m_earlierState.first(firstEnd) == m_state) {
        m_stateLength = m_earlierState.lastIndexOf('\n') + 1;
    } else {
        m_lock.write(m_state);
        m_earlierState = m_state;
        m_stateLength = m_state.size();
        m_records.clear();
    }
    m_fd = ::open(QFile::encodeName(m_file).constData(),
                  O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, newFileMode() | 0666);
    if (m_fd < 0)
        fail(Messages::CannotCreate(m_shown, reason(errno)), ExitCode::Failed);
    m_ownsFd = true;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        fail(Messages::CannotCreate(m_shown, reason(ENXIO)), ExitCode::Failed);
    // A row cut short by a kill is dropped, and asked again.
    if (st.st_size != m_keep && ::ftruncate(m_fd, m_keep) != 0)
        writeFailed(errno);
    if (::lseek(m_fd, m_keep, SEEK_SET) < 0)
        writeFailed(errno);
    m_started = true;
    m_length = m_keep;
    arm();
    writeBytes(m_beginning);
}

bool BatchOutput::isTerminal() const {
    return (m_kind == Kind::Descriptor || m_kind == Kind::Stream) && ::isatty(m_fd) == 1;
}

void BatchOutput::write(qsizetype number, const BatchFormat::Query& query) {
    if (m_kind == Kind::Append && !m_started)
        startAppending();
    if (m_settings.wholeFile()) {
        if (m_sheet) {
            for (const QStringList& cells : BatchFormat::SheetRows(m_settings, number, query))
                m_sheet->addRow(cells);
        } else {
            m_mapRows.append(query);
        }
        ++m_rows;
        return;
    }
    // The record before the row: a row in the file always has its record beside.
    if (BatchFormat::Recorded(query.suggestions, m_settings) != query.suggestions)
        record(number, query.suggestions);
    writeBytes(BatchFormat::Rows(m_settings, number, query));
    ++m_rows;
    emergency.hasRows.store(true);
}

void BatchOutput::writeBytes(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    if (m_kind == Kind::Device) {
        if (m_device->write(bytes) != bytes.size())
            fail(Messages::StreamWriteError(), ExitCode::Failed);
        return;
    }
    const char* data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, left);
        if (n < 0 && errno == EINTR) {
            // A stop ends a write that waits for a reader (a full pipe, say), unless part
            // of the row is out already: the rest follows, so that the reader gets it whole.
            if (Interruption::Requested() && left == size_t(bytes.size()))
                fail(QString(), ExitCode::ForSignal(Interruption::Signal()));
            continue;
        }
        if (n < 0)
            writeFailed(errno);
        if (n == 0)
            writeFailed(ENOSPC);
        data += n;
        left -= size_t(n);
    }
    m_length += bytes.size();
    emergency.length.store(m_length);
}

void BatchOutput::writeFailed(int error) {
    if (m_kind == Kind::Descriptor && m_fd == STDOUT_FILENO)
        fail(QStringLiteral("Die Standardausgabe kann nicht geschrieben werden. %1")
                 .arg(reason(error)),
             ExitCode::Failed);
    fail(Messages::CannotWrite(m_shown.isEmpty() ? QStringLiteral("-") : m_shown, reason(error)),
         ExitCode::Failed);
}

void BatchOutput::arm() {
    emergency.kind.store(Emergency::Off);
    emergency.fd = m_fd;
    emergency.stateFd = m_lock.fd();
    emergency.length.store(m_length);
    emergency.hasRows.store(m_rows > 0);
    if (m_kind == Kind::Replace) {
        emergency.temp = m_temp.constData();
        emergency.file = m_fileName.constData();
        emergency.state.store(m_stateBytes.constData());
        emergency.stateSize.store(size_t(m_stateBytes.size()));
        const QByteArray folder = QFile::encodeName(QFileInfo(m_file).absolutePath());
        if (emergency.folderFd < 0)
            emergency.folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        emergency.kind.store(Emergency::Replace);
    } else {
        emergency.kind.store(Emergency::Append);
    }
}

void BatchOutput::disarm() {
    emergency.kind.store(Emergency::Off);
    if (emergency.folderFd >= 0)
        ::close(std::exchange(emergency.folderFd, -1));
}

void BatchOutput::FinishAtOnce() {
    switch (emergency.kind.load()) {
    case Emergency::Replace:
        if (!emergency.hasRows.load()) {
            ::unlink(emergency.temp);
            return;
        }
        // Every complete row, on disk, in the file's place; the state of this run beside.
        (void)::ftruncate(emergency.fd, emergency.length.load());
        if (::fsync(emergency.fd) != 0) {
            ::unlink(emergency.temp);
            return;
        }
        (void)::ftruncate(emergency.stateFd, 0);
        (void)::fsync(emergency.stateFd);
        if (::rename(emergency.temp, emergency.file) != 0 && errno != ENOENT)
            return;
        if (emergency.folderFd >= 0)
            (void)::fsync(emergency.folderFd);
        if (emergency.stateSize.load() > 0 &&
            ::pwrite(emergency.stateFd, emergency.state.load(), emergency.stateSize.load(), 0) > 0)
            (void)::fsync(emergency.stateFd);
        return;
    case Emergency::Append:
        (void)::ftruncate(emergency.fd, emergency.length.load());
        return;
    default:
        return;
    }
}

void BatchOutput::close(bool complete) {
    // A workbook or a map holds whatever rows there are; a file that would get none of this
    // run stays as it was.
    if (m_settings.wholeFile() && m_kind != Kind::None && (m_rows > 0 || complete)) {
        try {
            finishWhole();
        } catch (const Failure&) {
            abandon();
            throw;
        }
    }
    switch (m_kind) {
    case Kind::None:
    case Kind::Device:
        break;
    case Kind::Descriptor:
        break;
    case Kind::Stream:
        if (::close(std::exchange(m_fd, -1)) != 0 && errno != EINTR)
            writeFailed(errno);
        m_ownsFd = false;
        break;
    case Kind::Replace: {
        if (m_rows == 0 && !complete) {
            // Nothing of this run to keep: the file and its state stay as they were.
            abandon();
            return;
        }
        try {
            if (::fsync(m_fd) != 0)
                writeFailed(errno);
            // The state says nothing while the file changes: a file without state is never
            // continued, a file with the state of another run would be.
            m_lock.clear();
            if (::rename(m_temp.constData(), m_fileName.constData()) != 0) {
                const int error = errno;
                try {
                    m_lock.write(m_earlierState);
                } catch (const BatchFailure&) {
                }
                fail(Messages::CannotCreate(m_shown, reason(error)), ExitCode::Failed);
            }
        } catch (const BatchFailure&) {
            abandon();
            throw;
        }
        m_temp.clear();
        // The state follows the rename at once, before the folder goes to disk (which takes
        // a while): a kill in between leaves a file without its state, which is refused.
        // A workbook or a map is never continued: it needs no state.
        if (complete || m_settings.wholeFile()) {
            ::unlink(QFile::encodeName(m_lock.path()).constData());
        } else {
            try {
                m_lock.write(m_stateBytes);
            } catch (const BatchFailure&) {
                // The rows are in place; without their state they are not continued.
            }
        }
        if (emergency.folderFd >= 0)
            ::fsync(emergency.folderFd);
        disarm();
        ::close(std::exchange(m_fd, -1));
        m_ownsFd = false;
        complete || m_settings.wholeFile() ? m_lock.remove() : m_lock.release();
        break;
    }
    case Kind::Append: {
        if (complete && m_appendRefusal.isEmpty())
            startAppending();
        if (m_started) {
            try {
                if (complete && ::ftruncate(m_fd, m_length) != 0)
                    writeFailed(errno);
                if (::fsync(m_fd) != 0)
                    writeFailed(errno);
            } catch (const BatchFailure&) {
                abandon();
                throw;
            }
            disarm();
            const int fd = std::exchange(m_fd, -1);
            m_ownsFd = false;
            if (::close(fd) != 0 && errno != EINTR)
                writeFailed(errno);
        }
        if (complete && m_appendRefusal.isEmpty())
            m_lock.remove();
        else
            m_lock.release();
        break;
    }
    }
    m_kind = Kind::None;
}

void BatchOutput::abandon() {
    m_sheet.reset();
    switch (m_kind) {
    case Kind::Replace:
        disarm();
        if (!m_temp.isEmpty())
            ::unlink(m_temp.constData());
        m_temp.clear();
        break;
    case Kind::Append:
        disarm();
        if (m_started && m_fd >= 0)
            (void)::ftruncate(m_fd, m_length);
        break;
    default:
        break;
    }
    if (m_ownsFd && m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_ownsFd = false;
    m_lock.release();
    m_kind = Kind::None;
}
