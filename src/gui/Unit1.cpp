#include "gui/Unit1.h"

#include "core/analysis/Suggestions.h"
#include "core/app/ShellText.h"
#include "core/app/StartOptions.h"
#include "core/files/LineFile.h"
#include "core/model/CellGrid.h"
#include "core/model/TextBox.h"
#include "core/net/HttpClient.h"
#include "core/projects/Projects.h"
#include "core/results/Results.h"
#include "gui/shell/MessageBoxes.h"
#include "gui/shell/TApplication.h"
#include "gui/widgets/TButton.h"
#include "gui/widgets/TComboBox.h"
#include "gui/widgets/TMemo.h"
#include "gui/widgets/TStringGrid.h"
#include "gui/widgets/WindowFont.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QTabWidget>

TForm1* Form1 = nullptr;
QString AppDir;
QString AppTitle;
QString CurrentKeyword;
QString LanguageParam;
QString ExportFile;

const QString TForm1::DefaultSuggestHost = QString::fromLatin1(StartOptions::DefaultHost);

namespace {

// The run's keyword as typed, which the request is built from: its plus form in
// CurrentKeyword cannot tell a typed "+" from a space.
QString TypedKeyword;

// The client area: the page control fills it and follows its size, the response buffer
// lies beneath it.
class ClientArea : public QWidget {
public:
    using QWidget::QWidget;
    QWidget* filler = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override {
        if (filler)
            filler->setGeometry(0, 0, event->size().width(), event->size().height());
        QWidget::resizeEvent(event);
    }
};

// The project name box's items as the project list.
class ComboProjectList : public Projects::ProjectListHolder {
public:
    explicit ComboProjectList(TComboBox* box) : m_box(box) {}

    QStringList items() const override {
        QStringList list;
        list.reserve(m_box->count());
        for (int i = 0; i < m_box->count(); ++i)
            list.append(m_box->itemText(i));
        return list;
    }

    void setItems(const QStringList& items) override {
        // Redrawn once at the end, not after every change; the typed name stays.
        const QString typed = m_box->currentText();
        m_box->setUpdatesEnabled(false);
        const bool blocked = m_box->blockSignals(true);
        m_box->clear();
        m_box->addItems(items);
        m_box->blockSignals(blocked);
        m_box->setTextUnselected(typed);
        m_box->setUpdatesEnabled(true);
    }

private:
    TComboBox* m_box;
};

template <typename W> W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent), SuggestHost(DefaultSuggestHost), SuggestHttps(false) {
    // Reachable through the global while it is being built.
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    setFont(WindowFont::Tahoma8());
    {
        // A text box lays out its empty document in the application's font before it takes
        // the window's. While the controls are built the application's font is the window's,
        // so the desktop's font (message boxes, popup menus) is not loaded before it is used.
        const QFont desktopFont = QApplication::font();
        QApplication::setFont(font());
        buildControls();
        buildMenus();
        QApplication::setFont(desktopFont);
    }
    // The menu bar takes the font of the menus it opens, the desktop's menu font, not the
    // window's.
    MainMenu1->setFont(QApplication::font(Datei1));
    wire();
    resize(647, 356 + MainMenu1->sizeHint().height());
    TApplication::RunGuarded([this] { FormCreate(this); });
}

