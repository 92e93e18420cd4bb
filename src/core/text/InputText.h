#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The batch program's input as it arrives from pipes and Linux files: mostly UTF-8 without
// a byte-order mark.
namespace InputText {

// The bytes are UTF-8 throughout: no overlong form, no surrogate, nothing beyond
// U+10FFFF, no sequence cut short. An empty input is UTF-8.
bool IsUtf8(QByteArrayView bytes);

// The text of the bytes: a byte-order mark chooses as for the window's files (UTF-16 LE,
// UTF-16 BE, UTF-8); without one, UTF-8 when the bytes are UTF-8, else Windows-1252. A NUL
// ends the text, as in the window's files.
QString Decode(const QByteArray& bytes);

} // namespace InputText
