#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;

// Every file the tool reads or writes is a "line file": either a list of entries, one
// per line (project list, CSV export), or the whole text of a text box (keyword files,
// debug file). Failures are thrown as Failure with the message the user sees.
namespace LineFile {

// List form: every entry followed by CR LF; an empty list gives a file of 0 bytes.
void SaveList(const QString& path, const QStringList& entries);
// Lines end at CR LF, CR or LF; a final line end adds no entry; nothing is trimmed.
QStringList LoadList(const QString& path);

// How a file is replaced. Kept files (projects) are replaced atomically and durably, so a
// failed write leaves the previous file whole; a scratch file rewritten for every request
// (the debug copy of the last reply) is simply overwritten.
enum class Replace { Atomic, InPlace };

// A kept file written by write (which may throw): atomically replaced, so that a failed
// write leaves the previous file whole, with the failures of SaveList. The device is
// unbuffered; write it in pieces.
void SaveWith(const QString& path, const std::function<void(QIODevice&)>& write);
// Writes all of the bytes, or fails with "Stream-Schreibfehler".
void WriteAll(QIODevice& device, const QByteArray& bytes);

// Text form: the text unchanged, nothing added.
void SaveText(const QString& path, const QString& text, Replace replace = Replace::Atomic);
// Every lone CR and lone LF becomes CR LF.
QString LoadText(const QString& path);

// Pure forms of the rules above, for callers that already hold the bytes.
QString DecodeFileBytes(const QByteArray& bytes);
QStringList SplitListLines(const QString& text);
QString NormaliseLineBreaks(const QString& text);

// A file, not a folder, of that name is present.
bool FileExists(const QString& path);
bool DirectoryExists(const QString& path);
// Creates one folder level; failure is deliberately not reported here: it shows up as
// the error of the first file written into the missing folder.
void CreateDir(const QString& path);

} // namespace LineFile
