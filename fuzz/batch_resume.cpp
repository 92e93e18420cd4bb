// An earlier output of the batch program read back from arbitrary bytes, in each of its
// three forms: no crash, and the rows it accepts, written again, read back the same.
#include "batch/BatchRun.h"
#include "fuzz/FuzzSupport.h"

#include <QStringDecoder>

namespace {

// What a UTF-8 form makes of a text: lone surrogates do not survive it.
QString throughUtf8(const QString& text, const BatchRun::Settings& settings) {
    if (!settings.utf8 && settings.format != BatchRun::Format::Jsonl)
        return text;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(text.toUtf8());
}

void check(const QByteArray& bytes, const BatchRun::Settings& settings) {
    qsizetype complete = -1;
    QList<BatchRun::Earlier> rows;
    try {
        rows = BatchRun::ReadEarlier(bytes, settings, &complete);
    } catch (const Failure&) {
        return;
    }
    FUZZ_CHECK(complete >= 0 && complete <= bytes.size(), Shown(bytes));
    QByteArray again = BatchRun::Header(settings);
    for (qsizetype n = 0; n < rows.size(); ++n)
        again += BatchRun::Row(settings, n, rows[n].keyword, rows[n].recorded, 0);
    qsizetype completeAgain = -1;
    QList<BatchRun::Earlier> back;
    try {
        back = BatchRun::ReadEarlier(again, settings, &completeAgain);
    } catch (const Failure& failure) {
        FUZZ_CHECK(false, failure.message() + u' ' + Shown(again));
    }
    FUZZ_CHECK(completeAgain == again.size(), Shown(again));
    FUZZ_CHECK(back.size() == rows.size(), Shown(again));
    for (qsizetype n = 0; n < rows.size(); ++n) {
        FUZZ_CHECK(back[n].keyword == throughUtf8(rows[n].keyword, settings),
                   Shown(rows[n].keyword));
        // The csv form drops empty suggestions at the end of a row.
        QStringList recorded = rows[n].recorded;
        if (settings.format == BatchRun::Format::Csv) {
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
    BatchRun::Settings settings;
    check(bytes, settings);
    settings.utf8 = true;
    check(bytes, settings);
    settings.format = BatchRun::Format::Jsonl;
    check(bytes, settings);
    return 0;
}
