#pragma once

#include <QString>

// The failure texts that several parts of the program show, each composed here once. The
// error display adds the full stop.
namespace Messages {

// "Datei "PATH" kann nicht erstellt werden. REASON": the path as the caller names the file,
// the reason as the system words it.
QString CannotCreate(const QString& path, const QString& reason);
// "Datei PATH kann nicht geöffnet werden. REASON"
QString CannotOpen(const QString& path, const QString& reason);
// "Datei "PATH" kann nicht geschrieben werden. REASON": a write to a file that is open, cut
// short or refused, with the system's reason.
QString CannotWrite(const QString& path, const QString& reason);
// A write that could not be completed.
QString StreamWriteError();
// A text longer than a text box takes.
QString MemoCapacity();
// "Datei PATH: MESSAGE", for what is wrong with a file's contents.
QString InFile(const QString& path, const QString& message);

} // namespace Messages
