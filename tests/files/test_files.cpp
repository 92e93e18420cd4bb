// The line file and the lines of a text box, checked byte by byte.
#include "core/Failure.h"
#include "core/files/AnsiCodePage.h"
#include "core/files/LineFile.h"
#include "core/model/TextBox.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <functional>
#include <optional>

using TestSupport::ProgramDir;

namespace {

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure.message();
    }
    return QStringLiteral("<no failure>");
}

// The process's working folder, put back when this goes.
class WorkingFolder {
public:
    explicit WorkingFolder(const QString& folder) : m_previous(QDir::currentPath()) {
        QDir::setCurrent(folder);
    }
    ~WorkingFolder() { QDir::setCurrent(m_previous); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    QString m_previous;
};

} // namespace

class TestFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void textBoxAddedLinesEqualTheirConcatenation();
    void listFormReading_data();
    void listFormReading();
    void listFormWriting_data();
    void listFormWriting();
    void textFormReading_data();
    void textFormReading();
    void textFormWritesTextUnchanged();
    void encoding_data();
    void encoding();
    void decodingMapsEveryByte();
    void errors();
    void creationErrorNamesTheNormalisedPath_data();
    void creationErrorNamesTheNormalisedPath();
    void existsMeansFileNotFolder();
    void textBoxLines_data();
    void textBoxLines();
    void textBoxAddLineAndCapacity();
};

void TestFiles::listFormReading_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("last line without end") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("CR alone") << QByteArray("a\rb\r") << QStringList{"a", "b"};
    QTest::newRow("LF alone") << QByteArray("a\nb\n") << QStringList{"a", "b"};
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    QTest::newRow("empty lines inside") << QByteArray("\r\n\r\nx\r\n") << QStringList{"", "", "x"};
    QTest::newRow("nothing trimmed, duplicates stay")
        << QByteArray(" a \r\n a \r\n") << QStringList{" a ", " a "};
    QTest::newRow("NUL ends the text") << QByteArray("a\r\nb\0c\r\nd", 9) << QStringList{"a", "b"};
    QTest::newRow("ANSI umlaut") << QByteArray("M\xFC"
                                               "nchen\r\n")
                                 << QStringList{u"München"_qs};
    QTest::newRow("UTF-8 with mark")
        << QByteArray("\xEF\xBB\xBFM\xC3\xBCnchen\nx") << QStringList{u"München"_qs, "x"};
    QTest::newRow("UTF-16 LE with mark") << QByteArray("\xFF\xFE"
                                                       "a\0\r\0\n\0\xFC\0",
                                                       10)
                                         << QStringList{"a", u"ü"_qs};
    QTest::newRow("UTF-16 BE with mark")
        << QByteArray("\xFE\xFF\0a\0\n\0b", 8) << QStringList{"a", "b"};
    QTest::newRow("UTF-8 without mark is ANSI") << QByteArray("\xC3\xBC") << QStringList{u"Ã¼"_qs};
    QTest::newRow("invalid UTF-8 after mark") << QByteArray("\xEF\xBB\xBF"
                                                            "a\xFF"
                                                            "b")
                                              << QStringList{u"a\uFFFDb"_qs};
}

void TestFiles::listFormReading() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, entries);
    ProgramDir dir;
    dir.write("list.txt", bytes);
    QCOMPARE(LineFile::LoadList(dir.path("list.txt")), entries);
}

void TestFiles::listFormWriting_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty list is 0 bytes") << QStringList{} << QByteArray();
    QTest::newRow("every entry ends with CR LF")
        << QStringList{"a", "b"} << QByteArray("a\r\nb\r\n");
    QTest::newRow("empty entry") << QStringList{""} << QByteArray("\r\n");
    QTest::newRow("umlaut is one byte")
        << QStringList{u"günstig"_qs} << QByteArray("g\xFCnstig\r\n");
}

void TestFiles::listFormWriting() {
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, bytes);
    ProgramDir dir;
    LineFile::SaveList(dir.path("out.txt"), entries);
    QCOMPARE(bytesOf(dir.path("out.txt")), bytes);
}

void TestFiles::textFormReading_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("CR LF kept") << QByteArray("a\r\nb") << QStringLiteral("a\r\nb");
    QTest::newRow("LF alone") << QByteArray("a\nb\n") << QStringLiteral("a\r\nb\r\n");
    QTest::newRow("CR alone") << QByteArray("a\rb") << QStringLiteral("a\r\nb");
    QTest::newRow("LF CR") << QByteArray("a\n\rb") << QStringLiteral("a\r\n\r\nb");
    QTest::newRow("UTF-8 mark and LF")
        << QByteArray("\xEF\xBB\xBFr\xC3\xB6t\nb") << QStringLiteral("r\u00F6t\r\nb");
    QTest::newRow("NUL ends") << QByteArray("ab\0cd", 5) << QStringLiteral("ab");
}

