#include "core/Messages.h"

namespace Messages {

QString CannotCreate(const QString& path, const QString& reason) {
    return QStringLiteral("Datei \"%1\" kann nicht erstellt werden. %2").arg(path, reason);
}

QString CannotOpen(const QString& path, const QString& reason) {
    return QStringLiteral("Datei %1 kann nicht geöffnet werden. %2").arg(path, reason);
}

QString CannotWrite(const QString& path, const QString& reason) {
    return QStringLiteral("Datei \"%1\" kann nicht geschrieben werden. %2").arg(path, reason);
}

QString StreamWriteError() {
    return QStringLiteral("Stream-Schreibfehler");
}

QString MemoCapacity() {
    return QStringLiteral("Text überschreitet Memo-Kapazität");
}

QString InFile(const QString& path, const QString& message) {
    return QStringLiteral("Datei %1: %2").arg(path, message);
}

} // namespace Messages
