#include "batch/BatchInput.h"

#include "core/Failure.h"
#include "core/Messages.h"
#include "core/files/LineFile.h"
#include "core/model/TextBox.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

namespace BatchInput {

QStringList ReadKeywords(const QString& path) {
    QStringList lines;
    if (path.isEmpty()) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            throw Failure(Messages::CannotOpen(QStringLiteral("-"), qt_error_string(errno)));
        lines = LineFile::SplitListLines(LineFile::DecodeFileBytes(in.readAll()));
    } else {
        if (LineFile::DirectoryExists(path))
            throw Failure(Messages::CannotOpen(path, qt_error_string(EISDIR)));
        lines = LineFile::LoadList(path);
    }
    for (QString& line : lines)
        line.truncate(TextBox::MaxLineLength);
    return lines;
}

} // namespace BatchInput
