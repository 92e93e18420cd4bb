#include "Unit1.h"
#include "shell/DesktopSession.h"
#include "shell/Guard.h"

#include <QIcon>

int main(int argc, char** argv) {
    if (const int failed = DesktopSession::RefuseWithoutDisplay(argc, argv))
        return failed;
    TApplication application(argc, argv);
    application.setWindowIcon(QIcon(QStringLiteral(":/suchfalke.png")));
    TForm1 window;
    window.show();
    application.exec();
    return 0;
}
