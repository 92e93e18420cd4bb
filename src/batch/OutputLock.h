#pragma once

#include <QByteArray>
#include <QString>

// The lock and the state of one output file, both in one file beside it (NAME plus
// StateSuffix): a run holds an exclusive lock on that file for its whole length, so a
// second run on the same output finds it held and leaves everything as it is. The lock is
// on the file beside, not on the output itself, because an output replaced by rename is
// another file afterwards; the file beside stays the same one for as long as a run holds
// it. It is removed when it holds nothing, and by the run that completes its output.
class OutputLock {
public:
    static constexpr char StateSuffix[] = ".suchfalke-batch";

    OutputLock() = default;
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    // Locks for the output file at outputPath (links already followed); shownName is how
    // messages name the output. Throws BatchFailure: Usage when another run holds it,
    // Failed when the file beside cannot be created.
    void acquire(const QString& outputPath, const QString& shownName);
    bool held() const { return m_fd >= 0; }

    const QString& path() const { return m_path; }
    int fd() const { return m_fd; }

    // What the file holds. Throws BatchFailure Usage when it cannot be read.
    QByteArray read() const;
    // Replaces what it holds, on disk before it returns. Throws BatchFailure Failed.
    void write(const QByteArray& state);
    // Writes bytes at offset at, the file then ending after them; not synced, as the rows
    // they go with are not. Throws BatchFailure Failed, the file cut back to at.
    void append(const QByteArray& bytes, qint64 at);
    // Empties it, on disk before it returns. Throws BatchFailure Failed.
    void clear();
    // Removes the file and gives up the lock.
    void remove();
    // Gives up the lock; an empty file is removed first.
    void release();

private:
    void sync();

    QString m_path;
    QString m_shownOutput;
    int m_fd = -1;
};
