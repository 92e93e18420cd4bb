#include <QTest>
class TestXlsx : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TestXlsx)
#include "test_xlsx.moc"
