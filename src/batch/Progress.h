#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// Progress on standard error: on a terminal a bar with count, rate and time left, kept on
// one line; otherwise (a log file, a pipe) a plain line every few seconds.
class Progress {
public:
    Progress(std::FILE* stream, bool terminal);

    void update(qint64 done, qint64 known);
    // The last state, and the line ended.
    void finish();

private:
    QString line(bool bar) const;
    void write(const QString& text);

    std::FILE* m_stream;
    bool m_terminal;
    QElapsedTimer m_clock;
    qint64 m_lastShown = -1000000;
    qint64 m_done = 0;
    qint64 m_known = 0;
    bool m_shown = false;
};
