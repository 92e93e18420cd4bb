#include "core/app/ShellText.h"

#include <QCoreApplication>

namespace {
QString& programFileOverride() {
    static QString path;
    return path;
}
} // namespace

namespace ShellText {

QString ProgramFile() {
    const QString& override = programFileOverride();
    return override.isEmpty() ? QCoreApplication::applicationFilePath() : override;
}

void SetProgramFileForTesting(const QString& path) {
    programFileOverride() = path;
}

QString WithFullStop(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

QString ApplicationTitleFromPath(const QString& programPath) {
    QString name = programPath;
    const qsizetype slash = name.lastIndexOf(u'/');
    if (slash >= 0)
        name = name.mid(slash + 1);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QList<qsizetype> AcceleratorPositions(const QStringList& captions) {
    QString pool = QStringLiteral("1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    QList<qsizetype> positions;
    positions.reserve(captions.size());
    for (const QString& caption : captions) {
        qsizetype chosen = -1;
        for (qsizetype i = 0; i < caption.size(); ++i) {
            QChar c = caption[i];
            // Only a to z change when put in upper case.
            if (c >= u'a' && c <= u'z')
                c = QChar(c.unicode() - (u'a' - u'A'));
            const qsizetype inPool = pool.indexOf(c);
            if (inPool >= 0) {
                pool.remove(inPool, 1);
                chosen = i;
                break;
            }
        }
        positions.append(chosen);
    }
    return positions;
}

QString WithAccelerator(const QString& caption, qsizetype position) {
    QString text;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (i == position)
            text.append(u'&');
        if (caption[i] == u'&')
            text.append(u'&');
        text.append(caption[i]);
    }
    return text;
}

} // namespace ShellText