void TestFiles::textFormReading() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    ProgramDir dir;
    dir.write("t.txt", bytes);
    QCOMPARE(LineFile::LoadText(dir.path("t.txt")), text);
}

void TestFiles::textFormWritesTextUnchanged() {
    ProgramDir dir;
    LineFile::SaveText(dir.path("t.txt"), QStringLiteral("a\rb\nc\r\n"));
    QCOMPARE(bytesOf(dir.path("t.txt")), QByteArray("a\rb\nc\r\n"));
    LineFile::SaveText(dir.path("t.txt"), QString());
    QCOMPARE(bytesOf(dir.path("t.txt")), QByteArray());
}

void TestFiles::encoding_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("Latin-1 range") << u"äöüß é"_qs << QByteArray("\xE4\xF6\xFC\xDF \xE9");
    QTest::newRow("euro and quotes") << u"€„“…"_qs << QByteArray("\x80\x84\x93\x85");
    QTest::newRow("accent dropped") << u"ĀčŞ"_qs << QByteArray("AcS");
    QTest::newRow("look-alikes") << u"łŁđı"_qs << QByteArray("lLdi");
    QTest::newRow("full-width letter") << u"Ａ"_qs << QByteArray("A");
    QTest::newRow("no look-alike") << u"漢Ж"_qs << QByteArray("??");
    QTest::newRow("outside the BMP is one ?") << u"a😀b"_qs << QByteArray("a?b");
    QTest::newRow("never 0x1A") << u"\u0416"_qs << QByteArray("?");
}

void TestFiles::encoding() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(AnsiCodePage::Encode(text), bytes);
}

void TestFiles::decodingMapsEveryByte() {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = AnsiCodePage::Decode(all);
    QCOMPARE(text.size(), 256);
    // Every byte comes back as itself, including the five that Windows leaves undefined.
    QCOMPARE(AnsiCodePage::Encode(text), all);
    QCOMPARE(text[0x80], QChar(0x20AC));
    QCOMPARE(text[0x81], QChar(0x81));
}

void TestFiles::creationErrorNamesTheNormalisedPath_data() {
    QTest::addColumn<QString>("written"); // below the program directory, or relative
    QTest::addColumn<QString>("named");   // below the program directory

    QTest::newRow("doubled separator") << "/nowhere/x.txt"
                                       << "nowhere/x.txt";
    QTest::newRow("several separators") << "///nowhere//x.txt"
                                        << "nowhere/x.txt";
    QTest::newRow("dot") << "/./nowhere/./x.txt"
                         << "nowhere/x.txt";
    QTest::newRow("dot dot") << "/nowhere/deeper/../x.txt"
                             << "nowhere/x.txt";
    QTest::newRow("dot dot above a missing folder") << "/a/b/../../nowhere/x.txt"
                                                    << "nowhere/x.txt";
    QTest::newRow("relative to the working folder") << "relative"
                                                    << "nowhere/x.txt";
}

void TestFiles::creationErrorNamesTheNormalisedPath() {
    QFETCH(QString, written);
    QFETCH(QString, named);

    ProgramDir dir;
    QString path = dir.path(written);
    std::optional<WorkingFolder> cwd;
    if (written == "relative") {
        cwd.emplace(dir.appDir());
        path = "nowhere//../nowhere/./x.txt";
    }
    const QString expected =
        QStringLiteral("Datei \"%1\" kann nicht erstellt werden. ").arg(dir.appDir() + named);
    for (const auto& write : std::initializer_list<std::function<void()>>{
             [&] { LineFile::SaveList(path, {"a"}); }, [&] { LineFile::SaveText(path, "a"); },
             [&] { LineFile::SaveText(path, "a", LineFile::Replace::InPlace); }}) {
        const QString error = failureOf(write);
        QVERIFY2(error.startsWith(expected), qPrintable(error));
        // The system's reason follows.
        QVERIFY(error.size() > expected.size());
    }
    // Opening names the file as it was asked for.
    const QString opened = failureOf([&] { LineFile::LoadText(path); });
    QVERIFY2(
        opened.startsWith(QStringLiteral("Datei %1 kann nicht ge\u00f6ffnet werden. ").arg(path)),
        qPrintable(opened));
}

void TestFiles::errors() {
    ProgramDir dir;
    const QString missing = dir.path("nowhere/x.txt");
    const QString created = failureOf([&] { LineFile::SaveList(missing, {"a"}); });
    QVERIFY2(created.startsWith(
                 QStringLiteral("Datei \"%1\" kann nicht erstellt werden. ").arg(missing)),
             qPrintable(created));
    QVERIFY(created.size() >
            QStringLiteral("Datei \"%1\" kann nicht erstellt werden. ").arg(missing).size());

    const QString opened = failureOf([&] { LineFile::LoadText(missing); });
    QVERIFY2(
        opened.startsWith(QStringLiteral("Datei %1 kann nicht geöffnet werden. ").arg(missing)),
        qPrintable(opened));

    QDir().mkpath(dir.path("folder"));
    const QString folder = failureOf([&] { LineFile::SaveText(dir.path("folder"), "x"); });
    QVERIFY2(folder.contains(QStringLiteral("kann nicht erstellt werden")), qPrintable(folder));
}

