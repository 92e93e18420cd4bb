// The window started with --https: the same analysis run, over TLS to nginx on loopback,
// and a failed certificate check shown as the window shows every failure.
#include "core/model/CellGrid.h"
#include "core/net/HttpClient.h"
#include "gui/Unit1.h"
#include "gui/widgets/TStringGrid.h"
#include "support/NginxServer.h"
#include "support/TestCa.h"
#include "support/TestSupport.h"
#include "windowsupport/WindowSupport.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QtTest>

namespace {

const QString Refused = QStringLiteral("Error connecting with SSL.\r\ncertificate verify failed: ");

} // namespace

class TestWindowTls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void windowOverTls();

private:
    TestCa m_ca;
};

void TestWindowTls::initTestCase() {
    if (NginxServer::executable().isEmpty())
        QSKIP("nginx is not installed at /usr/sbin/nginx");
    if (!TestCa::available())
        QSKIP("the openssl tool is not installed");
    QString error;
    QVERIFY2(m_ca.makeAuthority("testca", &error), qPrintable(error));
    QVERIFY2(m_ca.makeAuthority("otherca", &error), qPrintable(error));
    QVERIFY2(m_ca.issue("good", "testca", "DNS:suchfalke.test,IP:127.0.0.1", false, &error),
             qPrintable(error));
}

void TestWindowTls::windowOverTls() {
    NginxServer nginx;
    QString error;
    QVERIFY2(nginx.start("ssl_certificate " + m_ca.path("good.pem").toUtf8() +
                             ";\nssl_certificate_key " + m_ca.path("good.key").toUtf8() + ";\n",
                         &error, true),
             qPrintable(error));
    QVERIFY(QDir(nginx.root()).mkpath(QStringLiteral("complete")));
    QFile reply(nginx.root() + "/complete/search");
    QVERIFY(reply.open(QIODevice::WriteOnly | QIODevice::Truncate));
    reply.write(
        R"(<toplevel><CompleteSuggestion><suggestion data="grün"/></CompleteSuggestion></toplevel>)");
    reply.close();

    TestSupport::ProgramDir dir;
    TestSupport::ShownBoxes boxes;
    auto form = TestSupport::MakeForm(QStringLiteral("127.0.0.1:%1").arg(nginx.port()));
    form->SuggestHttps = true;
    form->IdHTTP1->setCaFile(m_ca.path("testca.pem"));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    TestSupport::SetKeywords(*form, QStringLiteral("a\r\nb\r\n"));
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    QCOMPARE(boxes.errors(), QStringList());
    const CellGrid& grid = *form->StringGrid1->Cells();
    QCOMPARE(grid.rowCount(), 4);
    QCOMPARE(grid.cell(2, 1), QStringLiteral("grün"));
    QCOMPARE(grid.cell(2, 2), QStringLiteral("grün"));
    QCOMPARE(form->IdHTTP1->connectionCount(), 1);

    // Without the test's authority the check fails, and the window says so.
    form->IdHTTP1->setCaFile(m_ca.path("otherca.pem"));
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    QCOMPARE(boxes.errors(), QStringList{Refused + "unable to get local issuer certificate."});
}

QTEST_MAIN(TestWindowTls)
#include "test_window_tls.moc"
