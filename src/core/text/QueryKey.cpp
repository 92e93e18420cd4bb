#include "core/text/QueryKey.h"

namespace QueryKey {

QString Of(QStringView query) {
    // Folding may undo a composition, so the key is composed again after it.
    return query.toString()
        .simplified()
        .normalized(QString::NormalizationForm_C)
        .toCaseFolded()
        .normalized(QString::NormalizationForm_C);
}

} // namespace QueryKey
