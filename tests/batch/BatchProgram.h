#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class FakeService;

// The batch program as its users start it: a process with arguments, standard input,
// an environment and a working folder. SUCHFALKE_BATCH_UNDER_TEST names another build of
// it to run the same tests against (an older one, to see which faults it has).
namespace BatchProgram {

QString Path();

struct Finished {
    int code = -1;
    bool crashed = false; // ended by a signal
    QByteArray out;
    QByteArray err;
    qint64 ms = 0; // from start to end
};

class Process {
public:
    QProcess process;

    void start(const QStringList& arguments, const QByteArray& input = {},
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
               const QString& folder = {});
    // Starts it with standard input left open (closeInput() ends it).
    void
    startOpen(const QStringList& arguments,
              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
              const QString& folder = {});
    qint64 pid() const { return process.processId(); }
    void signal(int number);
    Finished finish(int timeoutMs = 60000);
    bool running() const { return process.state() != QProcess::NotRunning; }

private:
    qint64 m_startedMs = 0;
};

Finished Run(const QStringList& arguments, const QByteArray& input = {},
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
             const QString& folder = {});

// Any program, run to its end.
Finished RunOther(const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                  const QByteArray& input = {}, int timeoutMs = 120000);

QByteArray ReadAll(const QString& path);
bool WriteAll(const QString& path, const QByteArray& bytes);
// The names in a folder, sorted, "." and ".." left out.
QStringList Entries(const QString& folder);

extern const QByteArray CsvHeader;
// The toolbar XML as the service may send it, with the texts as they stand.
QByteArray Toolbar(const QStringList& suggestions);
// The keywords the service was asked, as typed.
QStringList Queried(const FakeService& fake);

// A csv row as the program writes it for a keyword with one suggestion each (none when
// suggestion is empty), for plain keywords that need no quoting.
QByteArray Row(int number, const QString& keyword, const QString& suggestion = {});

// What a terminal shows after the bytes: carriage returns, "ESC[K" and line feeds acted
// on, every other byte put where the cursor is. Lines without their ends.
QStringList Screen(const QByteArray& bytes);

// Whether a private mount namespace can be had here (root and unshare -m).
bool CanUnshareMounts(QString* why);

} // namespace BatchProgram
