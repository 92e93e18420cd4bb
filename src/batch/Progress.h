#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <cstdio>

// Progress on standard error. On a terminal that can show it, a bar with count, rate and
// time left, kept on one line and cleared before a row reaches the same terminal;
// elsewhere (a log file, a pipe, TERM=dumb) a plain line every few seconds, without
// control characters. The rate is that of the last half minute, so that neither the first
// query nor rows taken over from a resumed file make it jump.
class Progress {
public:
    enum class Display { Bar, Lines };

    // Bar for a terminal whose TERM can move the cursor back and clear a line.
    static Display DisplayFor(int fd);

    // sharesTerminal: the rows go to the terminal the bar is on.
    Progress(std::FILE* stream, Display display, bool sharesTerminal);

    // done of known queries answered (rows of a resumed file included), asked of them by
    // requests of this run.
    void update(qint64 done, qint64 known, qint64 asked);
    // Before a row is written: the bar goes, to come back with the next update.
    void beforeRow();
    // A message on a line of its own (a retry, say), after the program's name; the bar is
    // drawn again after it.
    void note(const QString& text);
    // The bar cleared, for the closing line and messages.
    void finish();

    // The rate shown, queries a second; negative while there is too little to tell.
    double rate() const;

private:
    QString line(bool bar) const;
    void show();
    void clear();
    void put(const QString& text);

    struct Sample {
        qint64 ms;
        qint64 asked;
    };

    std::FILE* m_stream;
    Display m_display;
    bool m_sharesTerminal;
    QElapsedTimer m_clock;
    qint64 m_lastShown = -1000000;
    qint64 m_done = 0;
    qint64 m_known = 0;
    qint64 m_asked = 0;
    QList<Sample> m_samples; // one every quarter second at most, the last half minute
    bool m_barShown = false;
};
