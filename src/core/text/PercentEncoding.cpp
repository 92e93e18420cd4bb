#include "core/text/PercentEncoding.h"

#include <QString>
#include <QUrl>

namespace PercentEncoding {

QByteArray QueryValue(QStringView text) {
    // Qt's UTF-8 gives a lone surrogate as "?", which would ask for something else.
    QString whole = text.toString();
    for (qsizetype i = 0; i < whole.size(); ++i) {
        if (whole[i].isHighSurrogate() && i + 1 < whole.size() && whole[i + 1].isLowSurrogate())
            ++i;
        else if (whole[i].isSurrogate())
            whole[i] = QChar::ReplacementCharacter;
    }
    // The unreserved characters are QUrl's default; spaces are left for the "+".
    QByteArray encoded = QUrl::toPercentEncoding(whole, QByteArrayLiteral(" "));
    encoded.replace(' ', '+');
    return encoded;
}

} // namespace PercentEncoding
