#include "batch/Console.h"

#include <cstdio>

namespace Console {

void Print(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
}

void Report(const QString& message) {
    QString text = message;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::fprintf(stderr, "suchfalke-batch: %s\n", text.toLocal8Bit().constData());
}

} // namespace Console
