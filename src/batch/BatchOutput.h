#pragma once

#include "batch/BatchFormat.h"
#include "batch/BatchSettings.h"

#include <QList>
#include <QString>

#include <memory>

class QFile;
class QIODevice;
class QSaveFile;

// Where a run's rows go, each written as soon as it is known: standard output, a file
// that replaces the named one when the output is closed, or (resuming) the named file with
// every row appended at once, so that even a killed run leaves its rows. Failures are
// thrown as Failure with the message the user sees.
class BatchOutput {
public:
    explicit BatchOutput(const BatchSettings& settings);
    ~BatchOutput();
    BatchOutput(const BatchOutput&) = delete;
    BatchOutput& operator=(const BatchOutput&) = delete;

    // Opens the output: standard output for an empty path. Resuming, the file's complete
    // rows are kept (earlier()) and a row cut short is dropped. The header is written
    // where the output begins.
    void open(const QString& path, bool resume);
    // Rows into a device that is open for writing (a buffer, say), after the header.
    void open(QIODevice& device);

    // The rows a resumed file holds already.
    const QList<BatchFormat::EarlierRow>& earlier() const { return m_earlier; }

    void write(qsizetype number, const QString& keyword, const QStringList& recorded, int depth);
    // Afterwards the file holds every row written.
    void close();

private:
    void openResumed();

    BatchSettings m_settings;
    QString m_path;
    std::unique_ptr<QSaveFile> m_replacement;
    // Standard output, or the resumed file on a descriptor of our own (m_fd).
    std::unique_ptr<QFile> m_stream;
    int m_fd = -1;
    QIODevice* m_device = nullptr;
    QList<BatchFormat::EarlierRow> m_earlier;
};
