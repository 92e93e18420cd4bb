#pragma once

#include "batch/BatchFormat.h"
#include "batch/BatchSettings.h"
#include "batch/OutputLock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

class QIODevice;
class XlsxWriter;

// Where a run's rows go, each written as soon as it is known:
// - standard output ("" or "-"; also /dev/stdout and the like, which name a descriptor);
// - a target that exists and is no regular file (a FIFO, a terminal, a character device):
//   written to directly, never replaced;
// - a regular file, or a name not there yet, links followed: without --resume a new file
//   beside it that replaces it (mode kept) once every byte is written and on disk; with
//   --resume the file itself, every row appended at once, so even a killed run leaves its
//   rows.
// A file holds a lock for the whole run and, until the run completes it, the state beside
// it that --resume checks (OutputLock, BatchState), with the exact suggestions of every
// query whose rows do not hold them. A workbook and a map are made whole when the run ends
// and then go where rows go. Failures are thrown as BatchFailure with the message the user
// sees.
class BatchOutput {
public:
    explicit BatchOutput(const BatchSettings& settings);
    ~BatchOutput();
    BatchOutput(const BatchOutput&) = delete;
    BatchOutput& operator=(const BatchOutput&) = delete;

    // Decides what path names and, for a file, takes its lock; nothing is written yet.
    void claim(const QString& path);
    // Opens what claim() named. state is what this run records beside a file
    // (BatchState::Compose). Resuming, the state beside the file must be this run's, and
    // the file's complete rows are kept (earlier()); a row cut short is dropped once the
    // first new row is written. Refusals are BatchFailure Usage and change nothing.
    void open(bool resume, const QByteArray& state);
    // Rows into a device that is open for writing (a buffer, say), after the header.
    void open(QIODevice& device);

    // The rows a resumed file holds already, one entry per query (in the long layout, per
    // query with suggestions).
    const QList<BatchFormat::EarlierRow>& earlier() const { return m_earlier; }
    // The exact suggestions of query number n, whose rows read back as recorded.
    QStringList exact(qint64 n, const QStringList& recorded) const {
        return m_records.value(n, recorded);
    }
    // Why no row may be added to the earlier ones; empty when they may. A file whose state
    // is gone is complete, or of a run that cannot be told: it is only ever left as it is.
    const QString& appendRefusal() const { return m_appendRefusal; }
    // Whether the output is the terminal that standard error may show progress on.
    bool isTerminal() const;

    // Throws BatchFailure Failed naming the output and the system's reason.
    // query holds the reply's exact suggestions.
    void write(qsizetype number, const BatchFormat::Query& query);
    // Rows written by this run.
    qint64 rowsWritten() const { return m_rows; }

    // The run is over; complete when it asked every query. The output then holds every
    // row written: a replacement takes the file's place (not when it holds no row of this
    // run and the run is not complete: the file stays as it was), and the state stays
    // beside it unless the output is complete. Throws BatchFailure Failed; the file is
    // then as abandon() leaves it.
    void close(bool complete);
    // After a failed write: a replaced file stays as it was before the run, a resumed one
    // ends with its last complete row.
    void abandon();

    // What close(false) does, for a signal that ends the program at once: only calls that
    // are safe in a signal handler.
    static void FinishAtOnce();

private:
    enum class Kind { None, Device, Descriptor, Stream, Replace, Append };

    void openReplacement();
    void openWhole();
    void finishWhole();
    void record(qint64 number, const QStringList& suggestions);
    void openResumed(const QByteArray& state);
    void startAppending();
    void writeBytes(const QByteArray& bytes);
    [[noreturn]] void writeFailed(int error);
    void arm();
    void disarm();

    BatchSettings m_settings;
    Kind m_kind = Kind::None;
    QString m_shown; // the name messages give the output
    QString m_file;  // the file written, links followed
    QByteArray m_fileName;
    QByteArray m_temp;         // the replacement's own name until it takes the file's place
    QByteArray m_state;        // what this run records beside the file
    QByteArray m_earlierState; // what was there before
    int m_fd = -1;
    bool m_ownsFd = false;
    QIODevice* m_device = nullptr;
    OutputLock m_lock;
    // Appending: the file is cut to this length, then given this beginning, before the
    // first new row; until then it is as the run found it.
    bool m_started = false;
    qint64 m_keep = 0;
    QByteArray m_beginning;
    qint64 m_length = 0; // bytes of complete rows in the file
    qint64 m_rows = 0;
    QList<BatchFormat::EarlierRow> m_earlier;
    QHash<qint64, QStringList> m_records;
    QString m_appendRefusal;
    // Replacing: the state with this run's records, written when the run ends; the pieces it
    // outgrew stay until then, since a signal handler may still read them.
    QByteArray m_stateBytes;
    QList<QByteArray> m_outgrown;
    qint64 m_stateLength = 0; // appending: the state file's length
    std::unique_ptr<XlsxWriter> m_sheet;
    QList<BatchFormat::Query> m_mapRows;
};
