#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace ShellText {

// What the error display shows for a failure's message: a full stop is appended when
// the text is not empty and its last character's code lies above that of ".".
QString WithFullStop(const QString& message);

// The program file's full path. Tests place the program elsewhere through the setter.
QString ProgramFile();
void SetProgramFileForTesting(const QString& path);

// The application's own title, taken from the program file's name: cut before the first
// full stop, every character after the first in lower case ("SUCHFALKE.EXE" → "Suchfalke").
QString ApplicationTitleFromPath(const QString& programPath);

// Accelerator letters of one menu's items, in order: each item takes the first character
// of its caption whose upper-case form is still in the pool "0-9A-Z". Gives the index of
// that character in each caption, or -1 when none is left.
QList<qsizetype> AcceleratorPositions(const QStringList& captions);

// The caption as a Qt menu text, with "&" before the accelerator character.
QString WithAccelerator(const QString& caption, qsizetype position);

} // namespace ShellText
