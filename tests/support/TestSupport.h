#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class HttpClient;

namespace TestSupport {

// A fresh program directory, inside a temporary folder of its own: the program file is
// pretended to live in it while this object lives.
class ProgramDir {
public:
    explicit ProgramDir(const QString& programName = QStringLiteral("suchfalke"));
    ~ProgramDir();
    ProgramDir(const ProgramDir&) = delete;
    ProgramDir& operator=(const ProgramDir&) = delete;

    // The directory, ending with "/" (what the window takes as its program directory).
    QString appDir() const;
    // appDir() + relative, with no separator added.
    QString path(const QString& relative) const { return appDir() + relative; }

    QByteArray read(const QString& relative) const;
    void write(const QString& relative, const QByteArray& bytes) const;
    bool exists(const QString& relative) const;

private:
    QTemporaryDir m_dir;
};

// CPU time this thread has used, in milliseconds: a limit that separates linear from
// quadratic work must not depend on how busy the machine is.
class CpuTimer {
public:
    CpuTimer() { restart(); }
    void restart();
    qint64 elapsed() const;

private:
    qint64 m_startNs = 0;
};

// One GET: the body, or the failure's message (never empty for a failure).
struct Outcome {
    QString body;
    QString failure; // empty on success
};
Outcome Fetch(HttpClient& client, const QString& url);

} // namespace TestSupport
