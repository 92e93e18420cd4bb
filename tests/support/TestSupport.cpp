#include "support/TestSupport.h"

#include "core/Failure.h"
#include "core/app/ShellText.h"
#include "core/net/HttpClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ctime>

namespace TestSupport {

ProgramDir::ProgramDir(const QString& programName) {
    // One level down, so that the folder above the program is private to the test too.
    QDir(m_dir.path()).mkdir(QStringLiteral("program"));
    ShellText::SetProgramFileForTesting(appDir() + programName);
}

ProgramDir::~ProgramDir() {
    ShellText::SetProgramFileForTesting(QString());
}

QString ProgramDir::appDir() const {
    return m_dir.path() + QStringLiteral("/program/");
}

QByteArray ProgramDir::read(const QString& relative) const {
    QFile file(path(relative));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void ProgramDir::write(const QString& relative, const QByteArray& bytes) const {
    const QString full = path(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

bool ProgramDir::exists(const QString& relative) const {
    return QFileInfo::exists(path(relative));
}

namespace {

qint64 threadCpuNs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

void CpuTimer::restart() {
    m_startNs = threadCpuNs();
}

qint64 CpuTimer::elapsed() const {
    return (threadCpuNs() - m_startNs) / 1000000;
}

Outcome Fetch(HttpClient& client, const QString& url) {
    Outcome outcome;
    try {
        outcome.body = client.Get(url);
    } catch (const Failure& failure) {
        outcome.failure = failure.message();
        if (outcome.failure.isEmpty())
            outcome.failure = QStringLiteral("(failure without message)");
    }
    return outcome;
}

} // namespace TestSupport
