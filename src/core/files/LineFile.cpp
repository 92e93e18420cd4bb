#include "core/files/LineFile.h"

#include "core/Failure.h"
#include "core/Messages.h"
#include "core/files/AnsiCodePage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path as the system names the file: absolute, one separator between names, "." and
// ".." resolved. Links are not followed, so the user sees the name that was written to.
QString normalisedPath(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

[[noreturn]] void cannotCreate(const QString& path, const QString& reason) {
    throw Failure(Messages::CannotCreate(normalisedPath(path), reason));
}

// A kept file is only ever a regular file. Whatever else stands at its name, or at the end
// of its links (a device, a FIFO, a socket, a folder), is left as it is: replacing it would
// put a file in place of a device node, and writing into it would block or feed a device.
void refuseNonRegular(const QString& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        cannotCreate(path, qt_error_string(S_ISDIR(st.st_mode) ? EISDIR : ENXIO));
}

void refuseNonRegular(const QString& path) {
    struct stat st {};
    // A name not there yet, or a link to nothing yet, becomes a new regular file.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        refuseNonRegular(path, st);
}

[[noreturn]] void cannotOpen(const QString& path, const QString& reason) {
    throw Failure(Messages::CannotOpen(path, reason));
}

// Replaced atomically: a failed or cut-short write leaves the previous file whole.
// Unbuffered, so that a full disk shows in write(): commit() misses a failure of the
// flush it does itself and would put an empty file in place.
void openForReplacement(QSaveFile& file, const QString& path) {
    refuseNonRegular(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        cannotCreate(path, file.errorString());
}

// The file takes its name only now: a name the file system refuses (too long, say) fails
// here, and is reported as the file that cannot be created.
void commit(QSaveFile& file, const QString& path) {
    if (file.commit())
        return;
    if (file.error() == QFileDevice::RenameError)
        cannotCreate(path, file.errorString());
    throw Failure(Messages::StreamWriteError());
}

void overwriteBytes(const QString& path, const QByteArray& bytes) {
    // Written over the old contents and then cut to length, rather than emptied first:
    // on ext4 a file truncated to zero is flushed to disk when it is closed, which for a
    // file rewritten at every request costs more than the request itself.
    refuseNonRegular(path);
    const QByteArray name = QFile::encodeName(path);
    // Not blocking, and checked again once open: something put at the name meanwhile
    // (a FIFO, say) must neither hold the program nor receive the text.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        cannotCreate(path, qt_error_string(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        st.st_mode = 0;
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        refuseNonRegular(path, st);
    }
    // Room for the whole text first, so that a full disk leaves the old contents as they
    // were; a file system that cannot reserve space is written all the same.
    if (!bytes.isEmpty() && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, bytes.size()) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        ::close(fd);
        throw Failure(Messages::StreamWriteError());
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool complete = written == bytes.size() && ::ftruncate(fd, written) == 0;
    if (::close(fd) != 0 || !complete)
        throw Failure(Messages::StreamWriteError());
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    LineFile::SaveWith(path, [&](QIODevice& device) { LineFile::WriteAll(device, bytes); });
}

QByteArray readBytes(const QString& path) {
    // Only a regular file is read: opening a FIFO would wait for a writer for ever, and a
    // device such as /dev/zero never ends. Such a file is one that cannot be opened.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode))
        cannotOpen(path, qt_error_string(ENXIO));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        cannotOpen(path, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        cannotOpen(path, file.errorString());
    return bytes;
}

QString decodeUtf16(const QByteArray& bytes, bool bigEndian) {
    QString text(bytes.size() / 2, Qt::Uninitialized);
    QChar* dst = text.data();
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        *dst++ = QChar(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
    }
    return text;
}

} // namespace

namespace LineFile {

QString DecodeFileBytes(const QByteArray& bytes) {
    QString text;
    if (bytes.startsWith("\xFF\xFE")) {
        text = decodeUtf16(bytes.mid(2), false);
    } else if (bytes.startsWith("\xFE\xFF")) {
        text = decodeUtf16(bytes.mid(2), true);
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = decoder(QByteArrayView(bytes).sliced(3));
    } else {
        text = AnsiCodePage::Decode(bytes);
    }
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

QStringList SplitListLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QString NormaliseLineBreaks(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 16);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            out.append(u"\r\n");
            if (i + 1 < n && text[i + 1] == u'\n')
                ++i;
        } else if (c == u'\n') {
            out.append(u"\r\n");
        } else {
            out.append(c);
        }
    }
    return out;
}

void SaveList(const QString& path, const QStringList& entries) {
    qsizetype size = 0;
    for (const QString& entry : entries)
        size += entry.size() + 2;
    QString text;
    text.reserve(size);
    for (const QString& entry : entries) {
        text.append(entry);
        text.append(u"\r\n");
    }
    writeBytes(path, AnsiCodePage::Encode(text));
}

void SaveWith(const QString& path, const std::function<void(QIODevice&)>& write) {
    QSaveFile file(path);
    openForReplacement(file, path);
    write(file);
    commit(file, path);
}

void WriteAll(QIODevice& device, const QByteArray& bytes) {
    if (!bytes.isEmpty() && device.write(bytes) != bytes.size())
        throw Failure(Messages::StreamWriteError());
}

QStringList LoadList(const QString& path) {
    return SplitListLines(DecodeFileBytes(readBytes(path)));
}

void SaveText(const QString& path, const QString& text, Replace replace) {
    if (replace == Replace::InPlace)
        overwriteBytes(path, AnsiCodePage::Encode(text));
    else
        writeBytes(path, AnsiCodePage::Encode(text));
}

QString LoadText(const QString& path) {
    return NormaliseLineBreaks(DecodeFileBytes(readBytes(path)));
}

bool FileExists(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CreateDir(const QString& path) {
    ::mkdir(QFile::encodeName(path).constData(), 0777);
}

} // namespace LineFile
