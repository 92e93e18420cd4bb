#pragma once

#include <QByteArray>
#include <QString>

// The files are written in the ANSI code page that Windows uses on German and Western
// European systems (Windows-1252), so they stay byte-compatible with what spreadsheet
// programs and older copies of the tool read and write.
namespace AnsiCodePage {

// Encodes text; a character the code page cannot hold becomes a look-alike where one
// exists (the accent dropped, "ł" as "l"), else "?".
QByteArray Encode(const QString& text);

// Decodes bytes; every byte maps to one character.
QString Decode(const QByteArray& bytes);

} // namespace AnsiCodePage
