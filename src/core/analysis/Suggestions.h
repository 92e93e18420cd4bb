#pragma once

#include <QString>

#include <functional>

class CellGrid;
class HttpClient;
class TextBox;

// The request to the suggestion service and the extraction of its reply.
namespace Suggestions {

// The keyword with every space turned into "+": how the window shows what it asks.
QString PlusForm(const QString& keyword);

// "http://" (or "https://") + host + "/complete/search?output=toolbar&q=" + the keyword as
// typed, percent-encoded (PercentEncoding::QueryValue: a space as "+", "+" as "%2B") +
// languageParam. Not the plus form: it cannot tell a typed "+" from a space.
QString RequestUrl(const QString& host, const QString& keyword, const QString& languageParam,
                   bool https = false);

// GETs the URL and sets the buffer's text to the reply, then to its reformatted text.
// Throws the client's Failure; the buffer is left as it was then.
void Request(HttpClient& client, const QString& url, TextBox& buffer);

// Every tag on a line of its own: "<" becomes CR LF "<", then ">" becomes ">" CR LF.
// Fails with "Text überschreitet Memo-Kapazität" when the result, up to its first NUL,
// is more than a text box can take.
QString Reformat(const QString& reply);

// Calls back once per suggestion found in the reformatted reply: for every line that is
// exactly "<CompleteSuggestion>", the line two below with the suggestion element's
// opener and closer removed and then its XML references decoded (XmlReferences::Decoded).
// The buffer keeps the reply as received.
void Extract(const TextBox& buffer, const std::function<void(const QString&)>& onSuggestion);

// Sets the width of every column whose widest text measures more than the threshold to
// that text's width + the grid line + 5 pixels.
void AutoSizeColumns(CellGrid& grid, quint16 threshold);

} // namespace Suggestions
