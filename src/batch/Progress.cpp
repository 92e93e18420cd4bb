#include "batch/Progress.h"

namespace {

constexpr qint64 TerminalEveryMs = 200;
constexpr qint64 LogEveryMs = 5000;

QString duration(qint64 seconds) {
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
            .arg(seconds % 60, 2, 10, QChar(u'0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

} // namespace

Progress::Progress(std::FILE* stream, bool terminal) : m_stream(stream), m_terminal(terminal) {
    m_clock.start();
}

QString Progress::line(bool bar) const {
    const double seconds = m_clock.elapsed() / 1000.0;
    const double rate = seconds > 0 ? m_done / seconds : 0;
    const qint64 left = m_known - m_done;
    const QString eta = rate > 0 ? duration(qint64(left / rate + 0.5)) : QStringLiteral("?");
    QString text;
    if (bar) {
        constexpr int Width = 24;
        const int filled = m_known > 0 ? int(Width * m_done / m_known) : 0;
        text = u'[' + QString(filled, u'#') + QString(Width - filled, u'-') + QStringLiteral("] ");
    }
    text += QStringLiteral("%1/%2 Abfragen, %3/s, noch %4")
                .arg(m_done)
                .arg(m_known)
                .arg(rate, 0, 'f', 1)
                .arg(eta);
    return text;
}

void Progress::write(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), m_stream);
    std::fflush(m_stream);
    m_shown = true;
}

void Progress::update(qint64 done, qint64 known) {
    m_done = done;
    m_known = known;
    const qint64 now = m_clock.elapsed();
    if (now - m_lastShown < (m_terminal ? TerminalEveryMs : LogEveryMs))
        return;
    m_lastShown = now;
    // The terminal line is cleared to its end, since a shorter text follows a longer one.
    write(m_terminal ? u'\r' + line(true) + QStringLiteral("\x1b[K") : line(false) + u'\n');
}

void Progress::finish() {
    if (m_terminal)
        write(u'\r' + line(true) + QStringLiteral("\x1b[K\n"));
    else if (m_shown || m_done > 0)
        write(line(false) + u'\n');
}
