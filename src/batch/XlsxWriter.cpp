#include "batch/XlsxWriter.h"

#include "core/Failure.h"
#include "core/Messages.h"
#include "core/files/LineFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

struct XlsxWriter::State {
    Layout layout;
    QString path;                        // as the user named it, for messages
    Sink sink;                           // takes the finished workbook's bytes
    std::unique_ptr<QFileDevice> target; // the path's file, for a writer with a path
    QTemporaryDir scratch;  // the workbook's own scratch files, and the workbook for a sink
    QByteArray scratchName; // kept alive for libxlsxwriter
    QByteArray workbookName;
    lxw_workbook* workbook = nullptr;
    lxw_format* bold = nullptr;
    lxw_worksheet* sheet = nullptr;
    int sheets = 0;
    qint64 sheetRow = 0; // next row of the current sheet
    lxw_col_t widest = 0;
    qint64 dataRows = 0;
    qint64 cut = 0;
    bool finished = false;

    // Unfinished: libxlsxwriter frees a workbook only by closing it, which writes it into
    // the scratch folder; that goes with the folder, and the target is not touched.
    ~State() {
        if (workbook)
            workbook_close(workbook);
    }

    [[noreturn]] void fail(lxw_error error) const {
        const QString reason = QString::fromUtf8(lxw_strerror(error));
        if (path.isEmpty())
            throw Failure(
                QStringLiteral("Arbeitsmappe kann nicht geschrieben werden: %1").arg(reason));
        throw Failure(QStringLiteral("Arbeitsmappe \"%1\" kann nicht geschrieben werden: %2")
                          .arg(path, reason));
    }

    // The text as the workbook holds it: what XML cannot carry (controls but tab and LF,
    // CR, which XML readers turn into LF, U+FFFE, U+FFFF) as the format's own escape
    // "_xHHHH_", and a "_" that would read as the start of one as "_x005F_". libxlsxwriter
    // escapes controls too but leaves such a "_" alone, so that "_x0041_" would read as "A".
    // Cut at the cell limit, counted on the text as Excel counts it and on what is written
    // as libxlsxwriter counts it (code points), whichever ends first.
    QByteArray cellText(const QString& text) {
        bool plain = text.size() <= MaxCellLength;
        for (qsizetype i = 0; plain && i < text.size(); ++i)
            plain = !needsEscape(text[i].unicode()) && text[i] != u'_';
        if (plain)
            return text.toUtf8();

        QString out;
        out.reserve(text.size());
        qsizetype units = 0;
        qsizetype points = 0;
        for (qsizetype i = 0; i < text.size();) {
            const char16_t c = text[i].unicode();
            const qsizetype width =
                QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()
                    ? 2
                    : 1;
            QString piece;
            if (needsEscape(c) || (c == u'_' && startsEscape(text, i)))
                piece = QStringLiteral("_x%1_").arg(
                    QString::number(c, 16).toUpper().rightJustified(4, u'0'));
            else
                piece = text.mid(i, width);
            const qsizetype piecePoints = width == 2 ? 1 : piece.size();
            if (units + width > MaxCellLength || points + piecePoints > MaxCellLength) {
                ++cut;
                break;
            }
            out += piece;
            units += width;
            points += piecePoints;
            i += width;
        }
        return out.toUtf8();
    }

    static bool needsEscape(char16_t c) {
        return (c < 0x20 && c != u'\t' && c != u'\n') || c == 0xFFFE || c == 0xFFFF;
    }

    static bool isHex(QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
    }

    // text[at] is "_" and what follows would make "_xHHHH_" once written: "xHHHH" and then
    // "_" or a character that is written as an escape (which begins with "_").
    static bool startsEscape(const QString& text, qsizetype at) {
        if (at + 6 >= text.size() || text[at + 1] != u'x')
            return false;
        for (qsizetype k = at + 2; k < at + 6; ++k) {
            if (!isHex(text[k]))
                return false;
        }
        return text[at + 6] == u'_' || needsEscape(text[at + 6].unicode());
    }

    void write(lxw_row_t row, lxw_col_t column, const QString& text, lxw_format* format) {
        if (text.isEmpty())
            return;
        const lxw_error error =
            worksheet_write_string(sheet, row, column, cellText(text).constData(), format);
        if (error != LXW_NO_ERROR)
            fail(error);
    }

    void writeRow(const QStringList& cells, lxw_format* format) {
        for (qsizetype c = 0; c < cells.size(); ++c) {
            if (c >= LXW_COL_MAX)
                throw Failure(QStringLiteral("Mehr als %1 Spalten passen nicht in eine Tabelle")
                                  .arg(LXW_COL_MAX));
            write(lxw_row_t(sheetRow), lxw_col_t(c), cells[c], format);
            widest = qMax(widest, lxw_col_t(c));
        }
        ++sheetRow;
    }

