#include "core/app/DesktopSession.h"

#include <QList>
#include <QMessageLogContext>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The platform as Qt picks it: "-platform NAME" wins over QT_QPA_PLATFORM; several names
// separated by ";" are tried in turn. None chosen means the desktop default, xcb.
QStringList chosenPlatforms(const QStringList& arguments,
                            const std::function<QString(const char*)>& environment) {
    QString chosen = environment("QT_QPA_PLATFORM");
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == u"-platform" || arguments[i] == u"--platform")
            chosen = arguments[i + 1];
    }
    QStringList platforms;
    for (const QString& entry : chosen.split(u';', Qt::SkipEmptyParts)) {
        // "xcb:option=value": the options follow the name.
        platforms.append(entry.section(u':', 0, 0).trimmed());
    }
    if (platforms.isEmpty())
        platforms.append(QStringLiteral("xcb"));
    return platforms;
}

bool needsDisplay(const QString& platform) {
    return platform == u"xcb" || platform.startsWith(u"wayland");
}

void printLine(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QByteArray file;
    QByteArray function;
    int line;
    QString text;
};

struct StartWatch {
    // Qt's threads (the X connection's reader) may report while the start goes on.
    std::recursive_mutex mutex;
    bool active = false;
    bool displayUnreachable = false;
    QString display;
    QtMessageHandler previous = nullptr;
    QList<HeldMessage> held;
};

StartWatch& watch() {
    static StartWatch w;
    return w;
}

void forward(QtMessageHandler previous, const HeldMessage& m) {
    const QMessageLogContext context(m.file.isEmpty() ? nullptr : m.file.constData(), m.line,
                                     m.function.isEmpty() ? nullptr : m.function.constData(),
                                     m.category.isEmpty() ? nullptr : m.category.constData());
    if (previous)
        previous(m.type, context, m.text);
    else
        printLine(m.text);
}

void watchStart(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    StartWatch& w = watch();
    const std::lock_guard lock(w.mutex);
    if (!w.active) {
        // A message of another thread that came in as the watch ended.
        if (w.previous)
            w.previous(type, context, text);
        return;
    }
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
    if (category.startsWith("qt.qpa.xcb") && text.contains(u"could not connect to display"))
        w.displayUnreachable = true;
    if (category.startsWith("qt.qpa.wayland") && text.contains(u"wl_display"))
        w.displayUnreachable = true;
    if (type == QtFatalMsg && w.displayUnreachable) {
        printLine(DesktopSession::UnreachableDisplay(w.display));
        std::_Exit(1);
    }
    HeldMessage message{
        type, category, QByteArray(context.file), QByteArray(context.function), context.line, text};
    if (type == QtFatalMsg) {
        // Not a display problem: Qt's own account of it is the right one.
        for (const HeldMessage& m : std::as_const(w.held))
            forward(w.previous, m);
        w.held.clear();
        forward(w.previous, message);
        return;
    }
    w.held.append(message);
}

} // namespace

namespace DesktopSession {

QString MissingDisplay(const QStringList& arguments,
                       const std::function<QString(const char*)>& environment) {
    bool needed = false;
    for (const QString& platform : chosenPlatforms(arguments, environment)) {
        if (!needsDisplay(platform))
            return QString(); // a platform that draws without a desktop session
        needed = true;
    }
    if (!needed || !environment("DISPLAY").isEmpty() || !environment("WAYLAND_DISPLAY").isEmpty())
        return QString();
    return QStringLiteral("Suchfalke kann nicht starten: keine grafische Oberfläche gefunden "
                          "(DISPLAY und WAYLAND_DISPLAY sind nicht gesetzt). Bitte in einer "
                          "Desktop-Sitzung starten.");
}

QString UnreachableDisplay(const QString& display) {
    return QStringLiteral("Suchfalke kann nicht starten: die grafische Oberfläche \"%1\" ist "
                          "nicht erreichbar. Bitte in einer laufenden Desktop-Sitzung starten.")
        .arg(display);
}

int RefuseWithoutDisplay(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const auto environment = [](const char* name) { return qEnvironmentVariable(name); };
    const QString missing = MissingDisplay(arguments, environment);
    if (!missing.isEmpty()) {
        printLine(missing);
        return 1;
    }
    StartWatch& w = watch();
    w.display = environment("DISPLAY");
    if (w.display.isEmpty())
        w.display = environment("WAYLAND_DISPLAY");
    w.active = true;
    w.previous = qInstallMessageHandler(watchStart);
    return 0;
}

void EndStartWatch() {
    StartWatch& w = watch();
    const std::lock_guard lock(w.mutex);
    if (!w.active)
        return;
    w.active = false;
    qInstallMessageHandler(w.previous);
    for (const HeldMessage& m : std::as_const(w.held))
        forward(w.previous, m);
    w.held.clear();
}

} // namespace DesktopSession
