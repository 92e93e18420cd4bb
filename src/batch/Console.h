#pragma once

#include <QString>

// What the batch program says on its standard streams, in the terminal's encoding.
namespace Console {

// Text for the user or a script on standard output: help, version.
void Print(const QString& text);
// One message on standard error, after the program's name; line breaks of CR LF (as the
// window's messages have them) become LF.
void Report(const QString& message);

} // namespace Console
