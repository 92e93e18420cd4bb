// The line file read in both forms from arbitrary bytes (byte-order marks, odd line ends,
// NUL, invalid UTF-8 and UTF-16), straight from the bytes and through a file, and what is
// read written back and read again.
#include "core/Failure.h"
#include "core/files/AnsiCodePage.h"
#include "core/files/LineFile.h"
#include "fuzz/FuzzSupport.h"

#include <QFile>

namespace {

bool isBreak(QChar c) {
    return c == u'\r' || c == u'\n';
}

QString withoutBreaks(QString text) {
    text.remove(u'\r');
    text.remove(u'\n');
    return text;
}

// Every CR is followed by an LF and every LF follows a CR.
bool onlyCrLf(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n'))
            return false;
        if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r'))
            return false;
    }
    return true;
}

// What the code page makes of a text begins like a file with a byte-order mark, so it
// would be read back in that encoding.
bool looksMarked(const QByteArray& bytes) {
    return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") ||
           bytes.startsWith("\xEF\xBB\xBF");
}

void checkDecoded(const QByteArray& bytes, const QString& text) {
    FUZZ_CHECK(!text.contains(QChar(u'\0')), Shown(bytes.left(200)));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        FUZZ_CHECK(text.size() <= (bytes.size() - 2) / 2, Shown(bytes.left(200)));
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        const QByteArray rest = bytes.mid(3);
        const QString strict = QString::fromUtf8(rest);
        // Valid UTF-8 without NUL comes back byte for byte.
        if (strict.toUtf8() == rest && !rest.contains('\0'))
            FUZZ_CHECK(text == strict, Shown(bytes.left(200)));
    } else {
        // One character per byte, up to the first NUL.
        const qsizetype nul = bytes.indexOf('\0');
        FUZZ_CHECK(text.size() == (nul < 0 ? bytes.size() : nul), Shown(bytes.left(200)));
    }
}

void checkForms(const QString& text, const QStringList& list, const QString& normalised) {
    for (const QString& entry : list)
        FUZZ_CHECK(!entry.contains(u'\r') && !entry.contains(u'\n'), Shown(entry));
    FUZZ_CHECK(onlyCrLf(normalised), Shown(normalised.left(200)));
    FUZZ_CHECK(withoutBreaks(normalised) == withoutBreaks(text), Shown(text.left(200)));
    FUZZ_CHECK(LineFile::NormaliseLineBreaks(normalised) == normalised, Shown(text.left(200)));
    // Both forms see the same line ends: the list joined with CR LF is the text form.
    QString joined = list.join(QStringLiteral("\r\n"));
    if (!text.isEmpty() && isBreak(text.back()))
        joined += QStringLiteral("\r\n");
    FUZZ_CHECK(joined == normalised, Shown(text.left(200)));
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly), path);
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), path);
    FUZZ_CHECK(file.write(bytes) == bytes.size(), path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString foreign = ScratchDir() + QStringLiteral("/foreign.txt");
    const QString written = ScratchDir() + QStringLiteral("/written.txt");

    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = LineFile::DecodeFileBytes(bytes);
    checkDecoded(bytes, text);
    const QStringList list = LineFile::SplitListLines(text);
    const QString normalised = LineFile::NormaliseLineBreaks(text);
    checkForms(text, list, normalised);

    // A file another editor wrote.
    writeBytes(foreign, bytes);
    FUZZ_CHECK(LineFile::LoadList(foreign) == list, Shown(bytes.left(200)));
    FUZZ_CHECK(LineFile::LoadText(foreign) == normalised, Shown(bytes.left(200)));

    // Written back in the code page: characters it cannot hold are substituted, and
    // nothing else changes.
    LineFile::SaveText(written, normalised);
    const QByteArray textBytes = fileBytes(written);
    FUZZ_CHECK(textBytes == AnsiCodePage::Encode(normalised), Shown(normalised.left(200)));
    if (!looksMarked(textBytes)) {
        const QString substituted = AnsiCodePage::Decode(textBytes);
        // A substitute is never a line break or a NUL.
        FUZZ_CHECK(substituted.count(u'\r') == normalised.count(u'\r') &&
                       substituted.count(u'\n') == normalised.count(u'\n') &&
                       !substituted.contains(QChar(u'\0')),
                   Shown(normalised.left(200)));
        FUZZ_CHECK(LineFile::LoadText(written) == substituted, Shown(normalised.left(200)));
    }

    LineFile::SaveList(written, list);
    const QByteArray listBytes = fileBytes(written);
    FUZZ_CHECK(list.isEmpty() ? listBytes.isEmpty() : listBytes.endsWith("\r\n"),
               Shown(listBytes.left(200)));
    if (!looksMarked(listBytes)) {
        QStringList substituted;
        for (const QString& entry : list)
            substituted.append(AnsiCodePage::Decode(AnsiCodePage::Encode(entry)));
        FUZZ_CHECK(LineFile::LoadList(written) == substituted, Shown(listBytes.left(200)));
    }
    return 0;
}
