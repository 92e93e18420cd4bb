#include "batch/Progress.h"

#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr qint64 BarEveryMs = 200;
constexpr qint64 LineEveryMs = 5000;
constexpr qint64 SampleEveryMs = 250;
constexpr qint64 RateWindowMs = 30000;
// Less than this much of a run says nothing about its rate.
constexpr qint64 RateAfterMs = 1000;

QString duration(qint64 seconds) {
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
            .arg(seconds % 60, 2, 10, QChar(u'0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

int terminalWidth(std::FILE* stream) {
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

Progress::Display Progress::DisplayFor(int fd) {
    if (::isatty(fd) != 1)
        return Display::Lines;
    const char* term = std::getenv("TERM");
    if (!term || !*term || std::strcmp(term, "dumb") == 0 || std::strcmp(term, "unknown") == 0)
        return Display::Lines;
    return Display::Bar;
}

Progress::Progress(std::FILE* stream, Display display, bool sharesTerminal)
    : m_stream(stream), m_display(display),
      m_sharesTerminal(sharesTerminal && display == Display::Bar) {
    m_clock.start();
    m_samples.append({0, 0});
}

double Progress::rate() const {
    const Sample& first = m_samples.first();
    const qint64 now = m_clock.elapsed();
    if (now < RateAfterMs || m_asked == first.asked)
        return m_asked > 0 && now >= RateAfterMs ? 0.0 : -1.0;
    return (m_asked - first.asked) * 1000.0 / double(qMax<qint64>(1, now - first.ms));
}

QString Progress::line(bool bar) const {
    const double perSecond = rate();
    const qint64 left = m_known - m_done;
    QString speed = QStringLiteral("?");
    QString eta = QStringLiteral("?");
    if (perSecond > 0) {
        speed = QString::number(perSecond, 'f', perSecond < 10 ? 1 : 0).replace(u'.', u',');
        eta = duration(qint64(left / perSecond + 0.5));
    } else if (left == 0) {
        eta = duration(0);
    }
    QString text;
    if (bar) {
        constexpr int Width = 24;
        const int filled = m_known > 0 ? int(Width * m_done / m_known) : 0;
        text = u'[' + QString(filled, u'#') + QString(Width - filled, u'-') + QStringLiteral("] ");
    }
    text +=
        QStringLiteral("%1/%2 Abfragen, %3/s, noch %4").arg(m_done).arg(m_known).arg(speed, eta);
    return text;
}

void Progress::put(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), m_stream);
    std::fflush(m_stream);
}

void Progress::clear() {
    if (m_barShown)
        put(QStringLiteral("\r\x1b[K"));
    m_barShown = false;
}

void Progress::show() {
    if (m_display == Display::Bar) {
        // Longer than the terminal is wide, the line would wrap and \r not reach its start.
        QString text = line(true);
        text.truncate(terminalWidth(m_stream) - 1);
        put(u'\r' + text + QStringLiteral("\x1b[K"));
        m_barShown = true;
    } else {
        put(line(false) + u'\n');
    }
}

void Progress::update(qint64 done, qint64 known, qint64 asked) {
    m_done = done;
    m_known = known;
    m_asked = asked;
    const qint64 now = m_clock.elapsed();
    if (now - m_samples.last().ms >= SampleEveryMs) {
        m_samples.append({now, asked});
        while (m_samples.size() > 2 && now - m_samples[1].ms >= RateWindowMs)
            m_samples.removeFirst();
    }
    if (now - m_lastShown < (m_display == Display::Bar ? BarEveryMs : LineEveryMs))
        return;
    m_lastShown = now;
    show();
}

void Progress::beforeRow() {
    if (m_sharesTerminal)
        clear();
}

void Progress::note(const QString& text) {
    clear();
    put(QStringLiteral("suchfalke-batch: ") + text + u'\n');
}

void Progress::finish() {
    clear();
}
