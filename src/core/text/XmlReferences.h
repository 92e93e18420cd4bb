#pragma once

#include <QString>
#include <QStringView>

// The references of XML text.
namespace XmlReferences {

// The text with XML's predefined entities (&amp; &lt; &gt; &quot; &apos;) and its
// character references (&#8364; &#x20AC;) replaced by their characters, in one pass, so
// "&amp;lt;" gives "&lt;". What is no reference stays exactly as it stands: an unknown
// name, a missing ";", "&#X..." (XML wants a small x), a number beyond U+10FFFF, a
// surrogate or another code point that XML does not allow (NUL, most controls, U+FFFE).
// References to CR and LF stay too: a suggestion is one line of every text box and file it
// goes to.
QString Decoded(QStringView text);

} // namespace XmlReferences
