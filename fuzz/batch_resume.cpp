// An earlier output of the batch program read back from arbitrary bytes, in each of its
// three forms: no crash, and the rows it accepts, written again, read back the same.
#include "batch/BatchFormat.h"
#include "fuzz/FuzzSupport.h"

#include <QStringDecoder>

namespace {

// What a UTF-8 form makes of a text: lone surrogates do not survive it.
QString throughUtf8(const QString& text, const BatchSettings& settings) {
    if (settings.encoding == Csv::Encoding::Ansi && settings.format != BatchSettings::Format::Jsonl)
        return text;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(text.toUtf8());
}

void check(const QByteArray& bytes, const BatchSettings& settings) {
    const BatchFormat::EarlierOutput earlier = BatchFormat::ReadEarlier(bytes, settings);
    if (!earlier.refusal.isEmpty())
        return;
    const QList<BatchFormat::EarlierRow>& rows = earlier.rows;
    FUZZ_CHECK(earlier.completeLength >= 0 && earlier.completeLength <= bytes.size(), Shown(bytes));
    QByteArray again = BatchFormat::Header(settings);
    for (qsizetype n = 0; n < rows.size(); ++n)
        again += BatchFormat::Row(settings, n, rows[n].keyword, rows[n].recorded, 0);
    const BatchFormat::EarlierOutput readAgain = BatchFormat::ReadEarlier(again, settings);
    FUZZ_CHECK(readAgain.refusal.isEmpty(), readAgain.refusal + u' ' + Shown(again));
    const QList<BatchFormat::EarlierRow>& back = readAgain.rows;
    FUZZ_CHECK(readAgain.completeLength == again.size(), Shown(again));
    FUZZ_CHECK(back.size() == rows.size(), Shown(again));
    for (qsizetype n = 0; n < rows.size(); ++n) {
        FUZZ_CHECK(back[n].keyword == throughUtf8(rows[n].keyword, settings),
                   Shown(rows[n].keyword));
        // The csv form drops empty suggestions at the end of a row.
        QStringList recorded = rows[n].recorded;
        if (settings.format == BatchSettings::Format::Csv) {
            recorded = recorded.mid(0, 10);
            while (!recorded.isEmpty() && recorded.last().isEmpty())
                recorded.removeLast();
        }
        for (QString& suggestion : recorded)
            suggestion = throughUtf8(suggestion, settings);
        FUZZ_CHECK(back[n].recorded == recorded, Shown(back[n].recorded.join(u'|')) +
                                                     QStringLiteral(" / ") +
                                                     Shown(recorded.join(u'|')));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    BatchSettings settings;
    check(bytes, settings);
    settings.encoding = Csv::Encoding::Utf8;
    check(bytes, settings);
    settings.format = BatchSettings::Format::Jsonl;
    check(bytes, settings);
    return 0;
}
