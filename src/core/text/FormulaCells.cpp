#include "core/text/FormulaCells.h"

namespace FormulaCells {

bool StartsFormula(QStringView cell) {
    if (cell.isEmpty())
        return false;
    const char16_t c = cell.front().unicode();
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

bool NeedsQuote(QStringView cell) {
    qsizetype quotes = 0;
    while (quotes < cell.size() && cell[quotes] == u'\'')
        ++quotes;
    return StartsFormula(cell.sliced(quotes));
}

QString Neutralised(const QString& cell) {
    return NeedsQuote(cell) ? u'\'' + cell : cell;
}

QString Restored(const QString& written) {
    if (written.startsWith(u'\'') && NeedsQuote(QStringView(written).sliced(1)))
        return written.mid(1);
    return written;
}

} // namespace FormulaCells
