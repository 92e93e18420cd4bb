#pragma once

#include <QByteArray>
#include <QStringView>

// Text as a value in a URL's query.
namespace PercentEncoding {

// The value form-encoded: letters, digits and "-._~" as they are, a space as "+", every
// other character as "%XX" per byte of its UTF-8 (upper-case hex). A NUL is sent as "%00";
// a lone surrogate, which has no UTF-8, as U+FFFD ("%EF%BF%BD"). The result is printable
// 7-bit ASCII.
QByteArray QueryValue(QStringView text);

} // namespace PercentEncoding
