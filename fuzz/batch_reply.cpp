// What the batch program takes as the service's answer, from arbitrary reply text and
// redirect targets. A body is taken exactly when a plain statement of the rule (an
// expression written from the rule, not from the code) takes it, and every refusal is one
// short printable line. A redirect below "/sorry" is the block page, and one that cannot
// spell "sorry" is not.
//
// Input: first byte even: the rest is a body (its form chosen as in TextFromInput);
// odd: the rest is a Location header's bytes.
#include "batch/BatchReply.h"
#include "fuzz/FuzzSupport.h"

#include <QRegularExpression>

namespace {

// White space around the XML: blanks, line ends and a byte-order mark.
#define WS "[ \\t\\r\\n\\x{FEFF}]"

bool takenByRule(const QString& body) {
    static const QRegularExpression rule(
        QStringLiteral("^" WS "*"
                       // An optional declaration, up to its first "?>".
                       "(?>(?:<\\?xml.*?\\?>" WS "*)?)"
                       // One toplevel element, closed at the end or in its own tag.
                       "<toplevel(?:[>/]|" WS ").*</toplevel>" WS "*$"
                       "|^" WS "*(?>(?:<\\?xml.*?\\?>" WS "*)?)"
                       "<toplevel(?:/|(?:/|" WS ")[^>]*/)>" WS "*$"),
        QRegularExpression::DotMatchesEverythingOption);
    return rule.match(body).hasMatch();
}
#undef WS

bool printableLine(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

void checkBody(const QString& body) {
    const QString problem = BatchReply::Problem(body);
    FUZZ_CHECK(problem.isEmpty() == takenByRule(body),
               (problem.isEmpty() ? QStringLiteral("taken: ") : problem + u' ') +
                   Shown(body.left(300)));
    // Quoted from the body, but never more than a line's worth.
    FUZZ_CHECK(printableLine(problem) && problem.size() <= 160, Shown(problem));
}

void checkLocation(const QByteArray& location) {
    const bool blocked = BatchReply::IsBlockPage(location);
    // Percent escapes could spell it too.
    if (!location.toLower().contains("sorry") && !location.contains('%'))
        FUZZ_CHECK(!blocked, Shown(location));
    FUZZ_CHECK(BatchReply::IsBlockPage("/sorry" + location), Shown(location));
    FUZZ_CHECK(BatchReply::IsBlockPage("https://www.google.com/sorry/index?continue=" +
                                       location.toPercentEncoding()),
               Shown(location));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0) {
        const QString body = TextFromInput(data + 1, size - 1);
        checkBody(body);
        // The same answer inside white space, and cut short.
        checkBody(QStringLiteral("\r\n ") + body + QStringLiteral("\n\t"));
        if (!body.isEmpty())
            checkBody(body.chopped(1));
    } else {
        checkLocation(QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    }
    return 0;
}
