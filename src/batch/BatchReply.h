#pragma once

#include "core/Failure.h"

#include <QString>

// What the batch program requires of a successful reply before it takes it as the
// service's answer: the window takes any reply as it comes and finds no suggestions in a
// broken one, but a program that writes for machines must not report a broken reply as an
// empty one.
namespace BatchReply {

// Why the body is not the suggestion service's toolbar XML (an empty body, a compressed
// one, an HTML page, another document, one cut short); empty when it is one. The XML is
// one "toplevel" element, after an optional declaration, whole to its end.
QString Problem(const QString& body);

// Whether a redirect to location leads to the service's block page (a "sorry" path).
bool IsBlockPage(const QByteArray& location);

} // namespace BatchReply

// A reply that came, but is no answer: the service blocks the client, or sent something
// else than suggestions. Worth another try.
class ReplyFailure : public Failure {
public:
    enum class Kind { Blocked, NotSuggestions };

    ReplyFailure(Kind kind, QString message) : Failure(std::move(message)), m_kind(kind) {}

    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};
