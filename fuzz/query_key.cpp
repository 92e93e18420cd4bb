// The key of any query text: a key is its own key (so that "the same query" is a relation
// that holds together), composed, folded, with single spaces between words and none
// around them; white space of any kind and amount between or around the words changes
// nothing.
#include "core/text/QueryKey.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString query = TextFromInput(data, size);
    const QString key = QueryKey::Of(query);
    const QString shown = Shown(query.left(200)) + QStringLiteral(" -> ") + Shown(key.left(200));

    FUZZ_CHECK(QueryKey::Of(key) == key,
               shown + QStringLiteral(" -> ") + Shown(QueryKey::Of(key).left(200)));
    FUZZ_CHECK(key.normalized(QString::NormalizationForm_C) == key, shown);
    FUZZ_CHECK(key.toCaseFolded() == key, shown);
    FUZZ_CHECK(!key.startsWith(u' ') && !key.endsWith(u' ') && !key.contains(QStringLiteral("  ")),
               shown);
    for (const QChar c : key)
        FUZZ_CHECK(c == u' ' || !c.isSpace(), shown);

    // The same words between other white space.
    QString spaced = QStringLiteral("\t\u3000") + query + QStringLiteral("\r\n\u00A0");
    spaced.replace(u' ', QStringLiteral(" \u2003\n"));
    FUZZ_CHECK(QueryKey::Of(spaced) == key,
               shown + QStringLiteral(" / ") + Shown(spaced.left(200)));
    return 0;
}
