// A generic plugin that drives the installed program from inside, as its user would: it
// types a project name, presses "Analyse" with an empty keyword list (so that no request
// leaves the machine), exports, writes what the message boxes said to the report file
// named by SUCHFALKE_DRIVER_REPORT and ends the program.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGenericPlugin>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// "WxH" for every size the icon has an image of.
QJsonArray iconSizes(const QIcon& icon) {
    QJsonArray sizes;
    for (const QSize& size : icon.availableSizes()) {
        if (!icon.pixmap(size).toImage().isNull())
            sizes.append(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
    }
    return sizes;
}

class Driver : public QObject {
public:
    Driver() {
        // Closes every message box once it is up, keeping its text.
        connect(&m_boxes, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            m_shown.append(QJsonObject{{"icon", int(box->icon())}, {"text", box->text()}});
            box->accept();
        });
        m_boxes.start(20);
        connect(&m_start, &QTimer::timeout, this, &Driver::drive);
        m_start.start(50);
    }

private:
    void drive() {
        QWidget* form = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("Form1") && w->isVisible())
                form = w;
        if (!form)
            return;
        m_start.stop();
        auto* project = form->findChild<QComboBox*>(QStringLiteral("ComboBox1"));
        auto* analyse = form->findChild<QPushButton*>(QStringLiteral("Button3"));
        auto* save = form->findChild<QAction*>(QStringLiteral("speichernCSV1"));
        auto* quit = form->findChild<QAction*>(QStringLiteral("Beenden1"));
        if (project && analyse && save && quit) {
            QTest::mouseClick(project, Qt::LeftButton);
            QTest::keyClick(project, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(project, QStringLiteral("Installtest"));
            QTest::mouseClick(analyse, Qt::LeftButton);
            save->trigger();
        }
        QFile report(qEnvironmentVariable("SUCHFALKE_DRIVER_REPORT"));
        if (report.open(QIODevice::WriteOnly))
            report.write(
                QJsonDocument(QJsonObject{{"found", bool(project && analyse && save && quit)},
                                          {"boxes", m_shown},
                                          {"iconSizes", iconSizes(form->windowIcon())}})
                    .toJson());
        report.close();
        if (quit)
            quit->trigger();
        else
            QApplication::exit(3);
    }

    QTimer m_start;
    QTimer m_boxes;
    QJsonArray m_shown;
};

} // namespace

class InstalledProgramDriver : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "driver.json")

public:
    QObject* create(const QString&, const QString&) override { return new Driver; }
};

#include "InstalledProgramDriver.moc"