    // The filter and the widths go over what the sheet holds, so they are set at its end.
    void closeSheet() {
        if (!sheet)
            return;
        worksheet_autofilter(sheet, 0, 0, lxw_row_t(sheetRow - 1), widest);
        worksheet_set_column(sheet, 0, widest, 24, nullptr);
    }

    void newSheet() {
        closeSheet();
        ++sheets;
        const QString name = sheets == 1
                                 ? layout.sheetName
                                 : QStringLiteral("%1 (%2)").arg(layout.sheetName).arg(sheets);
        sheet = workbook_add_worksheet(workbook, name.toUtf8().constData());
        if (!sheet)
            throw Failure(QStringLiteral("Ungültiger Tabellenname: \"%1\"").arg(name));
        worksheet_freeze_panes(sheet, 1, 0);
        sheetRow = 0;
        widest = 0;
        writeRow(layout.header, bold);
    }

    void open() {
        if (!scratch.isValid())
            throw Failure(QStringLiteral("Temporärer Ordner kann nicht angelegt werden: %1")
                              .arg(scratch.errorString()));
        scratchName = QFile::encodeName(scratch.path());
        workbookName = QFile::encodeName(scratch.filePath(QStringLiteral("Suchfalke.xlsx")));
        lxw_workbook_options options{};
        // Rows go to a scratch file as they come: memory stays flat however long the run.
        options.constant_memory = LXW_TRUE;
        options.tmpdir = scratchName.data();
        workbook = workbook_new_opt(workbookName.constData(), &options);
        if (!workbook)
            fail(LXW_ERROR_MEMORY_MALLOC_FAILED);
        bold = workbook_add_format(workbook);
        format_set_bold(bold);
        newSheet();
    }

    void copyOut() {
        // The temporary folder is private (0700), so the workbook is no one else's to read.
        QFile made(QFile::decodeName(workbookName));
        if (!made.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("Datei %1 kann nicht geöffnet werden. %2")
                              .arg(made.fileName(), made.errorString()));
        for (;;) {
            const QByteArray piece = made.read(1 << 20);
            if (piece.isEmpty())
                break;
            sink(piece);
        }
        if (made.error() != QFileDevice::NoError)
            throw Failure(QStringLiteral("Datei %1 kann nicht gelesen werden. %2")
                              .arg(made.fileName(), made.errorString()));
    }
};

XlsxWriter::XlsxWriter(const QString& path, const Layout& layout) : d(std::make_unique<State>()) {
    d->layout = layout;
    d->path = path;
    // libxlsxwriter seeks in the file it writes, so it writes into the scratch folder and
    // the finished bytes are copied: a file is replaced as a whole (QSaveFile, as the batch
    // program's other outputs), anything else (a FIFO, a device) is written through.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        d->target = std::make_unique<QFile>(path);
    else
        d->target = std::make_unique<QSaveFile>(path);
    d->sink = [this](const QByteArray& bytes) {
        QFileDevice& target = *d->target;
        if (!target.isOpen() && !target.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw Failure(Messages::CannotCreate(d->path, target.errorString()));
        LineFile::WriteAll(target, bytes);
    };
    d->open();
}

XlsxWriter::XlsxWriter(Sink sink, const Layout& layout) : d(std::make_unique<State>()) {
    d->layout = layout;
    d->sink = std::move(sink);
    d->open();
}

XlsxWriter::~XlsxWriter() = default;

void XlsxWriter::addRow(const QStringList& cells) {
    Q_ASSERT(!d->finished);
    if (d->sheetRow >= d->layout.sheetRows)
        d->newSheet();
    d->writeRow(cells, nullptr);
    ++d->dataRows;
}

void XlsxWriter::finish() {
    if (d->finished)
        return;
    d->finished = true;
    d->closeSheet();
    const lxw_error error = workbook_close(d->workbook);
    d->workbook = nullptr;
    if (error != LXW_NO_ERROR)
        d->fail(error);
    d->copyOut();
    if (auto* saved = dynamic_cast<QSaveFile*>(d->target.get())) {
        if (!saved->commit())
            throw Failure(QStringLiteral("Datei \"%1\" kann nicht erstellt werden. %2")
                              .arg(d->path, saved->errorString()));
    } else if (d->target) {
        d->target->close();
    }
}

qint64 XlsxWriter::rows() const {
    return d->dataRows;
}

qint64 XlsxWriter::cutCells() const {
    return d->cut;
}
