#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The keyword list of a batch run.
namespace BatchInput {

// The bytes of a regular file. Throws Failure.
QByteArray ReadFile(const QString& path);

// The keyword lines of the file (standard input for an empty path): UTF-8 when the bytes
// are UTF-8, else Windows-1252, byte-order marks as in the window's files (InputText); each
// cut as a text box line is. Throws Failure.
QStringList ReadKeywords(const QString& path);

} // namespace BatchInput
