#pragma once

#include "gui/widgets/TButton.h"

#include <QMainWindow>
#include <QString>

#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QMenuBar;
class QObject;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;
class HttpClient;
class TMemo;
class TComboBox;
class TStringGrid;
namespace Projects {
class ProjectListHolder;
}

// The one window of the program. Its controls are the program's data holders; every
// command is one of its click handlers.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The suggestion service, "host" or "host:port". Built in; tests aim it elsewhere.
    static const QString DefaultSuggestHost;
    QString SuggestHost;
    // The service over TLS (port 443 unless the host names one).
    bool SuggestHttps;

    HttpClient* IdHTTP1;
    TMemo* Memo1;
    QMenuBar* MainMenu1;
    QMenu* Datei1;
    QAction* Beenden1;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* Analyseergebnisse;
    TStringGrid* StringGrid1;
    TButton* Button1;
    TButton* Button2;
    TMemo* Memo2;
    QLabel* Label1;
    TButton* Button3;
    QLabel* Label2;
    QRadioButton* DE;
    QRadioButton* EN;
    QMenu* ools1;
    QMenu* Ergebnisse1;
    QAction* lschen1;
    QMenu* PopupMenu1;
    QAction* Ergebnisselschen1;
    QAction* speichernCSV1;
    TComboBox* ComboBox1;
    TButton* Button4;
    QAction* ErgebnissespeichernCSV1;
    TMemo* Memo3;
    QAction* bertragErgebnisseProjekt1;
    QCheckBox* volumen_check;

    void Button1Click(QObject* Sender);
    void FormCreate(QObject* Sender);
    void Beenden1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void lschen1Click(QObject* Sender);
    void Ergebnisselschen1Click(QObject* Sender);
    void speichernCSV1Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void ErgebnissespeichernCSV1Click(QObject* Sender);
    void bertragErgebnisseProjekt1Click(QObject* Sender);

    void SaveGridToCsv();
    void AutoSizeColumns(TStringGrid* Grid, quint16 Threshold);

    // The window caption, shown exactly as given.
    void setCaption(const QString& caption);
    QString caption() const;

private:
    void buildControls();
    void buildMenus();
    void wire();
    void loadProjectList();
    void storeProject();

    // The project list as the items of ComboBox1; it remembers a list file left unread.
    std::unique_ptr<Projects::ProjectListHolder> m_projectList;
};

// The window and the strings through which the commands pass data. They keep their
// values between commands.
extern TForm1* Form1;
extern QString AppDir;
extern QString AppTitle;
extern QString CurrentKeyword;
extern QString LanguageParam;
extern QString ExportFile;
