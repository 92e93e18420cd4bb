#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The window needs a desktop session to show on. Without one, Qt's own abort blames the
// installation; the program says instead, in one line, what is missing.
namespace DesktopSession {

// The line for a session without a display, given the program's arguments and the
// environment; empty when the chosen platform needs no display or one is named.
QString MissingDisplay(const QStringList& arguments,
                       const std::function<QString(const char*)>& environment);

// The line for a display that is named but cannot be reached.
QString UnreachableDisplay(const QString& display);

// Before the application object: prints the line and gives the exit code when there is no
// display, else 0. From then until EndStartWatch(), a display that cannot be reached ends
// the program with its line and exit code 1, in place of Qt's abort; Qt's messages of that
// time are held back and shown at the end of the watch if the start goes through.
int RefuseWithoutDisplay(int argc, char** argv);
void EndStartWatch();

} // namespace DesktopSession
