#include "core/text/InputText.h"

#include "core/files/LineFile.h"

#include <QStringDecoder>

namespace InputText {

namespace {

// Qt's decoder flags exactly the sequences RFC 3629 forbids.
bool decodeUtf8(QByteArrayView bytes, QString* text) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = decoder(bytes);
    return !decoder.hasError();
}

bool hasByteOrderMark(QByteArrayView bytes) {
    return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") ||
           bytes.startsWith("\xEF\xBB\xBF");
}

} // namespace

bool IsUtf8(QByteArrayView bytes) {
    QString text;
    return decodeUtf8(bytes, &text);
}

QString Decode(const QByteArray& bytes) {
    QString text;
    if (hasByteOrderMark(bytes) || !decodeUtf8(bytes, &text))
        return LineFile::DecodeFileBytes(bytes);
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

} // namespace InputText