void TestFiles::existsMeansFileNotFolder() {
    ProgramDir dir;
    dir.write("f.txt", "x");
    QDir().mkpath(dir.path("d.txt"));
    QVERIFY(LineFile::FileExists(dir.path("f.txt")));
    QVERIFY(!LineFile::FileExists(dir.path("d.txt")));
    QVERIFY(!LineFile::FileExists(dir.path("none.txt")));
    QVERIFY(LineFile::DirectoryExists(dir.path("d.txt")));
    QVERIFY(!LineFile::DirectoryExists(dir.path("f.txt")));
    // One level only.
    LineFile::CreateDir(dir.path("a/b"));
    QVERIFY(!LineFile::DirectoryExists(dir.path("a")));
    LineFile::CreateDir(dir.path("a"));
    QVERIFY(LineFile::DirectoryExists(dir.path("a")));
}

void TestFiles::textBoxLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty text has no lines") << QString() << QStringList{};
    QTest::newRow("final CR LF adds no line")
        << QStringLiteral("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("just CR LF is one empty line") << QStringLiteral("\r\n") << QStringList{""};
    QTest::newRow("empty line inside") << QStringLiteral("a\r\n\r\nb") << QStringList{"a", "", "b"};
    QTest::newRow("lone CR and LF stay inside")
        << QStringLiteral("a\rb\nc\r\nd") << QStringList{"a\rb\nc", "d"};
    QTest::newRow("CR CR LF") << QStringLiteral("a\r\r\nb") << QStringList{"a\r", "b"};
    QTest::newRow("long line cut at 4096")
        << (QString(5000, u'x') + QStringLiteral("\r\ny")) << QStringList{QString(4096, u'x'), "y"};
}

void TestFiles::textBoxLines() {
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    TextBox box;
    box.setText(text);
    QCOMPARE(box.lineCount(), lines.size());
    QCOMPARE(box.lines(), lines);
    QCOMPARE(box.line(lines.size()), QString());
    QCOMPARE(box.line(-1), QString());
}

void TestFiles::textBoxAddLineAndCapacity() {
    TextBox box;
    box.addLine("a");
    box.addLine("");
    QCOMPARE(box.lineCount(), 2);
    box.addLine("c");
    QCOMPARE(box.text(), QStringLiteral("a\r\n\r\nc\r\n"));
    QCOMPARE(box.lines(), (QStringList{"a", "", "c"}));

    // Appending to a text without a final break joins the last line.
    box.setText("x");
    QCOMPARE(box.lineCount(), 1);
    box.addLine("y");
    QCOMPARE(box.lines(), QStringList{"xy"});

    box.setText(QString::fromUtf8("ab\0cd", 5));
    QCOMPARE(box.text(), QStringLiteral("ab"));

    box.setText("kept");
    const QString tooLong(TextBox::Capacity + 1, u'x');
    QCOMPARE(failureOf([&] { box.setText(tooLong); }),
             QStringLiteral("Text überschreitet Memo-Kapazität"));
    QCOMPARE(box.text(), QStringLiteral("kept"));
}

void TestFiles::textBoxAddedLinesEqualTheirConcatenation() {
    // Added lines mix one-byte and wider characters and are read between additions, with
    // the lines indexed and not; the text is always the plain concatenation.
    QRandomGenerator random(1612);
    const QStringList pieces{"",
                             "kurz",
                             QStringLiteral("Größe ÿ"),
                             "a\rb\nc",
                             QStringLiteral("€ 5"),
                             QStringLiteral("日本語"),
                             QString::fromUtf8("\xF0\x9F\x98\x80 x"),
                             QString::fromUtf8("n\0ul", 4)};
    for (int round = 0; round < 30; ++round) {
        TextBox box;
        QString expected;
        if (random.bounded(2)) {
            expected = pieces[random.bounded(pieces.size())].section(QChar(u'\0'), 0, 0);
            box.setText(expected);
        }
        for (int step = 0; step < 60; ++step) {
            const int op = random.bounded(6);
            if (op < 4) {
                const QString piece = pieces[random.bounded(pieces.size())];
                box.addLine(piece);
                expected += piece.section(QChar(u'\0'), 0, 0) + QStringLiteral("\r\n");
            } else if (op == 4) {
                TextBox reference;
                reference.setText(expected);
                QCOMPARE(box.lines(), reference.lines());
            } else {
                QCOMPARE(box.text(), expected);
            }
        }
        QCOMPARE(box.text(), expected);
    }
}

QTEST_GUILESS_MAIN(TestFiles)
#include "test_files.moc"