TForm1::~TForm1() {
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::buildControls() {
    IdHTTP1 = named(new HttpClient(this), "IdHTTP1");

    auto* client = new ClientArea(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setAutoFillBackground(true);
    setCentralWidget(client);

    Memo1 = named(new TMemo(client), "Memo1");
    Memo1->setGeometry(232, 72, 407, 201);

    PageControl1 = named(new QTabWidget(client), "PageControl1");
    PageControl1->setTabPosition(QTabWidget::North);
    client->filler = PageControl1;
    PageControl1->setGeometry(0, 0, 647, 356);
    // Opaque, so that the response buffer beneath counts as covered and costs no drawing.
    PageControl1->setAutoFillBackground(true);

    TabSheet1 = named(new QWidget, "TabSheet1");
    Analyseergebnisse = named(new QWidget, "Analyseergebnisse");
    PageControl1->addTab(TabSheet1, QStringLiteral("allgem. Angaben"));
    PageControl1->addTab(Analyseergebnisse, QStringLiteral("Analyseergebnisse"));

    Label1 = named(new QLabel(QStringLiteral("Keyword-Liste"), TabSheet1), "Label1");
    Label1->setGeometry(16, 34, 68, 13);
    Label2 = named(new QLabel(QStringLiteral("Sprachewahl"), TabSheet1), "Label2");
    Label2->setGeometry(207, 82, 61, 13);

    Button1 = named(new TButton(QStringLiteral("Button1"), TabSheet1), "Button1");
    Button1->setGeometry(444, 3, 75, 25);
    Button1->hide();
    Button2 = named(new TButton(QStringLiteral("Button2"), TabSheet1), "Button2");
    Button2->setGeometry(444, 34, 75, 25);
    Button2->hide();

    Memo2 = named(new TMemo(TabSheet1), "Memo2");
    Memo2->setGeometry(16, 53, 185, 199);

    Button3 = named(new TButton(QStringLiteral("Analyse"), TabSheet1), "Button3");
    Button3->setGeometry(207, 51, 75, 25);

    DE = named(new QRadioButton(QStringLiteral("Deutsch"), TabSheet1), "DE");
    DE->setGeometry(216, 101, 113, 17);
    DE->setChecked(true);
    EN = named(new QRadioButton(QStringLiteral("Englisch"), TabSheet1), "EN");
    EN->setGeometry(216, 121, 113, 17);

    ComboBox1 = named(new TComboBox(TabSheet1), "ComboBox1");
    ComboBox1->setGeometry(16, 10, 185, 21);
    ComboBox1->setMaxVisibleItems(8);
    ComboBox1->setEditText(QStringLiteral("Projektname"));
    m_projectList = std::make_unique<ComboProjectList>(ComboBox1);

    Button4 = named(new TButton(QStringLiteral("Laden"), TabSheet1), "Button4");
    Button4->setGeometry(207, 8, 75, 25);

    Memo3 = named(new TMemo(TabSheet1), "Memo3");
    Memo3->setGeometry(354, 142, 185, 89);
    Memo3->hide();

    volumen_check =
        named(new QCheckBox(QStringLiteral("inkl. \"Volumen\""), TabSheet1), "volumen_check");
    volumen_check->setGeometry(216, 144, 97, 17);

    QWidget::setTabOrder(Button1, Button2);
    QWidget::setTabOrder(Button2, Memo2);
    QWidget::setTabOrder(Memo2, Button3);
    QWidget::setTabOrder(Button3, DE);
    QWidget::setTabOrder(DE, EN);
    QWidget::setTabOrder(EN, ComboBox1);
    QWidget::setTabOrder(ComboBox1, Button4);
    QWidget::setTabOrder(Button4, Memo3);
    QWidget::setTabOrder(Memo3, volumen_check);

    StringGrid1 = named(new TStringGrid(5, 2, Analyseergebnisse), "StringGrid1");
    // The grid fills its page.
    auto* pageLayout = new QGridLayout(Analyseergebnisse);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(StringGrid1, 0, 0);
    StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);

    PageControl1->raise();
    PageControl1->setCurrentWidget(TabSheet1);
}

void TForm1::buildMenus() {
    MainMenu1 = named(menuBar(), "MainMenu1");
    Datei1 = named(new QMenu(QStringLiteral("Datei"), MainMenu1), "Datei1");
    Beenden1 = named(new QAction(QStringLiteral("Beenden"), this), "Beenden1");
    ools1 = named(new QMenu(QStringLiteral("Tools"), MainMenu1), "ools1");
    Ergebnisse1 = named(new QMenu(QStringLiteral("Ergebnisse"), ools1), "Ergebnisse1");
    lschen1 = named(new QAction(QStringLiteral("löschen"), this), "lschen1");
    speichernCSV1 = named(new QAction(QStringLiteral("speichern (CSV)"), this), "speichernCSV1");

    PopupMenu1 = named(new QMenu(this), "PopupMenu1");
    Ergebnisselschen1 =
        named(new QAction(QStringLiteral("Ergebnisse löschen"), this), "Ergebnisselschen1");
    ErgebnissespeichernCSV1 = named(new QAction(QStringLiteral("Ergebnisse speichern (CSV)"), this),
                                    "ErgebnissespeichernCSV1");
    bertragErgebnisseProjekt1 =
        named(new QAction(QStringLiteral("Übertrag: Ergebnisse => Projekt"), this),
              "bertragErgebnisseProjekt1");

    MainMenu1->addMenu(Datei1);
    MainMenu1->addMenu(ools1);
    Datei1->addAction(Beenden1);
    ools1->addMenu(Ergebnisse1);
    Ergebnisse1->addAction(lschen1);
    Ergebnisse1->addAction(speichernCSV1);
    PopupMenu1->addAction(Ergebnisselschen1);
    PopupMenu1->addAction(ErgebnissespeichernCSV1);
    PopupMenu1->addAction(bertragErgebnisseProjekt1);

    // Each menu's items take their accelerator letters from one pool of their own.
    const auto assign = [](const QList<QAction*>& actions) {
        QStringList captions;
        for (QAction* action : actions)
            captions.append(action->text());
        const QList<qsizetype> positions = ShellText::AcceleratorPositions(captions);
        for (qsizetype i = 0; i < actions.size(); ++i)
            actions[i]->setText(ShellText::WithAccelerator(captions[i], positions[i]));
    };
    assign(MainMenu1->actions());
    assign(Datei1->actions());
    assign(ools1->actions());
    assign(Ergebnisse1->actions());
    assign(PopupMenu1->actions());
}

void TForm1::wire() {
    const auto guarded = [this](QObject* sender, void (TForm1::*handler)(QObject*)) {
        return [this, sender, handler] {
            TApplication::RunGuarded([&] { (this->*handler)(sender); });
        };
    };
    connect(Button1, &QPushButton::clicked, this, guarded(Button1, &TForm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, guarded(Button2, &TForm1::Button2Click));
    connect(Button3, &QPushButton::clicked, this, guarded(Button3, &TForm1::Button3Click));
    connect(Button4, &QPushButton::clicked, this, guarded(Button4, &TForm1::Button4Click));
    connect(Beenden1, &QAction::triggered, this, guarded(Beenden1, &TForm1::Beenden1Click));
    connect(lschen1, &QAction::triggered, this, guarded(lschen1, &TForm1::lschen1Click));
    connect(speichernCSV1, &QAction::triggered, this,
            guarded(speichernCSV1, &TForm1::speichernCSV1Click));
    connect(Ergebnisselschen1, &QAction::triggered, this,
            guarded(Ergebnisselschen1, &TForm1::Ergebnisselschen1Click));
    connect(ErgebnissespeichernCSV1, &QAction::triggered, this,
            guarded(ErgebnissespeichernCSV1, &TForm1::ErgebnissespeichernCSV1Click));
    connect(bertragErgebnisseProjekt1, &QAction::triggered, this,
            guarded(bertragErgebnisseProjekt1, &TForm1::bertragErgebnisseProjekt1Click));
    connect(StringGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu1->popup(StringGrid1->viewport()->mapToGlobal(pos));
    });
}

void TForm1::FormCreate(QObject*) {
    const QString program = ShellText::ProgramFile();
    AppDir = program.left(program.lastIndexOf(u'/') + 1);
    AppTitle = QStringLiteral("Borvanti Suchfalke 0.1b");
    setCaption(AppTitle);
    loadProjectList();
}

void TForm1::setCaption(const QString& caption) {
    // Qt reads "[*]" in a title as its modified marker and drops it; doubled, each one
    // shows as itself.
    QString title = caption;
    title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    setWindowTitle(title);
}

QString TForm1::caption() const {
    QString title = windowTitle();
    return title.replace(QStringLiteral("[*][*]"), QStringLiteral("[*]"));
}

void TForm1::loadProjectList() {
    Projects::LoadProjectList(AppDir, *m_projectList);
}

void TForm1::storeProject() {
    Projects::StoreProject(AppDir, ComboBox1->currentText(), *m_projectList,
                           Memo2->Lines()->text());
}

void TForm1::Beenden1Click(QObject*) {
    // Posted, so that the messages already waiting are handled first.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TForm1::Button3Click(QObject*) {
    const TApplication::BusyCursor busy;
    Memo3->Lines()->clear();
    Memo2->Lines()->setScrollBars(true);
    storeProject();
    if (DE->isChecked())
        LanguageParam = QStringLiteral("&hl=DE");
    if (EN->isChecked())
        LanguageParam = QStringLiteral("&hl=EN");

    CellGrid& grid = *StringGrid1->Cells();
    const QStringList& headers = Results::HeaderTexts();
    for (int c = 0; c < 12; ++c)
        grid.setCell(c, 0, headers[c]);

    // The count is taken once; every keyword is read from the list as it stands then.
    const TextBox& keywords = *Memo2->Lines();
    const qsizetype count = keywords.lineCount();
    for (qsizetype i = 0; i < count; ++i) {
        CurrentKeyword = keywords.line(i);
        TypedKeyword = CurrentKeyword;
        grid.setCell(1, grid.rowCount() - 1, CurrentKeyword);
        grid.setCell(0, grid.rowCount() - 1, QString::number(i));
        CurrentKeyword = Suggestions::PlusForm(CurrentKeyword);
        Button1Click(Button1);
        Button2Click(Button2);
        grid.setRowCount(grid.rowCount() + 1);
        setCaption(AppTitle + QStringLiteral(" analysiere: ") + CurrentKeyword);
        TApplication::KeepWindowAlive();
    }
}

void TForm1::Button1Click(QObject*) {
    TextBox& buffer = *Memo1->Lines();
    buffer.clear();
    buffer.setScrollBars(true);
    // Outside a run, CurrentKeyword's "+" reads as a space, as the service reads it.
    const QString keyword = Suggestions::PlusForm(TypedKeyword) == CurrentKeyword
                                ? TypedKeyword
                                : QString(CurrentKeyword).replace(u'+', u' ');
    const QString url = Suggestions::RequestUrl(SuggestHost, keyword, LanguageParam, SuggestHttps);
    Suggestions::Request(*IdHTTP1, url, buffer);
    const QString debugFolder = AppDir + QStringLiteral("/debug");
    if (!LineFile::DirectoryExists(debugFolder))
        LineFile::CreateDir(debugFolder);
    LineFile::SaveText(AppDir + QStringLiteral("/debug/tmp.txt"), buffer.text(),
                       LineFile::Replace::InPlace);
}

void TForm1::Button2Click(QObject*) {
    CellGrid& grid = *StringGrid1->Cells();
    grid.setColCount(12);
    int column = 1;
    const int row = grid.rowCount() - 1;
    Suggestions::Extract(*Memo1->Lines(), [&](const QString& suggestion) {
        ++column;
        grid.setCell(column, row, suggestion);
        Memo3->Lines()->addLine(suggestion);
        AutoSizeColumns(StringGrid1, 40);
    });
}

void TForm1::AutoSizeColumns(TStringGrid* Grid, quint16 Threshold) {
    Suggestions::AutoSizeColumns(*Grid->Cells(), Threshold);
}

void TForm1::Button4Click(QObject*) {
    Projects::LoadProject(AppDir, ComboBox1->currentText(), *Memo2->Lines());
}

void TForm1::lschen1Click(QObject*) {
    Results::ClearResults(*StringGrid1->Cells());
}

void TForm1::Ergebnisselschen1Click(QObject*) {
    lschen1->trigger();
}

void TForm1::speichernCSV1Click(QObject*) {
    const QString dateText = Results::DateText(QDate::currentDate());
    const QString namePart = Results::NamePart(ComboBox1->currentText());
    ExportFile = namePart + u'_' + dateText + QStringLiteral(".csv");
    const QString exportFolder = AppDir + QStringLiteral("/projekte/export");
    if (!LineFile::DirectoryExists(exportFolder))
        LineFile::CreateDir(exportFolder);
    ExportFile = AppDir + QStringLiteral("/projekte/export/") + ExportFile;
    SaveGridToCsv();
    MessageBoxes::ShowInformation(QStringLiteral("Analyseergebnisse unter: ") + ExportFile +
                                  QStringLiteral(" gespeichert..."));
}

void TForm1::SaveGridToCsv() {
    Results::SaveGridToCsv(*StringGrid1->Cells(), ExportFile);
}

void TForm1::ErgebnissespeichernCSV1Click(QObject*) {
    speichernCSV1->trigger();
}

void TForm1::bertragErgebnisseProjekt1Click(QObject*) {
    Results::TransferSuggestions(*Memo3->Lines(), *Memo2->Lines());
}
