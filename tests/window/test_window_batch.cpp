// The window and the batch program over the same list, against the same replies.
#include "core/files/AnsiCodePage.h"
#include "gui/Unit1.h"
#include "support/FakeService.h"
#include "support/TestSupport.h"
#include "windowsupport/WindowSupport.h"

#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Umlauts, quotes and commas in keywords and suggestions.
const QStringList Keywords = {"schuhe", "rote schuhe", "größe, \"xl\""};
const QList<QStringList> Replies = {
    {"schuhe damen", "schuhe herren"},
    {"rote schuhe \"lack\"", "rote schuhe, günstig", "rote schuhe ł"},
    {"größe xl", "größe xxl", "c", "d", "e", "f", "g", "h", "i", "j", "elfte"},
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The request heads, the service's address taken out.
QList<QByteArray> requests(const FakeService& fake) {
    QList<QByteArray> heads = fake.requests();
    for (QByteArray& head : heads)
        head.replace(fake.hostAndPort().toLatin1(), "HOST");
    return heads;
}

} // namespace

class TestWindowBatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameAsTheWindow();
};

// The same requests on the wire, and the window's export holds the batch program's rows
// (and its own empty last row).
void TestWindowBatch::sameAsTheWindow() {
    FakeService forWindow;
    FakeService forBatch;
    for (const QStringList& reply : Replies) {
        forWindow.enqueue(FakeService::rawToolbarReply(reply));
        forBatch.enqueue(FakeService::rawToolbarReply(reply));
    }
    QTemporaryDir dir;
    TestSupport::ProgramDir programDir;
    TestSupport::ShownBoxes boxes;
    auto form = TestSupport::MakeForm(forWindow.hostAndPort());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    TestSupport::SetKeywords(*form, Keywords.join(QStringLiteral("\r\n")));
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    QCOMPARE(boxes.errors(), QStringList());
    ExportFile = dir.filePath("window.csv");
    form->SaveGridToCsv();

    QFile input(dir.filePath("keywords.txt"));
    QVERIFY(input.open(QIODevice::WriteOnly));
    input.write(AnsiCodePage::Encode(Keywords.join(QStringLiteral("\r\n")) + "\r\n"));
    input.close();
    QProcess batch;
    batch.start(QStringLiteral(SUCHFALKE_BATCH_PROGRAM),
                {"-q", "--host", forBatch.hostAndPort(), input.fileName()});
    batch.closeWriteChannel();
    QVERIFY(batch.waitForFinished(60000));
    QCOMPARE(batch.exitCode(), 0);
    QByteArray window = readAll(dir.filePath("window.csv"));
    QVERIFY(window.endsWith("\r\n,,,,,,,,,,,\r\n"));
    window.chop(13);
    QCOMPARE(batch.readAllStandardOutput(), window);

    QCOMPARE(requests(forBatch), requests(forWindow));
    QCOMPARE(forBatch.connectionCount(), forWindow.connectionCount());
}

QTEST_MAIN(TestWindowBatch)

#include "test_window_batch.moc"
